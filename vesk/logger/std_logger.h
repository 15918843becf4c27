// StdLogger: the console and file logger.
//
// Each line is written whole, with one write under the logger's lock, as
//
//   "[<pid>] "                     when built with the pid switch
//   "YYYY/MM/DD HH:MM:SS.uuuuuu "  when built with the time switch (local time)
//   label                          "[INF] " "[DBG] " "[ERR] " "[FTL] " "[TRC] "
//   text                           the format filled with its arguments
//   "\n"                           unless the text already ends with one
//
// With the colours switch the labels are coloured for a terminal: "[\x1b[32mINF\x1b[0m] " with
// 32 (INF), 36 (DBG), 31 (ERR), 31 (FTL), 33 (TRC). The file logger never colours.
// Debug and trace lines are written only when their switch is on; a disabled line is not
// formatted at all. Fatalf writes its line and ends the process with exit status 1.
//
// Thread-safe. The prefix and labels are fixed at construction.

#ifndef VESK_VESK_LOGGER_STD_LOGGER_H_
#define VESK_VESK_LOGGER_STD_LOGGER_H_

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "vesk/logger/logger.h"

namespace vesk::logger {

struct StdLoggerOptions {
  bool time = false;     // date and time with microseconds on every line
  bool debug = false;    // write Debugf lines
  bool trace = false;    // write Tracef lines
  bool colours = false;  // coloured labels
  bool pid = false;      // "[<pid>] " in front of every line
};

class StdLogger final : public Logger {
 public:
  // A logger writing to `fd`. When `owns_fd` the logger closes it on destruction; otherwise the
  // descriptor must stay open while the logger is in use. The factories below are the usual way
  // in; this constructor lets a test hand in a pipe.
  StdLogger(int fd, bool owns_fd, const StdLoggerOptions& options);
  ~StdLogger() override;

  StdLogger(const StdLogger&) = delete;
  StdLogger& operator=(const StdLogger&) = delete;

  bool Enabled(LogLevel level) const override;
  // For kFatal: writes the line and ends the process with status 1 (see plain_line.h on how).
  void Log(LogLevel level, std::string_view format, base::FormatArgs args) override;

 private:
  const int fd_;
  const bool owns_fd_;
  const bool time_;
  const bool debug_;
  const bool trace_;
  const std::string prefix_;
  const std::array<std::string, 5> labels_;  // indexed by LogLevel
  std::mutex write_mu_;                      // one line at a time on fd_
};

// A console logger on standard error.
std::shared_ptr<Logger> NewStdLogger(bool time, bool debug, bool trace, bool colours, bool pid);

// A file logger appending to `file` (created with mode 0660, less the umask; never coloured).
// When the file cannot be opened, writes "error opening file: <error>" as a plain line on
// standard error and ends the process with status 1.
std::shared_ptr<Logger> NewFileLogger(const std::string& file, bool time, bool debug, bool trace,
                                      bool pid);

}  // namespace vesk::logger

#endif  // VESK_VESK_LOGGER_STD_LOGGER_H_
