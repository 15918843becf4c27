// RecordingLogger: a Logger for tests that keeps every line it is given.
//
// Each line keeps its level, its unformatted format and its formatted text. Debug lines are
// kept only when built with debug on; every other level always. Thread-safe: lines may come
// from any thread, and Lines() returns a copy taken under the lock.

#ifndef VESK_VESK_LOGGER_RECORDING_LOGGER_H_
#define VESK_VESK_LOGGER_RECORDING_LOGGER_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/logger/logger.h"

namespace vesk::logger {

class RecordingLogger final : public Logger {
 public:
  struct Line {
    LogLevel level;
    std::string format;
    std::string text;
    friend bool operator==(const Line&, const Line&) = default;
  };

  explicit RecordingLogger(bool debug = true) : debug_(debug) {}

  bool Enabled(LogLevel level) const override { return level != LogLevel::kDebug || debug_; }
  void Log(LogLevel level, std::string_view format, base::FormatArgs args) override {
    Line line{level, std::string(format), base::VFormat(format, args)};
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }

  std::vector<Line> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The formatted texts of the lines of `level`, in order.
  std::vector<std::string> Texts(LogLevel level) const {
    std::vector<std::string> out;
    for (const Line& l : Lines()) {
      if (l.level == level) out.push_back(l.text);
    }
    return out;
  }

 private:
  const bool debug_;
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace vesk::logger

#endif  // VESK_VESK_LOGGER_RECORDING_LOGGER_H_
