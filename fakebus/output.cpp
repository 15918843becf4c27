/*
 * Writes text straight to a descriptor, resuming after short or interrupted writes until nothing
 * is left or a write fails.
 */
#include "fakebus/output.h"

#include <unistd.h>

#include <cerrno>

namespace fakebus {

void Print(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace fakebus
