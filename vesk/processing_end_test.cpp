/*
 * Exercises the delivery of processing-end reports: a put record goes to the journal, the request
 * is sent, a del record follows on success, and connection failures are retried by a worker. The
 * fixture joins a file store, a scripted connection and a recording logger, so its tests can
 * compare three traces: journal text, recorded requests and log lines. The scripted answer runs on
 * the reporting thread for a direct send and on the worker's thread for a retry pass, so what it
 * shares with a test is atomic or behind a mutex. A failed report can be queued only between Start
 * and Stop.
 */
#include "vesk/processing_end.h"

#include <nats/nats.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "natsio/status.h"
#include "vesk/api/rpc_encoding.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/file_persistent_store.h"
#include "vesk/logger/recording_logger.h"
#include "vesk/scripted_bus_conn.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using api::ActorProcessingState_Status;
using logger::RecordingLogger;
using testing::ScriptedBusConn;

// Only the last byte is set, so tests can tell processes apart and read the number back from
// ProcessID[15].
api::UUID Id(uint8_t n) {
  api::UUID u;
  u[15] = n;
  return u;
}

api::ProcessingContext Context(uint8_t process, std::string node = "node-1") {
  return {Id(process), std::move(node)};
}

// Waits until `pred` holds, polling; false after `timeout`.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    // The predicate is tested before the clock, so a condition that already holds succeeds even
    // with a zero timeout.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The processing state a recorded request carries.
api::ActorProcessingState StateOf(const natsio::Message& req) {
  api::ActorProcessingState st;
  // An Error converts to true when it holds a failure, so EXPECT_FALSE asserts success here. A
  // payload that does not decode marks the test failed, but the caller still gets a state back.
  EXPECT_FALSE(api::DecodeMessage(api::kEncodingProtobuf, req.bytes(), st));
  return st;
}

// Builds a refusal that arrives as a normal reply: the request itself succeeds and the payload
// carries the error. Returning an Error from the script instead makes the request itself fail,
// which is how the tests imitate a lost connection.
base::Result<natsio::Message> ErrorReply(std::string text) {
  api::nrpc::Error e;
  e.Type = api::nrpc::Error_Type::SERVER;
  e.Message = std::move(text);
  base::Result<std::vector<uint8_t>> data = api::EncodeErrorReply(api::kEncodingProtobuf, e);
  if (!data.ok()) return data.error();
  return natsio::Message{"", "", *data};
}

TEST(ProcessingEndDelayTest, GrowsBySixteenTenthsUntilTheCeiling) {
  // The documented sequence, in nanoseconds: each step is d * 16 / 10 rounded down while d is
  // below 300 s; from 450.359962732 s on it stays.
  const std::vector<int64_t> expected = {1000000000,   1600000000,   2560000000,   4096000000,
                                         6553600000,   10485760000,  16777216000,  26843545600,
                                         42949672960,  68719476736,  109951162777, 175921860443,
                                         281474976708, 450359962732, 450359962732};
  std::chrono::nanoseconds d = ProcessingEndTimings{}.first_delay;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(d.count(), expected[i]) << "step " << i;
    // The ceiling is checked on the old delay, so one step may pass 300 s: 281.47 s is still below
    // it and becomes 450.36 s, which then stays. Rounding shows at 68719476736 * 16 / 10 =
    // 109951162777.6, kept as 109951162777.
    d = NextProcessingEndDelay(d);
  }
}

TEST(ProcessingEndKeyTest, NamesActorProcessAndNode) {
  // The node goes into the key unescaped, which is how a colon or a line break in a node name can
  // reach the store's own checks.
  EXPECT_EQ(ProcessingEndKey(Id(1), Context(2, "n7")),
            "00000000-0000-0000-0000-000000000001/00000000-0000-0000-0000-000000000002/n7/"
            "processingend");
}

TEST(ProcessingEndKeyTest, ConnectionErrorsAreToldByTheirCode) {
  // The distinction decides a report's fate in a retry pass: after a connection failure it stays
  // on the list, after an ordinary refusal it leaves it.
  struct Case {
    base::Error err;
    bool connection;
  };
  const Case cases[] = {
      {natsio::ErrTimeout(), true},
      {natsio::ErrConnectionClosed(), true},
      {natsio::ErrNoServers(), true},
      {natsio::ErrStaleConnection(), true},
      {base::Error::Wrap("wrapped", natsio::ErrTimeout()), true},
      {natsio::LastError(NATS_CONNECTION_CLOSED), true},
      {natsio::ErrInvalidSubscription(), false},
      {natsio::StatusError(NATS_ERR), false},
      {natsio::StatusError(NATS_CONNECTION_DISCONNECTED), false},
      // The same text without the code is not a connection error.
      {base::Error::New("nats: timeout"), false},
      {base::Error(), false},
  };
  // The wrapped timeout shows that the code is found through a wrapper, and the last case that the
  // no-error value does not count as a failure.
  for (const Case& c : cases) {
    EXPECT_EQ(IsConnectionError(c.err), c.connection) << c.err.Text();
  }
  // With an empty source there is no session to call through, and the call must return an error
  // instead of invoking the source.
  EXPECT_TRUE(IsConnectionError(RawProcessingEnd(SessionSource(), {})))
      << "no session is a connection failure";
}

// A test's delivery is a local of the test body, so it is destroyed before TearDown removes the
// directory that holds its journal.
class ProcessingEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/procend_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto store = FilePersistentStore::New(dir_ + "/pstore.db");
    ASSERT_TRUE(store.ok());
    store_ = *store;
    // The client counts as connected from the outset; failures in the fixture's tests come from
    // the scripted answers, not from an absent session.
    slot_.Set(testing::MakeSession(conn_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Deliveries made in one test share the connection, the store and the journal. The logger is the
  // one log_ holds at the time of the call, so a test that wants separate log lines replaces log_
  // first.
  std::unique_ptr<ProcessingEndDelivery> Delivery(ProcessingEndTimings timings = {}) {
    return std::make_unique<ProcessingEndDelivery>(slot_.Source(), log_, store_, timings);
  }

  // Reads the file afresh from disk rather than asking the store, so it shows what was really
  // written. A file that cannot be opened also reads as empty.
  std::string Journal() const {
    std::ifstream in(store_->path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // A record is put, key and status joined by colons, which is why a key must not contain one. The
  // key is built for the default node, so reports with another node do not match.
  static std::string Put(uint8_t process, const std::string& status = "SUCCESS") {
    return "put:" + ProcessingEndKey(Id(9), Context(process)) + ":" + status + "\n";
  }
  // A del record has no status; it cancels the put record with the same key.
  static std::string Del(uint8_t process) {
    return "del:" + ProcessingEndKey(Id(9), Context(process)) + "\n";
  }
  base::Error ReportOf(ProcessingEndDelivery& d, uint8_t process,
                       ActorProcessingState_Status status = ActorProcessingState_Status::SUCCESS) {
    return d.Report(Id(9), Context(process), status, {});
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : log_->Lines()) {
      // Compares whole lines, so the expected text must be complete, including the error part.
      if (l.text == text) return true;
    }
    return false;
  }
  // The process numbers of the requests so far, in order.
  std::vector<int> Requested() const {
    // Failed attempts are included, because the connection records a request before it answers it.
    std::vector<int> out;
    for (const natsio::Message& m : conn_->Requests())
      out.push_back(StateOf(m).Context.ProcessID[15]);
    return out;
  }

  std::string dir_;
  std::shared_ptr<FilePersistentStore> store_;
  std::shared_ptr<ScriptedBusConn> conn_ = std::make_shared<ScriptedBusConn>();
  testing::SessionSlot slot_;
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
};

TEST_F(ProcessingEndTest, ConnectedReportIsJournalledSentAndCleared) {
  auto d = Delivery();
  d->Start();
  api::LogMessage note;
  note.Level = api::LogLevel::ERROR;
  note.Text = "bad input";
  // ERROR is the outcome of the actor's processing, not of the delivery. The report itself gets
  // through, so no error is returned, the del record follows and the log stays empty.
  ASSERT_FALSE(d->Report(Id(9), Context(1), ActorProcessingState_Status::ERROR, {note}));

  EXPECT_EQ(Journal(), Put(1, "ERROR") + Del(1));
  const auto reqs = conn_->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The subject names only the actor; process and node travel in the payload.
  EXPECT_EQ(reqs[0].subject,
            "vesk.default.director.processingend.00000000-0000-0000-0000-000000000009");
  api::ActorProcessingState want;
  want.Context = Context(1);
  want.Status = ActorProcessingState_Status::ERROR;
  want.Messages = {note};
  EXPECT_TRUE(StateOf(reqs[0]).Equal(want)) << StateOf(reqs[0]).String();
  EXPECT_TRUE(log_->Lines().empty());
}

TEST_F(ProcessingEndTest, JournalRefusalIsLoggedAndTheReportStillGoesOut) {
  struct Case {
    std::string node;
    std::string logged;
  };
  const Case cases[] = {
      {"a:b", "Error using persistent store: Store keys cannot contain ':'."},
      // A node identifier comes from the daemon's request: a line break in it must not break
      // the store file's lines.
      {"n\nforged",
       "Error using persistent store: Store keys and values cannot contain line breaks."},
      {"n\rx", "Error using persistent store: Store keys and values cannot contain line breaks."},
  };
  // No Start is needed, since these sends succeed on the calling thread and nothing has to be
  // queued.
  auto d = Delivery();
  for (const Case& c : cases) {
    ASSERT_FALSE(d->Report(Id(9), Context(1, c.node), ActorProcessingState_Status::SUCCESS, {}));
    EXPECT_TRUE(Logged(c.logged)) << c.node;
    EXPECT_EQ(StateOf(conn_->Requests().back()).Context.NodeID, c.node);
  }
  EXPECT_EQ(conn_->Requests().size(), std::size(cases));
  // The sends succeeded, yet there is no del record either for a key whose put was refused.
  EXPECT_EQ(Journal(), "") << "nothing reaches the file";
}

// A pass sends the waiting entries in order: a success leaves the list and sets the delay back
// to the first, an ordinary refusal leaves the list too (its put record stays), and the first
// connection failure ends the pass, keeps that entry and those after it, and grows the delay.
TEST_F(ProcessingEndTest, PassStopsAtTheFirstConnectionFailure) {
  // Set by the test thread and read by the answer on the worker's thread, hence atomic. Phase 1
  // fails each request, phase 2 mixes the outcomes by process number, and phase 3 lets them all
  // succeed.
  std::atomic<int> phase{1};
  conn_->Answer([&](const natsio::Message& req) -> base::Result<natsio::Message> {
    const int process = StateOf(req).Context.ProcessID[15];
    if (phase == 1) return natsio::ErrConnectionClosed();
    if (phase == 2 && process == 2) return ErrorReply("refused");
    if (phase == 2 && process == 3) return natsio::ErrTimeout();
    return natsio::Message{};
  });
  // A first delay long enough that only ForceRetry starts a pass here.
  auto d = Delivery({.first_delay = 100s});
  d->Start();
  // One thread makes the reports one after another, so they enter the waiting list in the order 1
  // to 4.
  for (uint8_t p = 1; p <= 4; ++p) {
    EXPECT_TRUE(ReportOf(*d, p).Is(natsio::ErrConnectionClosed()));
  }
  EXPECT_EQ(Journal(), Put(1) + Put(2) + Put(3) + Put(4));

  // The phase must change before the retry is forced, or the pass could still see the phase 1
  // answers.
  phase = 2;
  d->ForceRetry();
  // Entry 1 succeeds and sets the delay to 100 s, entry 2 is refused, and entry 3 times out, so
  // the delay becomes 100 * 1.6 = 160 s. The message follows the failure that ends the pass, so
  // the checks below see its full effect.
  ASSERT_TRUE(WaitUntil([&] { return Logged("Will try again in '160.000000' seconds"); }));
  // The first four are the direct sends and the next three the pass; 4 is not tried after the
  // failure of 3.
  EXPECT_EQ(Requested(), (std::vector<int>{1, 2, 3, 4, 1, 2, 3}));
  EXPECT_EQ(Journal(), Put(1) + Put(2) + Put(3) + Put(4) + Del(1));
  EXPECT_EQ(log_->Texts(LogLevel::kError),
            (std::vector<std::string>{"Error calling ProcessingEnd: SERVER error: refused",
                                      "Error calling ProcessingEnd: nats: timeout",
                                      "Will try again in '160.000000' seconds"}));
  EXPECT_EQ(log_->Texts(LogLevel::kNotice),
            std::vector<std::string>{"Attempt to send waiting ProcessingEnd(s)"});

  // A forced retry starts at once from the first delay; entry 2 was dropped.
  phase = 3;
  d->ForceRetry();
  // Entry 4 is the last one waiting, so its del record marks the end of the pass.
  ASSERT_TRUE(WaitUntil([&] { return Journal().ends_with(Del(4)); }));
  EXPECT_EQ(Journal(), Put(1) + Put(2) + Put(3) + Put(4) + Del(1) + Del(3) + Del(4));
  EXPECT_EQ(Requested(), (std::vector<int>{1, 2, 3, 4, 1, 2, 3, 3, 4}));
  EXPECT_EQ(log_->Texts(LogLevel::kError).size(), 3u) << "no more failures";
}

TEST_F(ProcessingEndTest, WorkerRetriesOnItsOwnWithGrowingDelays) {
  // Call 1 is the direct send, calls 2 to 4 are the first three passes, and call 5, the fourth
  // pass, succeeds.
  std::atomic<int> calls{0};
  conn_->Answer([&](const natsio::Message&) -> base::Result<natsio::Message> {
    if (++calls <= 4) return natsio::ErrTimeout();
    return natsio::Message{};
  });
  // Shortened timings: 20 ms, then x1.6 while below 50 ms.
  auto d = Delivery({.first_delay = 20ms, .grow_below = 50ms});
  d->Start();
  EXPECT_TRUE(ReportOf(*d, 1).Is(natsio::ErrTimeout()));
  // This check cannot race with the success: the del record comes only after waits of 20, 32, 51.2
  // and 51.2 ms, about 154 ms in all.
  EXPECT_EQ(Journal(), Put(1)) << "only the put record while the daemon is unreachable";

  ASSERT_TRUE(WaitUntil([&] { return Journal() == Put(1) + Del(1); }));
  std::vector<std::string> waits;
  for (const std::string& t : log_->Texts(LogLevel::kError)) {
    // Each failed pass also logs the error of its call at the same level, so only the announced
    // waits are picked out. 32 ms is below 50 ms and grows to 51.2 ms, which no longer grows.
    if (t.starts_with("Will try again")) waits.push_back(t);
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"Will try again in '0.032000' seconds",
                                             "Will try again in '0.051200' seconds",
                                             "Will try again in '0.051200' seconds"}));
  EXPECT_EQ(log_->Texts(LogLevel::kNotice).size(), 4u) << "four passes";
}

// The hand-over holds one report. A reporter never blocks on it once the worker is stopped (or
// before it started): its report is not queued, the loss is logged, and it gets its error back.
TEST_F(ProcessingEndTest, ReportsWithoutAWorkerFailAtOnce) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> calls_of_1{0};
  conn_->Answer([&](const natsio::Message& req) -> base::Result<natsio::Message> {
    // The first request of process 1 is its direct send and the second comes from the worker's
    // pass. The counter moves only for process 1, because the comparison before it short-circuits.
    if (StateOf(req).Context.ProcessID[15] == 1 && ++calls_of_1 == 2) {
      // The worker's pass is stuck in a call.
      std::unique_lock lock(mu);
      // While the worker is held here it cannot empty the hand-over. Waiting on the flag means a
      // release that comes early is not missed.
      cv.wait(lock, [&] { return release; });
      // A timeout rather than a success keeps report 1 on the waiting list, so it is counted among
      // the dropped ones at shutdown.
      return natsio::ErrTimeout();
    }
    return natsio::ErrConnectionClosed();
  });
  const std::string lost3 = "ProcessingEnd " + ProcessingEndKey(Id(9), Context(3)) +
                            " failed (nats: connection closed) and cannot be retried: the "
                            "client is not started";

  auto d = Delivery({.first_delay = 100s});
  EXPECT_FALSE(d->running());
  EXPECT_TRUE(ReportOf(*d, 3).Is(natsio::ErrConnectionClosed()));
  EXPECT_TRUE(Logged(lost3)) << "before Start";

  d->Start();
  ASSERT_TRUE(ReportOf(*d, 1));
  d->ForceRetry();
  // The worker must be inside the stuck call before report 2 is made; otherwise it could take that
  // report and leave the hand-over free for report 4.
  ASSERT_TRUE(WaitUntil([&] { return calls_of_1 == 2; }));
  ASSERT_TRUE(ReportOf(*d, 2));  // fills the hand-over while the worker is busy
  // Runs on its own thread because this report is expected to block. Its request fails at once, so
  // the wait seen below is the one for the hand-over.
  auto blocked = std::async(std::launch::async, [&] { return ReportOf(*d, 4); });
  EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout)
      << "a reporter waits while the hand-over is full";

  // Stop waits for the worker, which stays stuck until release is set further down, so calling it
  // on the test thread would deadlock.
  auto stopping = std::async(std::launch::async, [&] { d->Stop(); });
  ASSERT_EQ(blocked.wait_for(10s), std::future_status::ready)
      << "Stop releases the waiting reporter before the worker has ended";
  EXPECT_TRUE(blocked.get().Is(natsio::ErrConnectionClosed()));
  EXPECT_TRUE(Logged("ProcessingEnd " + ProcessingEndKey(Id(9), Context(4)) +
                     " failed (nats: connection closed) and cannot be retried: the client is "
                     "not started"));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_EQ(stopping.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(d->running());
  // The two are report 1 on the waiting list and report 2 in the hand-over. Report 4 was never
  // queued and has its own log line.
  EXPECT_TRUE(
      Logged("Dropping 2 waiting ProcessingEnd(s) at shutdown; their journal records stay"));
  // The put record is written before the send, so even the lost reports 3 and 4 have one, and no
  // del follows because nothing succeeded.
  EXPECT_EQ(Journal(), Put(3) + Put(1) + Put(2) + Put(4));

  // After Stop, as before Start; a new Start takes reports again.
  log_ = std::make_shared<RecordingLogger>();
  d = Delivery({.first_delay = 100s});
  d->Start();
  d->Stop();
  EXPECT_TRUE(ReportOf(*d, 3).Is(natsio::ErrConnectionClosed()));
  EXPECT_TRUE(Logged(lost3)) << "after Stop";
  d->Start();
  EXPECT_TRUE(ReportOf(*d, 6).Is(natsio::ErrConnectionClosed()));
  // An empty responder brings back the default empty reply, so the forced pass succeeds.
  conn_->Answer({});
  d->ForceRetry();
  // The journal still holds the records of the first delivery, so only its end is compared.
  ASSERT_TRUE(WaitUntil([&] { return Journal().ends_with(Del(6)); }));
  // Report 6 failed at first but was queued, and that alone logs no error.
  EXPECT_EQ(log_->Texts(LogLevel::kError).size(), 1u) << "only the loss of 3";
}

}  // namespace
}  // namespace vesk
