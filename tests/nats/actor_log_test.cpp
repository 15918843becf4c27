// Actor logs against a real nats-server and the stand-in daemon: what the daemon receives for
// each form, and what a line costs its caller while the bus is away.

#include "vesk/actor_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include "tests/nats/session_fixture.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/logger/recording_logger.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using fakebus::Route;

const api::UUID kActor = api::MustUUIDFromString("0b9c7a52-7c1f-4a4e-9d7e-0000000000c3");
const api::UUID kProcess = api::MustUUIDFromString("0b9c7a52-7c1f-4a4e-9d7e-0000000000d4");
const api::UUID kEnvelope = api::MustUUIDFromString("0b9c7a52-7c1f-4a4e-9d7e-0000000000e5");

class ActorLogNatsTest : public testutils::SessionFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SessionFixture::SetUp());
    session_ = NewSession();
    ASSERT_TRUE(session_);
    slot_.Set(session_);
  }

  ActorLogger Logger() { return ActorLogger::ForActor(log_, "worker", kActor, slot_.Source()); }

  std::shared_ptr<const ClientSession> session_;
  std::shared_ptr<logger::RecordingLogger> log_ = std::make_shared<logger::RecordingLogger>();
};

TEST_F(ActorLogNatsTest, DaemonReceivesEachLineWithItsContext) {
  const api::ProcessingContext ctx{kProcess, "node-3"};
  api::Envelope env;
  env.ID = kEnvelope;
  const ActorLogger logger = Logger();
  logger.EnvErrorf(&ctx, &env, "bad item %d", 3);
  logger.Errorf("plain %s", "line");

  const auto calls = daemon_->calls().Of(Route::kLog);
  ASSERT_EQ(calls.size(), 2u) << "each line is one synchronous call";
  EXPECT_EQ(calls[0].param, kActor.String());
  auto with = calls[0].Decode<api::ActorLogRequest>();
  auto without = calls[1].Decode<api::ActorLogRequest>();
  ASSERT_TRUE(with.ok() && without.ok());
  ASSERT_TRUE(with->EnvelopeID && with->Context);
  EXPECT_EQ(*with->EnvelopeID, kEnvelope);
  EXPECT_TRUE(with->Context->Equal(ctx));
  ASSERT_EQ(with->Messages.size(), 1u);
  EXPECT_EQ(with->Messages[0].Level, api::LogLevel::ERROR);
  EXPECT_EQ(with->Messages[0].Text, "bad item 3");
  EXPECT_FALSE(without->EnvelopeID || without->Context);
  EXPECT_EQ(log_->Texts(LogLevel::kError),
            (std::vector<std::string>{"[actor/worker] bad item 3", "[actor/worker] plain line"}));
}

// Lines are sent one by one on the caller's thread. With the connection known to be closed a
// line fails at once; with a daemon that does not answer, each line waits for the call's
// time-out. The cost per line is printed (it is a figure to report, not a test condition).
TEST_F(ActorLogNatsTest, WhatALineCostsWhileTheBusIsAway) {
  const ActorLogger logger = Logger();
  auto time_lines = [&](int n) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) logger.Noticef("line %d", i);
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start) / n;
  };

  daemon_->Script(Route::kLog, {.silent = true}, 2);
  const auto silent = time_lines(2);
  EXPECT_EQ(log_->Texts(LogLevel::kError).size(), 2u);
  EXPECT_EQ(log_->Texts(LogLevel::kError).back(),
            "[actor/worker] Could not send the logs to vesk. Got 'nats: timeout'");

  ASSERT_NO_FATAL_FAILURE(StopBus(*session_));
  const auto closed = time_lines(200);
  EXPECT_EQ(log_->Texts(LogLevel::kError).size(), 202u) << "one failure line per line";
  EXPECT_EQ(log_->Texts(LogLevel::kError).back(),
            "[actor/worker] Could not send the logs to vesk. Got 'nats: connection closed'");

  slot_.Set(nullptr);  // the supervisor is reconnecting
  const auto none = time_lines(200);
  EXPECT_EQ(log_->Texts(LogLevel::kNotice).size(), 402u) << "every line is written locally";

  std::cout << "actor log line while the bus is away: daemon silent " << silent.count() / 1000
            << " ms (time-out " << kRpcTimeout.count() << " ms), connection closed "
            << closed.count() << " us, no session " << none.count() << " us\n";
  RecordProperty("line_us_connection_closed", std::to_string(closed.count()));
  RecordProperty("line_us_no_session", std::to_string(none.count()));
}

}  // namespace
}  // namespace vesk
