#include "vesk/logger/prefixed_logger.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk {
namespace {

// Records what reaches it: the level, the format as received and the formatted text.
class RecordingLogger : public Logger {
 public:
  struct Line {
    LogLevel level;
    std::string format;
    std::string text;
  };
  explicit RecordingLogger(bool debug = true) : debug_(debug) {}
  bool Enabled(LogLevel level) const override { return level != LogLevel::kDebug || debug_; }
  void Log(LogLevel level, std::string_view format, base::FormatArgs args) override {
    lines.push_back({level, std::string(format), base::VFormat(format, args)});
  }
  std::vector<Line> lines;

 private:
  bool debug_;
};

TEST(PrefixedLoggerTest, JoinsPrefixToFormatAndKeepsArgumentsAndLevel) {
  auto inner = std::make_shared<RecordingLogger>();
  auto log = NewPrefixedLogger("-- veskd ", inner);
  log->Debugf("d %d", 1);
  log->Errorf("e %s", "x");
  log->Fatalf("f");
  log->Noticef("n %q", "q");
  log->Tracef("t %v", 2.5);
  const RecordingLogger::Line want[] = {
      {LogLevel::kDebug, "-- veskd d %d", "-- veskd d 1"},
      {LogLevel::kError, "-- veskd e %s", "-- veskd e x"},
      {LogLevel::kFatal, "-- veskd f", "-- veskd f"},
      {LogLevel::kNotice, "-- veskd n %q", "-- veskd n \"q\""},
      {LogLevel::kTrace, "-- veskd t %v", "-- veskd t 2.5"},
  };
  ASSERT_EQ(inner->lines.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(inner->lines[i].level, want[i].level) << i;
    EXPECT_EQ(inner->lines[i].format, want[i].format) << i;
    EXPECT_EQ(inner->lines[i].text, want[i].text) << i;
  }
}

TEST(PrefixedLoggerTest, PercentInPrefixIsPrintedAsItStands) {
  struct Case {
    const char* prefix;
    const char* want;
  } cases[] = {
      {"[actor/100%d] ", "[actor/100%d] got 7"},
      {"[actor/%s%v%%] ", "[actor/%s%v%%] got 7"},
      {"50%", "50%got 7"},
      {"-- veskctl --", "-- veskctl --got 7"},
  };
  for (const Case& c : cases) {
    auto inner = std::make_shared<RecordingLogger>();
    NewPrefixedLogger(c.prefix, inner)->Noticef("got %d", 7);
    ASSERT_EQ(inner->lines.size(), 1u);
    EXPECT_EQ(inner->lines[0].text, c.want) << c.prefix;
  }
}

TEST(PrefixedLoggerTest, InnerSwitchesDecide) {
  auto inner = std::make_shared<RecordingLogger>(/*debug=*/false);
  auto log = NewPrefixedLogger("p ", inner);
  EXPECT_FALSE(log->Enabled(LogLevel::kDebug));
  log->Debugf("dropped");
  log->Noticef("kept");
  ASSERT_EQ(inner->lines.size(), 1u);
  EXPECT_EQ(inner->lines[0].text, "p kept");
}

}  // namespace
}  // namespace vesk
