// Small helpers shared by the loggers of this folder. Not part of the folder's interface.

#ifndef VESK_VESK_LOGGER_DETAIL_H_
#define VESK_VESK_LOGGER_DETAIL_H_

#include <string>
#include <string_view>

namespace vesk::logger::detail {

// The local date and time as "YYYY/MM/DD HH:MM:SS", with ".uuuuuu" appended when `micros`.
std::string LocalDateTime(bool micros);

// The text of an errno value in the lower-case form of this system's error texts
// ("permission denied", "connection refused").
std::string ErrnoText(int err);

// Writes all of `data` to `fd` with as few write calls as the descriptor allows (one, unless
// the kernel takes it in parts); retries on EINTR. Returns 0 or the errno of the failure.
int WriteAll(int fd, std::string_view data);

}  // namespace vesk::logger::detail

#endif  // VESK_VESK_LOGGER_DETAIL_H_
