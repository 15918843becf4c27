// The stand-ins' shared state file: any bytes parse or fail cleanly, and what parses survives
// being written back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fakebus/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<fakebus::SharedState> state = fakebus::ParseState(text);
  if (!state.ok()) return 0;
  base::Result<fakebus::SharedState> again = fakebus::ParseState(fakebus::FormatState(*state));
  if (!again.ok() || !(*again == *state)) std::abort();
  return 0;
}
