#include "vesk/logger/sentry_logger.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/logger/recording_logger.h"

namespace vesk {
namespace {

using logger::RecordingLogger;
using logger::SentryEvent;
using logger::SentryParam;

// A Sentry client that keeps what it is given, and notes how many lines the next logger held
// at the moment of each capture.
class FakeClient final : public logger::SentryClient {
 public:
  struct Captured {
    SentryEvent event;
    Outcome outcome;
    size_t lines_before;
  };
  explicit FakeClient(const RecordingLogger& next) : next_(next) {}
  std::string Capture(SentryEvent event, Outcome outcome) override {
    std::lock_guard lock(mu_);
    captures.push_back({std::move(event), std::move(outcome), next_.Lines().size()});
    return "id" + std::to_string(captures.size());
  }
  std::vector<Captured> captures;

 private:
  const RecordingLogger& next_;
  std::mutex mu_;
};

TEST(SentryLoggerTest, ForwardsEveryLineAndReportsErrorsAfterWritingThem) {
  auto next = std::make_shared<RecordingLogger>();
  auto client = std::make_shared<FakeClient>(*next);
  auto log = NewSentryLogger(client, next);

  log->Noticef("notice %d", 1);
  log->Debugf("debug %d", 2);
  log->Tracef("trace %d", 3);
  log->Fatalf("fatal %d", 4);  // the recording logger does not end the process
  log->Errorf("lost %d rows in %s", 3, "db");

  const std::vector<RecordingLogger::Line> want = {
      {LogLevel::kNotice, "notice %d", "notice 1"},
      {LogLevel::kDebug, "debug %d", "debug 2"},
      {LogLevel::kTrace, "trace %d", "trace 3"},
      {LogLevel::kFatal, "fatal %d", "fatal 4"},
      {LogLevel::kError, "lost %d rows in %s", "lost 3 rows in db"},
  };
  EXPECT_EQ(next->Lines(), want);
  ASSERT_EQ(client->captures.size(), 1u) << "only the error line is reported";
  const auto& c = client->captures[0];
  EXPECT_EQ(c.lines_before, want.size()) << "the local line is written before the report";
  EXPECT_EQ(c.event.message, "lost 3 rows in db");
  EXPECT_EQ(c.event.format, "lost %d rows in %s");
  ASSERT_EQ(c.event.params.size(), 2u);
  EXPECT_EQ(c.event.params[0].kind, SentryParam::Kind::kNumber);
  EXPECT_EQ(c.event.params[0].text, "3");
  EXPECT_EQ(c.event.params[1].kind, SentryParam::Kind::kString);
  EXPECT_EQ(c.event.params[1].text, "db");
}

TEST(SentryLoggerTest, OnlyAFailedSendIsLoggedThroughTheNextLogger) {
  auto next = std::make_shared<RecordingLogger>();
  auto client = std::make_shared<FakeClient>(*next);
  auto log = NewSentryLogger(client, next);
  log->Errorf("disk %s full", "/var");
  log->Errorf("second");
  ASSERT_EQ(client->captures.size(), 2u);

  client->captures[0].outcome("id1", base::Error::New("unexpected HTTP status 500"));
  client->captures[1].outcome("id2", base::Error());

  EXPECT_EQ(next->Texts(LogLevel::kError),
            (std::vector<std::string>{"disk /var full", "second",
                                      "Error sending id1 to sentry: unexpected HTTP status 500"}));
  EXPECT_EQ(next->Lines().back().format, "Error sending %s to sentry: %s");
  EXPECT_EQ(client->captures.size(), 2u) << "a failed send is not reported again";
}

}  // namespace
}  // namespace vesk
