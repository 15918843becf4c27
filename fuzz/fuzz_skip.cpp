// The unknown-field skipper on its own: no crash, no deep recursion, and a size that is never
// negative when it succeeds.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "vesk/api/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto r = vesk::api::skipVesk(std::span<const uint8_t>(data, size));
  if (r.ok() && *r < 0) std::abort();
  return 0;
}
