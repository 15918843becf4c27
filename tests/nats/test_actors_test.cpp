// The orchestrator's test actors served for real: the consumer's outcomes on a nats-server,
// with the stand-in daemon as the caller of Process and as the envelope storage.

#include "tamsel/test_actors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakebus/daemon/daemon.h"
#include "tests/nats/nats_server.h"
#include "tests/process_request.h"
#include "vesk/actor_serving.h"
#include "vesk/actor_test_host.h"
#include "vesk/envelope_test_fragments.h"
#include "vesk/logger/recording_logger.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using vesk::testing::OneEventFragments;
using vesk::testing::TestActorOptions;
using vesk::testing::TestId;
using State = vesk::api::ActorProcessingState_Status;

// What the caller of Process saw of one request. A request that ends in an ERROR state still has
// an empty `stream_error`, because the failure travels as a state.
struct Outcome {
  std::vector<vesk::api::ActorProcessingState> states;
  std::string stream_error;  // empty after the stream's normal end
};

// Runs the daemon and the actors over separate connections to one server. `host_` hands the actors
// their session, so SetUp has to finish before Serve is called.
class TestActorsTest : public testutils::NatsServerFixture {
 protected:
  void SetUp() override {
    NatsServerFixture::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function, so without this check the
    // setup would go on without a working server.
    if (HasFatalFailure()) return;
    daemon_conn_ = Connect();
    conn_ = Connect();
    ASSERT_TRUE(daemon_conn_ && conn_);
    vesk::api::RpcTiming timing;
    timing.heartbeat_period = 50ms;
    auto d = fakebus::Daemon::Start(daemon_conn_, {.timing = timing});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    daemon_ = std::move(*d);

    auto session = std::make_shared<vesk::ClientSession>();
    session->generation = 1;
    session->conn = conn_;
    auto bus = std::make_shared<vesk::api::Client>(std::make_shared<vesk::api::NatsConn>(conn_));
    bus->SetTimeout(5s);
    session->bus = bus;
    session->authenticated = true;
    host_->SetSession(session);
  }
  // Goes in the reverse order of the setup: the services end while the daemon is still there to
  // hear from them, then the daemon stops, then the base class cleans up. `daemon_` is null if
  // SetUp failed early.
  void TearDown() override {
    running_.clear();
    if (daemon_) daemon_->Stop();
    NatsServerFixture::TearDown();
  }

  // An actor with `settings`, its service given by `consumer` and started.
  std::shared_ptr<vesk::Actor> Serve(Consumer& consumer, uint8_t id, config::ConfigMap settings) {
    vesk::ActorOptions o = TestActorOptions(TestId(id), "a" + std::to_string(id));
    o.Service.Type = "tamsel.consumer";
    o.Service.Settings = std::move(settings);
    std::shared_ptr<vesk::Actor> actor = vesk::Actor::Make(host_, o);
    std::shared_ptr<vesk::ActorService> svc = consumer.Service(*actor);
    auto running = vesk::StartupService(actor, svc);
    EXPECT_TRUE(running.ok()) << running.error().Text();
    // Kept in the fixture because the handle would otherwise be destroyed on return. A failed
    // start is recorded without stopping the test, and the actor is returned all the same.
    if (running.ok()) running_.push_back(std::move(*running));
    return actor;
  }

  // Sends one request as the daemon and blocks until its stream ends or 10 s pass, collecting the
  // states in order of arrival.
  Outcome Process(const vesk::api::UUID& actor, const vesk::api::ActorProcessRequest& req) {
    Outcome out;
    std::mutex mu;
    base::Error err = daemon_->Process(actor.String(), req,
                                       [&](vesk::api::ActorProcessingState s) {
                                         // The callback may run on another thread than the caller,
                                         // so the states are appended under the lock.
                                         std::lock_guard lock(mu);
                                         out.states.push_back(std::move(s));
                                       },
                                       {.timeout = 10s, .heartbeat_period = 50ms});
    if (err) out.stream_error = err.Text();
    return out;
  }

  // Members are destroyed from the last to the first, so the running services go before the
  // daemon, and the daemon before both connections.
  std::shared_ptr<natsio::Connection> daemon_conn_;
  std::shared_ptr<natsio::Connection> conn_;
  std::unique_ptr<fakebus::Daemon> daemon_;
  std::shared_ptr<vesk::testing::TestHost> host_ = std::make_shared<vesk::testing::TestHost>();
  std::vector<std::unique_ptr<vesk::RunningService>> running_;
};

// One consumer serves three actors whose settings differ; the last one handed to Service has
// no "autosuccess", so each request's outcome shows whose setting was read.
TEST_F(TestActorsTest, ConsumerOutcomes) {
  auto log = std::make_shared<vesk::logger::RecordingLogger>();
  auto consumer = std::make_shared<Consumer>(log);
  const vesk::api::UUID on = Serve(*consumer, 1, {{"autosuccess", 1}})->ID;
  const vesk::api::UUID bad = Serve(*consumer, 2, {{"autosuccess", "yes"}})->ID;
  const vesk::api::UUID off = Serve(*consumer, 3, {})->ID;
  // Makes sure the trap is set: if the consumer read its settings from this last actor, the
  // "autosuccess 1" case would come out detached, with no state at all.
  ASSERT_EQ(consumer->Actor()->ID, off);
  // One ActorReady per actor. A request sent earlier could find no subscriber and be lost.
  ASSERT_TRUE(daemon_->calls().WaitForCount(fakebus::Route::kActorReady, 3, 10s));

  // Input fragments: a whole envelope in one, or the first of two whose second never comes.
  const vesk::api::Envelope whole = testutils::WholeEnvelope(50, {"a", "b"});
  // Only the first half is ever sent, so the consumer has to ask the storage for the second.
  const std::vector<vesk::api::Envelope> halves =
      OneEventFragments(TestId(60), TestId(61), "t", {{"a"}, {"b"}});
  // Retrieval for `off` gives no fragment and no end of stream, so the consumer runs into its own
  // "Timeout" instead of learning that nothing more will come.
  fakebus::StreamScript silent;
  silent.no_end = true;
  daemon_->SetRetrieve(off.String(), silent);

  // An empty `states` means the request was detached and its stream ended without a report. `kept`
  // is independent of success: the non-integer setting ends in ERROR, yet its envelope is kept.
  const struct {
    std::string what;
    vesk::api::UUID actor;
    std::string input;
    vesk::api::Envelope first;
    std::vector<State> states;
    std::vector<std::string> messages;  // of the last state
    std::string error_line;             // the consumer's error line, if any
    bool kept;
  } cases[] = {
      {"autosuccess 1", on, "default", whole, {State::SUCCESS}, {}, "", true},
      {"autosuccess absent: detached", off, "default", whole, {}, {}, "", true},
      {"autosuccess not an integer",
       bad,
       "default",
       whole,
       {State::ERROR},
       {"Invalid configuration value 'yes'. Expected an integer"},
       "",
       true},
      {"another input",
       on,
       "other",
       whole,
       {State::ERROR},
       {"No such input"},
       "Error in ReadEnvelope: No such input",
       false},
      {"fragments stop",
       off,
       "default",
       halves[0],
       {State::ERROR},
       {"Timeout"},
       "Error receiving envelope: Timeout",
       false},
  };
  // Running total over the cases, as the consumer is never emptied: 1, 2, 3 after the first three,
  // then still 3 after the two that fail to read an envelope.
  size_t kept = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t errors_before = log->Texts(vesk::LogLevel::kError).size();
    Outcome out = Process(c.actor, testutils::ProcessRequest(c.input, c.first));
    EXPECT_EQ(out.stream_error, "");
    // Fatal, because the loop below indexes both lists by the same position.
    ASSERT_EQ(out.states.size(), c.states.size());
    for (size_t i = 0; i < c.states.size(); ++i) EXPECT_EQ(out.states[i].Status, c.states[i]);
    // The detached case has no states, and back() on an empty vector is undefined.
    if (!out.states.empty()) {
      std::vector<std::string> texts;
      for (const vesk::api::LogMessage& m : out.states.back().Messages) texts.push_back(m.Text);
      EXPECT_EQ(texts, c.messages);
    }

    std::vector<std::string> errors = log->Texts(vesk::LogLevel::kError);
    // The logger gathers lines over all cases, so the earlier ones are cut off. In the last case
    // one line was there before and two are there now, which leaves just the timeout line.
    errors.erase(errors.begin(), errors.begin() + errors_before);
    EXPECT_EQ(errors, c.error_line.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{c.error_line});

    if (c.kept) ++kept;
    std::vector<vesk::api::Envelope> envelopes = consumer->Envelopes();
    ASSERT_EQ(envelopes.size(), kept);
    if (c.kept) {
      EXPECT_EQ(envelopes.back(), c.first);
    }
  }
  // A detached request reports no end of its own.
  EXPECT_TRUE(host_->Ends().empty());
}

// The wait for envelopes sees one kept by another thread, and gives up when none comes.
TEST_F(TestActorsTest, WaitForEnvelopes) {
  auto consumer = std::make_shared<Consumer>(std::make_shared<vesk::logger::RecordingLogger>());
  const vesk::api::UUID id = Serve(*consumer, 1, {{"autosuccess", 1}})->ID;
  ASSERT_TRUE(daemon_->calls().WaitForCount(fakebus::Route::kActorReady, 1, 10s));
  // Nothing has been sent yet, so this must run before the caller thread starts.
  EXPECT_FALSE(consumer->WaitForEnvelopes(1, 10ms));

  const vesk::api::ActorProcessRequest req =
      testutils::ProcessRequest("default", testutils::WholeEnvelope(50, {"a"}));
  // Process blocks, so it gets its own thread. The jthread joins when it is destroyed, and being
  // declared last it does so before the request and id it refers to are gone.
  std::jthread caller([&] { Process(id, req); });
  // Longer than the 10 s limit inside Process, so a request that fails has ended before this wait
  // gives up.
  EXPECT_TRUE(consumer->WaitForEnvelopes(1, 20s));
  EXPECT_EQ(consumer->Envelopes().size(), 1u);
}

}  // namespace
}  // namespace tamsel
