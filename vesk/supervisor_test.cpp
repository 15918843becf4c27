/*
 * Runs a Supervisor against FakeOps, which records the operations as words, and compares the
 * resulting sequence with the expected one. The supervisor calls FakeOps from its own thread, so
 * one mutex guards the state and cv_ wakes the waiting test. A typical test reports a loss through
 * the sink, waits for a number of calls, and stops the supervisor before reading the final list.
 * Stopping a started supervisor adds a last stop and close.
 */
#include "vesk/supervisor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "vesk/logger/recording_logger.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

// A client as the supervisor sees it: records each call, fails as told.
class FakeOps : public Supervisor::Ops {
 public:
  std::optional<uint64_t> CurrentGeneration() override {
    std::lock_guard lock(mu_);
    // Queries are counted apart from the calls, so a test can wait until a loss has been looked at
    // without changing the sequence it compares.
    ++generation_queries_;
    cv_.notify_all();
    return generation_;
  }
  base::Error StopServices() override { return Record("stop"); }
  void Close() override {
    std::lock_guard lock(mu_);
    // With no generation left, later loss reports match nothing until the next successful connect.
    generation_.reset();
    Add("close");
  }
  base::Error Reconnect() override {
    std::lock_guard lock(mu_);
    // The counter is used up by the failures: FailConnects(2) fails two attempts and lets the
    // third through. A failed attempt leaves the generation as it was.
    if (failing_connects_ > 0) {
      --failing_connects_;
      Add("connect failed");
      return base::Error::New("no servers");
    }
    // A new connection gets a new number, for example 8 after Connected(7), so a late report for 7
    // is recognised as stale.
    generation_ = ++last_generation_;
    Add("connect");
    return base::Error();
  }
  base::Error StartServices() override {
    std::lock_guard lock(mu_);
    if (failing_starts_ > 0) {
      --failing_starts_;
      Add("start failed");
      return base::Error::New("no such service");
    }
    Add("start");
    return base::Error();
  }
  void ForceRetry() override { (void)Record("force"); }

  void Connected(uint64_t generation) {
    std::lock_guard lock(mu_);
    // Sets up an open connection without recording a call; both fields are set so that the next
    // Reconnect continues from this number.
    generation_ = last_generation_ = generation;
  }
  void FailConnects(int n) {
    std::lock_guard lock(mu_);
    failing_connects_ = n;
  }
  void FailStarts(int n) {
    std::lock_guard lock(mu_);
    failing_starts_ = n;
  }
  Calls calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  // Waits (generously) until `n` calls were made; the calls.
  Calls WaitCalls(size_t n) {
    std::unique_lock lock(mu_);
    // If the wait times out, the calls made so far are returned, so the comparison fails with a
    // readable difference instead of hanging.
    cv_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
    return calls_;
  }
  void WaitGenerationQueries(int n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return generation_queries_ >= n; });
  }

 private:
  base::Error Record(std::string call) {
    std::lock_guard lock(mu_);
    Add(std::move(call));
    return base::Error();
  }
  // The caller must hold mu_. Methods that already hold it call Add and not Record, which would
  // lock the same non-recursive mutex again.
  void Add(std::string call) {
    calls_.push_back(std::move(call));
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  Calls calls_;
  std::optional<uint64_t> generation_;
  uint64_t last_generation_ = 0;
  int failing_connects_ = 0;
  int failing_starts_ = 0;
  int generation_queries_ = 0;
};

struct SupervisorTest : ::testing::Test {
  FakeOps ops;
  std::shared_ptr<logger::RecordingLogger> log = std::make_shared<logger::RecordingLogger>();

  std::vector<std::string> Errors() const { return log->Texts(LogLevel::kError); }
};

TEST_F(SupervisorTest, LossOfTheCurrentConnectionReconnectsAndRestartsWhenAsked) {
  struct Case {
    bool restart;
    Calls calls;
  };
  for (const Case& c : {
           Case{true, {"stop", "close", "connect", "start", "force"}},
           Case{false, {"stop", "close", "connect", "force"}},
       }) {
    SCOPED_TRACE(c.restart);
    // These locals hide the fixture's members, so each case begins with an empty call list and
    // log.
    FakeOps ops;
    auto log = std::make_shared<logger::RecordingLogger>();
    ops.Connected(7);
    Supervisor supervisor(ops, log, c.restart, 10ms);
    supervisor.Start();
    supervisor.DisconnectSink()(7);
    EXPECT_EQ(ops.WaitCalls(c.calls.size()), c.calls);
    // Stop joins the thread, so the list is final when it is read below.
    supervisor.Stop();
    Calls all = c.calls;
    all.insert(all.end(), {"stop", "close"});
    EXPECT_EQ(ops.calls(), all);
    EXPECT_EQ(log->Texts(LogLevel::kError),
              std::vector<std::string>{"Got disconnected. Stopping services then reconnect"});
  }
}

TEST_F(SupervisorTest, LossOfAnotherConnectionIsIgnored) {
  ops.Connected(7);
  Supervisor supervisor(ops, log, true, 10ms);
  supervisor.Start();
  supervisor.DisconnectSink()(6);  // our own close of an older connection
  // Without this wait, Stop could come before the loss is examined, and the test would pass
  // without checking the comparison of generations.
  ops.WaitGenerationQueries(1);
  supervisor.Stop();
  EXPECT_EQ(ops.calls(), (Calls{"stop", "close"}));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(SupervisorTest, FailedReconnectionsAndStartsAreRetried) {
  ops.Connected(1);
  ops.FailConnects(2);
  ops.FailStarts(1);
  Supervisor supervisor(ops, log, true, 10ms);
  supervisor.Start();
  supervisor.DisconnectSink()(1);
  // Two connects fail, the third works but its service start fails and closes it, and the next
  // round connects and starts. A force follows the two successful connects and not the failed
  // ones.
  const Calls expected = {"stop",    "close",        "connect failed", "connect failed",
                          "connect", "start failed", "close",          "force",
                          "connect", "start",        "force"};
  EXPECT_EQ(ops.WaitCalls(expected.size()), expected);
  supervisor.Stop();
  EXPECT_EQ(Errors(), (std::vector<std::string>{
                          "Got disconnected. Stopping services then reconnect",
                          "Error reconnecting: no servers", "Error reconnecting: no servers",
                          "Error starting services: no such service"}));
}

TEST_F(SupervisorTest, ArmedRetryConnectsAfterAFailedFirstConnection) {
  // ForceStart: the first connection failed, so nothing is open when the supervisor starts.
  Supervisor supervisor(ops, log, true, 10ms);
  // Has to precede Start, which reads the flag once to set the time of the first attempt.
  supervisor.ArmRetry();
  supervisor.Start();
  // No stop or close comes first, because a timed retry goes straight to the connect.
  EXPECT_EQ(ops.WaitCalls(3), (Calls{"connect", "start", "force"}));
  supervisor.Stop();
  supervisor.Stop();  // idempotent
  EXPECT_EQ(ops.calls(), (Calls{"connect", "start", "force", "stop", "close"}));
}

TEST_F(SupervisorTest, NotificationsAfterTheEndReachNobody) {
  Supervisor::Sink sink;
  {
    ops.Connected(3);
    Supervisor supervisor(ops, log, true, 10ms);
    sink = supervisor.DisconnectSink();
    supervisor.Start();
    supervisor.Stop();
    sink(3);  // after Stop: dropped
  }
  sink(3);  // after destruction: nobody to tell
  // The pair comes from the Stop above; neither late report led to a reconnect.
  EXPECT_EQ(ops.calls(), (Calls{"stop", "close"}));
}

TEST_F(SupervisorTest, StopBeforeStartDoesNothing) {
  {
    Supervisor supervisor(ops, log, true, 10ms);
    // No thread exists, so the closing steps at the end of Run are not reached. The destructor
    // calls Stop once more, which is why the list is checked after the scope ends.
    supervisor.Stop();
  }
  EXPECT_TRUE(ops.calls().empty());
}

}  // namespace
}  // namespace vesk
