// Unbuffered output of the stand-ins: a line must reach a pipe at once, before the program
// blocks or exits, whatever the C library's buffering.

#ifndef VESK_FAKEBUS_OUTPUT_H_
#define VESK_FAKEBUS_OUTPUT_H_

#include <string_view>

namespace fakebus {

// Writes all of `text` to the descriptor; a write error is ignored (there is nobody to tell).
void Print(int fd, std::string_view text);

}  // namespace fakebus

#endif  // VESK_FAKEBUS_OUTPUT_H_
