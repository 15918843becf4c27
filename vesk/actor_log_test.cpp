/*
 * Checks ActorLogger with a scripted bus connection on one side and a recording local logger on
 * the other, so both destinations of a line can be inspected. SetUp puts a session over conn_ into
 * slot_, and the loggers under test find it there; emptying the slot takes the session away.
 * Sent() decodes what reached conn_, while log_->Lines() shows what was written locally.
 */
#include "vesk/actor_log.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/time_point.h"
#include "natsio/status.h"
#include "vesk/api/rpc_encoding.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/logger/recording_logger.h"
#include "vesk/scripted_bus_conn.h"

namespace vesk {
namespace {

using logger::RecordingLogger;
using testing::ScriptedBusConn;

// Only the last of the 16 bytes is set, so Id(7) prints as the UUID ending in 7 that Sent()
// expects in the subject.
api::UUID Id(uint8_t n) {
  api::UUID u;
  u[15] = n;
  return u;
}

class ActorLogTest : public ::testing::Test {
 protected:
  void SetUp() override { slot_.Set(testing::MakeSession(conn_)); }

  // The '%s' in the actor name would show up if the prefix were ever read as a format. log_ is
  // read at each call, so a test that replaces it must do so before calling this.
  ActorLogger Logger() { return ActorLogger::ForActor(log_, "emit%s", Id(7), slot_.Source()); }

  // The log requests sent so far.
  std::vector<api::ActorLogRequest> Sent() const {
    // The result is cumulative: each call decodes all requests again, and the last element is the
    // latest. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::vector<api::ActorLogRequest> out;
    for (const natsio::Message& m : conn_->Requests()) {
      EXPECT_EQ(m.subject, "vesk.default.director.log.00000000-0000-0000-0000-000000000007");
      api::ActorLogRequest req;
      EXPECT_FALSE(api::DecodeMessage(api::kEncodingProtobuf, m.bytes(), req));
      out.push_back(req);
    }
    return out;
  }

  std::shared_ptr<ScriptedBusConn> conn_ = std::make_shared<ScriptedBusConn>();
  testing::SessionSlot slot_;
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
};

// Each of the six operations writes the line locally first (a warning as a notice), then sends
// one message of its level, tied to the context and the envelope only in the Env forms.
TEST_F(ActorLogTest, EveryOperationWritesLocallyAndSendsOneMessage) {
  const api::ProcessingContext ctx{Id(3), "node-2"};
  api::Envelope env;
  env.ID = Id(4);
  struct Case {
    std::string name;
    std::function<void(const ActorLogger&)> log;
    // The two levels are of different types and do not map one to one: a warning is kNotice
    // locally but WARNING in the message.
    LogLevel local;
    api::LogLevel sent;
    bool with_env;
  };
  // The text holds '%' so that a second reading as a format would show.
  const Case cases[] = {
      {"Noticef", [](auto& l) { l.Noticef("at 50%% of %s", "x%d"); }, LogLevel::kNotice,
       api::LogLevel::NOTICE, false},
      {"Warningf", [](auto& l) { l.Warningf("at 50%% of %s", "x%d"); }, LogLevel::kNotice,
       api::LogLevel::WARNING, false},
      {"Errorf", [](auto& l) { l.Errorf("at 50%% of %s", "x%d"); }, LogLevel::kError,
       api::LogLevel::ERROR, false},
      {"EnvNoticef", [&](auto& l) { l.EnvNoticef(&ctx, &env, "at 50%% of %s", "x%d"); },
       LogLevel::kNotice, api::LogLevel::NOTICE, true},
      {"EnvWarningf", [&](auto& l) { l.EnvWarningf(&ctx, &env, "at 50%% of %s", "x%d"); },
       LogLevel::kNotice, api::LogLevel::WARNING, true},
      {"EnvErrorf", [&](auto& l) { l.EnvErrorf(&ctx, &env, "at 50%% of %s", "x%d"); },
       LogLevel::kError, api::LogLevel::ERROR, true},
  };
  const ActorLogger logger = Logger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by all cases, so the count before the call is the base; a report of a
    // failed send would make it grow by two.
    const size_t lines = log_->Lines().size();
    // Two clock readings around the call bound the message's time without a fake clock.
    const base::TimePoint before = base::TimePoint::Now();
    c.log(logger);
    const base::TimePoint after = base::TimePoint::Now();

    const auto all = log_->Lines();
    ASSERT_EQ(all.size(), lines + 1) << "one local line and no failure line";
    EXPECT_EQ(all.back().level, c.local);
    // The format is applied exactly once: '%%' becomes '%' and the argument 'x%d' goes in
    // untouched. Only the local line has the prefix.
    EXPECT_EQ(all.back().text, "[actor/emit%s] at 50% of x%d");

    const auto sent = Sent();
    ASSERT_FALSE(sent.empty());
    const api::ActorLogRequest& req = sent.back();
    ASSERT_EQ(req.Messages.size(), 1u);
    EXPECT_EQ(req.Messages[0].Level, c.sent);
    EXPECT_EQ(req.Messages[0].Text, "at 50% of x%d");
    EXPECT_GE(req.Messages[0].Time, before);
    EXPECT_LE(req.Messages[0].Time, after);
    EXPECT_EQ(req.EnvelopeID.has_value(), c.with_env);
    EXPECT_EQ(req.Context.has_value(), c.with_env);
    if (c.with_env) {
      EXPECT_EQ(*req.EnvelopeID, env.ID);
      EXPECT_TRUE(req.Context->Equal(ctx));
    }
  }
  // The loop looks only at the latest request, so this total is what shows that no operation sent
  // two.
  EXPECT_EQ(Sent().size(), std::size(cases));
}

// A null pointer has to leave its field absent from the request, not present with an empty value.
TEST_F(ActorLogTest, EnvFormsTakeEitherPartAlone) {
  const api::ProcessingContext ctx{Id(3), "node-2"};
  const ActorLogger logger = Logger();
  logger.EnvNoticef(&ctx, nullptr, "a");
  logger.EnvNoticef(nullptr, nullptr, "b");
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].Context.has_value());
  EXPECT_FALSE(sent[0].EnvelopeID.has_value());
  EXPECT_FALSE(sent[1].Context.has_value());
}

// A line the daemon does not take is reported once locally; the caller sees nothing.
TEST_F(ActorLogTest, FailedSendIsReportedOnceLocally) {
  struct Case {
    std::string name;
    std::function<void()> break_bus;
    std::string got;
  };
  // The order matters: the time-out case needs the session that the second case removes, and
  // nothing puts it back.
  const Case cases[] = {
      {"time-out",
       [&] {
         conn_->Answer([](const natsio::Message&) -> base::Result<natsio::Message> {
           return natsio::ErrTimeout();
         });
       },
       "nats: timeout"},
      {"no session", [&] { slot_.Set(nullptr); }, "nats: connection closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new recorder makes Lines() hold just this case's two lines.
    log_ = std::make_shared<RecordingLogger>();
    c.break_bus();
    Logger().Warningf("disk %s", "full");
    // Each expected entry is level, format, final text. The prefix becomes part of the format, so
    // its '%' is doubled there: 'emit%s' is stored as 'emit%%s' and prints as 'emit%s' again.
    EXPECT_EQ(log_->Lines(),
              (std::vector<RecordingLogger::Line>{
                  {LogLevel::kNotice, "[actor/emit%%s] %s", "[actor/emit%s] disk full"},
                  {LogLevel::kError, "[actor/emit%%s] Could not send the logs to vesk. Got '%s'",
                   "[actor/emit%s] Could not send the logs to vesk. Got '" + c.got + "'"}}));
  }
}

TEST_F(ActorLogTest, SendLogsReturnsTheCallsError) {
  const ActorLogger logger = Logger();
  api::LogMessage a, b;
  a.Text = "a";
  b.Text = "b";
  b.Level = api::LogLevel::ERROR;
  ASSERT_FALSE(logger.SendLogs(nullptr, nullptr, {a, b}));
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_EQ(Sent()[0].Messages.size(), 2u);
  EXPECT_TRUE(log_->Lines().empty()) << "SendLogs itself logs nothing";

  // The logger was built before this change and still notices it, because it holds the source and
  // not a session.
  slot_.Set(nullptr);
  EXPECT_TRUE(logger.SendLogs(nullptr, nullptr, {a}).Is(natsio::ErrConnectionClosed()));
}

}  // namespace
}  // namespace vesk
