/*
 * Formats the current wall-clock time, in the local time zone, as the timestamp text of a log
 * line.
 */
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
    // The division truncates and the padding keeps six digits: 1999 ns gives ".000001".
    int m = snprintf(frac, sizeof frac, ".%06ld", static_cast<long>(now.tv_nsec / 1000));
    out.append(frac, static_cast<size_t>(m));
  }
  return out;
}

}  // namespace vesk::logger::detail
