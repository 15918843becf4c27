/*
 * Builds each log line in a local string from a fixed prefix, an optional time, the level's label
 * and the caller's formatted text, then writes it to one descriptor. The prefix and labels are
 * made once in the constructor, so only the final write needs the lock. The two factories choose
 * the descriptor: standard error, which is left open, or a file the logger owns and closes.
 */
#include "vesk/logger/std_logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/format.h"
#include "vesk/logger/detail.h"
#include "vesk/logger/plain_line.h"

namespace vesk::logger {
namespace {

struct LabelSpec {
  LogLevel level;
  const char* name;
  int colour;
};
constexpr LabelSpec kLabels[] = {
    {LogLevel::kDebug, "DBG", 36},  {LogLevel::kError, "ERR", 31}, {LogLevel::kFatal, "FTL", 31},
    {LogLevel::kNotice, "INF", 32}, {LogLevel::kTrace, "TRC", 33},
};

std::array<std::string, 5> MakeLabels(bool colours) {
  std::array<std::string, 5> labels;
  for (const LabelSpec& l : kLabels) {
    // The level's value picks the slot, so the table need not follow the order of the enum. A new
    // level needs a row here and a larger array if its value is 5 or more.
    labels[static_cast<size_t>(l.level)] =
        colours ? base::Format("[\x1b[%dm%s\x1b[0m] ", l.colour, l.name)
                : base::Format("[%s] ", l.name);
  }
  return labels;
}

}  // namespace

StdLogger::StdLogger(int fd, bool owns_fd, const StdLoggerOptions& options)
    : fd_(fd),
      owns_fd_(owns_fd),
      time_(options.time),
      debug_(options.debug),
      trace_(options.trace),
      prefix_(options.pid ? base::Format("[%d] ", static_cast<int64_t>(getpid())) : std::string()),
      labels_(MakeLabels(options.colours)) {}

StdLogger::~StdLogger() {
  if (owns_fd_) ::close(fd_);
}

bool StdLogger::Enabled(LogLevel level) const {
  return detail::LevelEnabled(level, debug_, trace_);
}

void StdLogger::Log(LogLevel level, std::string_view format, base::FormatArgs args) {
  if (!Enabled(level)) return;
  std::string line = prefix_;
  if (time_) {
    line.append(detail::LocalDateTime(/*micros=*/true));
    line.push_back(' ');
  }
  // The label is text of our own: it goes in as it stands, ahead of the caller's format.
  line.append(labels_[static_cast<size_t>(level)]);
  base::VFormatTo(line, format, args);
  // The label keeps the line from being empty, so back() is valid even for an empty text, which
  // gives "[INF] \n".
  if (line.back() != '\n') line.push_back('\n');
  {
    std::lock_guard lock(write_mu_);
    // A failing destination cannot be reported anywhere better; the line is dropped.
    (void)base::WriteAll(fd_, line);
  }
  // The lock is released by now and the line has been handed to the descriptor; exiting any
  // earlier would lose it.
  if (level == LogLevel::kFatal) ExitProcessFatally();
}

std::shared_ptr<Logger> NewStdLogger(bool time, bool debug, bool trace, bool colours, bool pid) {
  return std::make_shared<StdLogger>(STDERR_FILENO, /*owns_fd=*/false,
                                     StdLoggerOptions{time, debug, trace, colours, pid});
}

std::shared_ptr<Logger> NewFileLogger(const std::string& file, bool time, bool debug, bool trace,
                                      bool pid) {
  // O_APPEND puts each write at the current end of the file, so existing lines stay and several
  // loggers can share the file.
  int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0660);
  if (fd < 0) {
    // Saved first because the formatting calls below may change errno.
    int err = errno;
    ExitWithPlainLine(base::Format("error opening file: %v",
                                   base::Format("open %s: %s", file, base::ErrnoText(err))));
  }
  return std::make_shared<StdLogger>(fd, /*owns_fd=*/true,
                                     StdLoggerOptions{time, debug, trace, /*colours=*/false, pid});
}

}  // namespace vesk::logger
