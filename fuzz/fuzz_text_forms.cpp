// The text readers of the enumerations, the item encoding and RFC 3339 times. An accepted time
// writes back to text that reads as the same instant.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/time_point.h"
#include "vesk/api/enums.h"
#include "vesk/api/item.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vesk::api::Actor_Kind kind{};
  (void)vesk::api::UnmarshalText(kind, text);
  vesk::api::ActorProcessingState_Status status{};
  (void)vesk::api::UnmarshalText(status, text);
  vesk::api::ItemEncoding encoding{};
  (void)vesk::api::UnmarshalText(encoding, text);
  auto t = base::TimePoint::ParseRfc3339(text);
  if (t.ok()) {
    auto back = t->Rfc3339();
    if (!back.ok()) std::abort();
    auto again = base::TimePoint::ParseRfc3339(*back);
    if (!again.ok() || *again != *t) std::abort();
  }
  return 0;
}
