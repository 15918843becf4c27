// PEM and key material as configuration files and registration replies carry it: the PEM
// reader, the request fingerprint and the EC key parser. A decoded block writes back to the
// same block, and an accepted key marshals to bytes that parse again.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "vesk/tools/csr.h"
#include "vesk/tools/keys.h"
#include "vesk/tools/pem.h"

namespace {

using namespace vesk::tools;

void CheckText(std::string_view text) {
  if (auto block = DecodePEM(text)) {
    auto again = DecodePEM(EncodePEM(block->type, block->bytes));
    if (!again || again->type != block->type || again->bytes != block->bytes) std::abort();
    if (auto key = ParseECPrivateKey(block->bytes); key.ok()) {
      auto der = MarshalECPrivateKey(*key);
      if (!der.ok() || !ParseECPrivateKey(*der).ok()) std::abort();
    }
  }
  for (bool pem : {true, false}) {
    const size_t n = GetCSRHash(text, pem).size();
    if (n != 0 && n != 59) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckText(text);
  // The same bytes as the body of a block: the PEM reader lives in an uninstrumented library,
  // so the fuzzer would seldom find the armour by itself.
  CheckText("-----BEGIN EC PRIVATE KEY-----\n" + std::string(text) +
            "\n-----END EC PRIVATE KEY-----\n");
  return 0;
}
