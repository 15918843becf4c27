/*
 * Implements closing on replacement, error texts with a lowered first letter, and writes that loop
 * until all data is out.
 */
#include "base/fd.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace base {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string ErrnoText(int err) {
  const char* desc = ::strerrordesc_np(err);
  if (desc == nullptr) return "errno " + std::to_string(err);
  std::string s(desc);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // Interrupted before any byte was written, so the same range is tried again.
      if (errno == EINTR) continue;
      return errno;
    }
    // A short write leaves the rest for the next round.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace base
