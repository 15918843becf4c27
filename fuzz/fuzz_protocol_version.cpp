// The protocol-version parser and the client-information matcher. A parsed version must print
// back to a text that parses to the same version; a match must lie inside the text and hold its
// groups in order.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "auth/protocol_version.h"
#include "base/format.h"

namespace {

bool Inside(std::string_view outer, std::string_view inner) {
  return inner.empty() || (inner.data() >= outer.data() &&
                           inner.data() + inner.size() <= outer.data() + outer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<auth::ProtocolVersion> v = auth::ParseProtocolVersion(text);
  if (v.ok()) {
    auto again = auth::ParseProtocolVersion(base::Format("%d.%d", v->Major, v->Minor));
    if (!again.ok() || *again != *v) std::abort();
  }
  std::optional<auth::ClientInfoMatch> m = auth::MatchClientInfo(text);
  if (m) {
    const std::string_view whole = m->groups[0];
    if (!Inside(text, whole)) std::abort();
    for (size_t i = 1; i < m->groups.size(); ++i) {
      if (!Inside(whole, m->groups[i])) std::abort();
    }
    if (whole.substr(m->groups[1].size()).rfind('@', 0) != 0) std::abort();
  }
  return 0;
}
