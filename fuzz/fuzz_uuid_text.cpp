// The identifier's text, JSON and binary readers. An accepted text must print back to a text
// that parses to the same identifier.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/error.h"
#include "vesk/api/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vesk::api::UUID u;
  if (u.SetString(text).ok()) {
    auto again = vesk::api::UUIDFromString(u.String());
    if (!again.ok() || *again != u) std::abort();
  }
  vesk::api::UUID j;
  base::IgnoreError(j.UnmarshalJSON(text), "only crashes and hangs matter here");
  vesk::api::UUID b;
  base::IgnoreError(b.Unmarshal(std::span<const uint8_t>(data, size)),
                    "only crashes and hangs matter here");
  return 0;
}
