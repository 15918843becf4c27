// The duration parser. An accepted text must format to a text that parses to the same value.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<std::chrono::nanoseconds> d = base::ParseDuration(text);
  if (!d.ok()) return 0;
  base::Result<std::chrono::nanoseconds> again = base::ParseDuration(base::FormatDuration(*d));
  if (!again.ok() || *again != *d) std::abort();
  return 0;
}
