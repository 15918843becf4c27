// Small helpers shared by the loggers of this folder. Not part of the folder's interface.

#ifndef VESK_VESK_LOGGER_DETAIL_H_
#define VESK_VESK_LOGGER_DETAIL_H_

#include <string>

namespace vesk::logger::detail {

// The local date and time as "YYYY/MM/DD HH:MM:SS", with ".uuuuuu" appended when `micros`.
std::string LocalDateTime(bool micros);

}  // namespace vesk::logger::detail

#endif  // VESK_VESK_LOGGER_DETAIL_H_
