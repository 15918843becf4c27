// Small helpers shared by the loggers of this folder. Not part of the folder's interface.

#ifndef VESK_VESK_LOGGER_DETAIL_H_
#define VESK_VESK_LOGGER_DETAIL_H_

#include <string>

#include "vesk/logger/logger.h"

namespace vesk::logger::detail {

// The local date and time as "YYYY/MM/DD HH:MM:SS", with ".uuuuuu" appended when `micros`.
std::string LocalDateTime(bool micros);

// Whether a line of `level` is written by a logger with these switches: debug and trace lines
// only when their switch is on, every other level always.
inline bool LevelEnabled(LogLevel level, bool debug, bool trace) {
  switch (level) {
    case LogLevel::kDebug:
      return debug;
    case LogLevel::kTrace:
      return trace;
    default:
      return true;
  }
}

}  // namespace vesk::logger::detail

#endif  // VESK_VESK_LOGGER_DETAIL_H_
