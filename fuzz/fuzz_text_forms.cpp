// The text readers of the enumerations, the item encoding and RFC 3339 times. An accepted time
// writes back to text that reads as the same instant.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/error.h"
#include "base/time_point.h"
#include "vesk/api/enums.h"
#include "vesk/api/item.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vesk::api::Actor_Kind kind{};
  base::IgnoreError(vesk::api::UnmarshalText(kind, text), "only crashes and hangs matter here");
  vesk::api::ActorProcessingState_Status status{};
  base::IgnoreError(vesk::api::UnmarshalText(status, text), "only crashes and hangs matter here");
  vesk::api::ItemEncoding encoding{};
  base::IgnoreError(vesk::api::UnmarshalText(encoding, text), "only crashes and hangs matter here");
  auto t = base::TimePoint::ParseRfc3339(text);
  if (t.ok()) {
    auto back = t->Rfc3339();
    if (!back.ok()) std::abort();
    auto again = base::TimePoint::ParseRfc3339(*back);
    if (!again.ok() || *again != *t) std::abort();
  }
  return 0;
}
