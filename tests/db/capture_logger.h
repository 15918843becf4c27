// A vesk::Logger that keeps every line it is given, for tests that check log texts.

#ifndef VESK_TESTS_DB_CAPTURE_LOGGER_H_
#define VESK_TESTS_DB_CAPTURE_LOGGER_H_

#include <mutex>
#include <string>
#include <vector>

#include "vesk/logger/logger.h"

namespace dbtest {

class CaptureLogger final : public vesk::Logger {
 public:
  struct Line {
    vesk::LogLevel level;
    std::string text;
  };

  bool Enabled(vesk::LogLevel) const override { return true; }
  void Log(vesk::LogLevel level, std::string_view format, base::FormatArgs args) override {
    std::lock_guard lock(mu_);
    lines_.push_back({level, base::VFormat(format, args)});
  }

  std::vector<Line> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The texts of the lines of one level.
  std::vector<std::string> Texts(vesk::LogLevel level) const {
    std::vector<std::string> out;
    for (const Line& l : Lines()) {
      if (l.level == level) out.push_back(l.text);
    }
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    lines_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Line> lines_;
};

}  // namespace dbtest

#endif  // VESK_TESTS_DB_CAPTURE_LOGGER_H_
