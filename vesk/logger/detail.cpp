#include "vesk/logger/detail.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace vesk::logger::detail {

std::string LocalDateTime(bool micros) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char buf[40];
  size_t n = strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &local);
  std::string out(buf, n);
  if (micros) {
    char frac[16];
    int m = snprintf(frac, sizeof frac, ".%06ld", static_cast<long>(now.tv_nsec / 1000));
    out.append(frac, static_cast<size_t>(m));
  }
  return out;
}

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in `buf`.
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace vesk::logger::detail
