// Actor serving on a real nats-server, with the stand-in daemon as the caller of Process, the
// sentinel, the envelope storage and the broker: what each outcome of a processing function
// streams, which capabilities of a service are used, readiness and leaving, the survey, the
// worker pool's refusals, an input read through the retrieval stream and an output sent while
// the broker is too busy.

#include "vesk/actor_serving.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakebus/daemon/daemon.h"
#include "tests/nats/nats_server.h"
#include "vesk/actor_test_host.h"
#include "vesk/api/rpc_schema.h"
#include "vesk/envelope_retrieval.h"
#include "vesk/envelope_test_fragments.h"
#include "vesk/tools/envelope_validator.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using fakebus::Route;
using testing::OneEventFragments;
using testing::TestActorOptions;
using testing::TestHost;
using testing::TestId;
using State = api::ActorProcessingState_Status;

// A service with the capabilities its flags give; Process runs `handler`.
class TestService : public ActorService, public StartupShutdown, public ActorProcessService {
 public:
  // Without a handler, Process succeeds at once, which is enough for tests that only look at
  // start-up and shutdown.
  explicit TestService(std::function<base::Error(ActorProcessingContext&)> handler = nullptr)
      : handler_(std::move(handler)) {}
  base::Error Startup() override {
    ++startups;
    // No error unless a test sets one before it starts the service.
    return startup_error;
  }
  base::Error Shutdown() override {
    ++shutdowns;
    // Returned on purpose on every call: the tests expect the running service's Shutdown to report
    // no error, which shows that this one is not passed on.
    return base::Error::New("ignored");
  }
  base::Error Process(ActorProcessingContext& c) override {
    return handler_ ? handler_(c) : base::Error();
  }

  std::atomic<int> startups{0};
  std::atomic<int> shutdowns{0};
  base::Error startup_error;

 private:
  std::function<base::Error(ActorProcessingContext&)> handler_;
};

// Has no Process, so StartupService must run its Startup but subscribe to nothing.
class StartStopOnly : public ActorService, public StartupShutdown {
 public:
  base::Error Startup() override {
    ++startups;
    return {};
  }
  base::Error Shutdown() override {
    ++shutdowns;
    return {};
  }
  std::atomic<int> startups{0};
  std::atomic<int> shutdowns{0};
};

// The counterpart of StartStopOnly: it is subscribed although it has neither Startup nor Shutdown.
class ProcessOnly : public ActorService, public ActorProcessService {
 public:
  base::Error Process(ActorProcessingContext&) override { return {}; }
};

// A bus connection whose publications on the leaving subject fail.
class LeavingFails final : public api::NatsConn {
 public:
  using NatsConn::NatsConn;
  base::Error Publish(std::string_view subject, std::span<const uint8_t> data) override {
    // Only the leaving message fails. Everything else goes through, so the actor can subscribe and
    // report itself ready as usual.
    if (subject.find("actorleaving") != std::string_view::npos) {
      return base::Error::New("publication refused");
    }
    return NatsConn::Publish(subject, data);
  }
};

// What the daemon's side saw of one Process call. States and error are independent: a stream may
// end normally without a single state.
struct Outcome {
  std::vector<api::ActorProcessingState> states;
  base::Error err;  // the stream's error, none after its normal end
};

class ActorServingTest : public testutils::NatsServerFixture {
 protected:
  void SetUp() override {
    NatsServerFixture::SetUp();
    if (HasFatalFailure()) return;
    // The daemon and the actor use separate connections, so the messages between them really cross
    // the server.
    daemon_conn_ = Connect();
    conn_ = Connect();
    ASSERT_TRUE(daemon_conn_ && conn_);
    api::RpcTiming timing;
    // Short, and equal to the period that Process passes with each request.
    timing.heartbeat_period = 50ms;
    auto d = fakebus::Daemon::Start(daemon_conn_, {.timing = timing});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    daemon_ = std::move(*d);
    // The session is in place before the actor is made and subscribed; a host without one makes
    // the subscription fail, as the capabilities test shows.
    host_->SetSession(Session(std::make_shared<api::NatsConn>(conn_)));
    actor_ = Actor::Make(host_, TestActorOptions(TestId(1), "a1"));
  }
  void TearDown() override {
    // Stopped while the base fixture is still up; null when SetUp ended early.
    if (daemon_) daemon_->Stop();
    NatsServerFixture::TearDown();
  }

  // The bus connection is a parameter so that a test can wrap it, as LeavingFails does, while
  // `conn` stays the plain connection underneath.
  std::shared_ptr<const ClientSession> Session(std::shared_ptr<api::BusConn> bus_conn) {
    auto s = std::make_shared<ClientSession>();
    s->generation = 1;
    s->conn = conn_;
    auto bus = std::make_shared<api::Client>(std::move(bus_conn));
    // Bounds the actor's own calls to the daemon, so a lost answer costs a test 2 s at most per
    // call.
    bus->SetTimeout(2s);
    s->bus = bus;
    s->authenticated = true;
    return s;
  }

  // Gives the same context on every call, which lets the tests compare a received context with a
  // fresh `*Request().Context`.
  api::ActorProcessRequest Request() const {
    api::ActorProcessRequest req;
    req.Context = api::ProcessingContext{TestId(7), "node-3"};
    return req;
  }

  // Acts as the daemon calling the actor and blocks until the stream has ended, so the caller can
  // read the result without the lock.
  Outcome Process(const api::ActorProcessRequest& req) {
    Outcome out;
    std::mutex mu;
    out.err = daemon_->Process(actor_->ID.String(), req,
                               [&](api::ActorProcessingState s) {
                                 // Guards the list in case states are delivered on a thread other
                                 // than the one waiting in Process.
                                 std::lock_guard lock(mu);
                                 out.states.push_back(std::move(s));
                               },
                               {.timeout = 5s, .heartbeat_period = 50ms});
    return out;
  }

  // Waits until the daemon has seen `n` ActorReady in all: the subscription published it after
  // subscribing, so the server knows the subscription by then.
  void WaitReady(size_t n) {
    ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kActorReady, n, 5s));
  }

  std::vector<std::string> ActorErrors() const {
    std::vector<std::string> out;
    for (const std::string& t : host_->log->Texts(LogLevel::kError)) {
      // `rfind` from position 0 tests for a prefix. Lines the host's log holds without the actor's
      // prefix, such as "Error sending envelope: ...", are left out.
      if (t.rfind("[actor/a1] ", 0) == 0) out.push_back(t);
    }
    return out;
  }

  std::shared_ptr<natsio::Connection> daemon_conn_;
  std::shared_ptr<natsio::Connection> conn_;
  std::unique_ptr<fakebus::Daemon> daemon_;
  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>();
  std::shared_ptr<Actor> actor_;
};

// Keeps only the texts, in order, so that the expected messages can be written as plain strings.
std::vector<std::string> Texts(const api::ActorProcessingState& s) {
  std::vector<std::string> out;
  for (const api::LogMessage& m : s.Messages) out.push_back(m.Text);
  return out;
}

TEST_F(ActorServingTest, OutcomesOfTheProcessingFunction) {
  // Declared before the table because the "detached" row's function captures it by reference.
  std::shared_ptr<ActorProcessingContext> held;  // a detached context, ended later
  const struct {
    std::string what;
    std::function<base::Error(ActorProcessingContext&)> handler;
    // Every state of the stream, in order. Empty means that the stream ended without one, as for a
    // detached context or a stream error.
    std::vector<State> states;
    std::vector<std::string> messages;  // of the last state
    // Empty for a normal end. An RPC error and an exception end the stream with an error and no
    // state, whereas an ordinary error becomes an ERROR state with its text as the message.
    std::string stream_error;
    // Compared as a prefix, because the "done, then an error" line goes on with the state that was
    // sent, which the table does not spell out.
    std::string actor_error;  // the start of the actor's error line, if any
  } cases[] = {
      {"nothing called",
       [](ActorProcessingContext&) { return base::Error(); },
       {State::SUCCESS},
       {},
       "",
       ""},
      {"detached",
       [&](ActorProcessingContext& c) {
         // After Detach, returning no longer ends the processing: the request's stream closes
         // without a state and the context must be ended later.
         c.Detach();
         // Shared ownership keeps the context alive after the request, until the end of the test
         // calls Done on it.
         held = c.shared_from_this();
         return base::Error();
       },
       {},
       {},
       "",
       ""},
      {"done, then an error",
       [](ActorProcessingContext& c) {
         // Done settles the outcome as SUCCESS; the error returned after it cannot change that and
         // is only logged.
         c.Done();
         return base::Error::New("late");
       },
       {State::SUCCESS},
       {},
       "",
       "[actor/a1] the handler returned an error after calling Error() or Done(), which is a "
       "forbidden behavior. Please check the handler implementation. The state that was sent "
       "is: "},
      {"detached, then an error",
       [](ActorProcessingContext& c) {
         c.Detach();
         return base::Error::New("late");
       },
       {},
       {},
       "",
       "[actor/a1] the handler returned an error after calling Detached(), which is a forbidden "
       "behavior. Please check the handler implementation. The returned error is 'late'"},
      {"an ordinary error",
       [](ActorProcessingContext&) { return base::Error::New("bad input"); },
       {State::ERROR},
       {"bad input"},
       "",
       ""},
      {"an RPC error",
       [](ActorProcessingContext&) {
         return api::RpcError({.Type = api::nrpc::Error_Type::CLIENT, .Message = "refused"});
       },
       {},
       {},
       "CLIENT error: refused",
       ""},
      {"a fault",
       [](ActorProcessingContext&) -> base::Error { throw std::runtime_error("kaput"); },
       {},
       {},
       "SERVER error: kaput",
       ""},
      {"leaving, then done",
       [](ActorProcessingContext& c) {
         // Called before Done, so that the final SUCCESS state carries the leaving flag checked
         // below.
         c.ActorLeaving();
         c.Done();
         return base::Error();
       },
       {State::SUCCESS},
       {},
       "",
       ""},
  };
  // The daemon's call count runs on through the whole test, and each row's new subscription adds
  // one ActorReady, so the number to wait for grows by one per row.
  size_t ready = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto svc = std::make_shared<TestService>(c.handler);
    auto running = StartupService(actor_, svc);
    ASSERT_TRUE(running.ok()) << running.error().Text();
    WaitReady(++ready);
    // The log is shared by all rows, so a row is judged by how many lines it adds.
    const size_t errors_before = ActorErrors().size();

    Outcome out = Process(Request());
    EXPECT_EQ(out.err ? out.err.Text() : "", c.stream_error);
    // Fatal because the loop below indexes both lists with the same i.
    ASSERT_EQ(out.states.size(), c.states.size());
    for (size_t i = 0; i < c.states.size(); ++i) {
      EXPECT_EQ(out.states[i].Status, c.states[i]);
      EXPECT_EQ(out.states[i].Context, *Request().Context);
    }
    if (!out.states.empty()) {
      EXPECT_EQ(Texts(out.states.back()), c.messages);
      // Tied to the row's name: renaming "leaving, then done" in the table without changing it
      // here breaks the check.
      EXPECT_EQ(out.states.back().ActorLeaving, c.what == "leaving, then done");
    }
    std::vector<std::string> errors = ActorErrors();
    if (c.actor_error.empty()) {
      EXPECT_EQ(errors.size(), errors_before);
    } else {
      // Exactly one new line, so an error that is logged twice fails as well.
      ASSERT_EQ(errors.size(), errors_before + 1);
      EXPECT_EQ(errors.back().substr(0, c.actor_error.size()), c.actor_error);
    }
    // Ends this row's subscription before the next starts. Subscriptions of one actor share its
    // requests, so one left open could answer the next row with the old function.
    EXPECT_FALSE((*running)->Shutdown());
  }

  // The detached context ends after its request, from another thread, through the delivery.
  ASSERT_TRUE(held);
  // The stream of that request is long closed, so this end has to reach the daemon through the
  // host.
  std::thread([&] { held->Done(); }).join();
  ASSERT_TRUE(host_->WaitEnds(1, 5s));
  std::vector<testing::ReportedEnd> ends = host_->Ends();
  // Only the detached row ends this way. The other rows answered on their streams and must not
  // have reported a second end.
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].actor, TestId(1));
  EXPECT_EQ(ends[0].ctx, *Request().Context);
  EXPECT_EQ(ends[0].status, State::SUCCESS);
  EXPECT_TRUE(ends[0].messages.empty());
}

TEST_F(ActorServingTest, CapabilitiesDecideWhatIsCalled) {
  // The daemon's own subscriptions count too, so the checks use the difference from this figure.
  const int subs_before = *server().Subscriptions();

  auto start_stop = std::make_shared<StartStopOnly>();
  auto running = StartupService(actor_, start_stop);
  ASSERT_TRUE(running.ok());
  EXPECT_EQ(start_stop->startups.load(), 1);
  EXPECT_FALSE((*running)->subscribed());
  EXPECT_FALSE((*running)->Shutdown());
  EXPECT_FALSE((*running)->Shutdown());
  EXPECT_EQ(start_stop->shutdowns.load(), 1) << "a second Shutdown does nothing";
  // A service without Process never reports itself ready, since there is nothing to send to it.
  EXPECT_EQ(daemon_->calls().Count(Route::kActorReady), 0u);

  auto process_only = std::make_shared<ProcessOnly>();
  running = StartupService(actor_, process_only);
  ASSERT_TRUE(running.ok());
  EXPECT_TRUE((*running)->subscribed());
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kActorReady, 1, 5s));
  EXPECT_EQ(daemon_->calls().Of(Route::kActorReady)[0].param, TestId(1).String());
  // Serving an actor takes two subscriptions on the server; after Shutdown the count must be back
  // at the starting value.
  EXPECT_EQ(server().WaitSubscriptions(subs_before + 2), subs_before + 2);
  EXPECT_EQ(Process(Request()).states.size(), 1u);
  EXPECT_FALSE((*running)->Shutdown());
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kActorLeaving, 1, 5s));
  EXPECT_EQ(server().WaitSubscriptions(subs_before), subs_before);

  // A failing Startup starts nothing; a failing subscription shuts the service down again.
  auto both = std::make_shared<TestService>();
  both->startup_error = base::Error::New("no start");
  running = StartupService(actor_, both);
  ASSERT_FALSE(running.ok());
  EXPECT_EQ(running.error().Text(), "no start");
  // A Startup that failed is not paired with a Shutdown.
  EXPECT_EQ(both->shutdowns.load(), 0);

  both = std::make_shared<TestService>();
  // Without a session the subscription cannot be made. Startup has already run by then, so
  // Shutdown must run once to undo it.
  host_->SetSession(nullptr);
  running = StartupService(actor_, both);
  ASSERT_FALSE(running.ok());
  EXPECT_TRUE(running.error().Is(natsio::ErrConnectionClosed()));
  EXPECT_EQ(both->startups.load(), 1);
  EXPECT_EQ(both->shutdowns.load(), 1);
  // Still the single one from the ProcessOnly service; neither failed start reported readiness.
  EXPECT_EQ(daemon_->calls().Count(Route::kActorReady), 1u);
}

TEST_F(ActorServingTest, SurveyAsksForReadinessAgain) {
  auto sub = Subscription::Subscribe(actor_, [](ActorProcessingContext&) { return base::Error(); });
  ASSERT_TRUE(sub.ok()) << sub.error().Text();
  // The subscription's own ActorReady has to be in before the surveys go out, so that the second
  // one can only be an answer to a survey.
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kActorReady, 1, 5s));
  ASSERT_FALSE(daemon_->PublishSurvey(false));
  ASSERT_FALSE(daemon_->PublishSurvey(true));
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kActorReady, 2, 5s));
  // The survey without online status came first and answered nothing: no third one follows.
  EXPECT_FALSE(daemon_->calls().WaitForCount(Route::kActorReady, 3, 300ms));
  EXPECT_FALSE((*sub)->Unsubscribe());
  EXPECT_FALSE((*sub)->Unsubscribe()) << "a second call does nothing";
  EXPECT_TRUE(daemon_->calls().WaitForCount(Route::kActorLeaving, 1, 5s));
  // Showing that no second call comes takes the full 300 ms.
  EXPECT_FALSE(daemon_->calls().WaitForCount(Route::kActorLeaving, 2, 300ms));
}

TEST_F(ActorServingTest, LeavingThatFailsStillUnsubscribes) {
  const int subs_before = *server().Subscriptions();
  // Replaced before subscribing, so that the subscription publishes through the failing
  // connection.
  host_->SetSession(Session(std::make_shared<LeavingFails>(conn_)));
  auto sub = Subscription::Subscribe(actor_, [](ActorProcessingContext&) { return base::Error(); });
  ASSERT_TRUE(sub.ok()) << sub.error().Text();
  // Waits until the server knows both subscriptions; otherwise the return to `subs_before` below
  // could pass without anything having been removed.
  EXPECT_EQ(server().WaitSubscriptions(subs_before + 2), subs_before + 2);

  // The failed leaving message is logged but not returned, and the subscriptions still go away.
  EXPECT_FALSE((*sub)->Unsubscribe());
  EXPECT_EQ(host_->log->Texts(LogLevel::kError),
            std::vector<std::string>{"Error calling 'ActorLeaving': publication refused"});
  EXPECT_EQ(host_->log->Texts(LogLevel::kNotice), std::vector<std::string>{"ActorLeaving called"});
  EXPECT_EQ(server().WaitSubscriptions(subs_before), subs_before);
  EXPECT_EQ(daemon_->calls().Count(Route::kActorLeaving), 0u);
}

TEST_F(ActorServingTest, ABusyWorkerRefusesTheNextRequests) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> runs{0};
  auto sub = Subscription::Subscribe(actor_, [&](ActorProcessingContext&) {
    // Only the first run blocks. It must also be the only one to set the promise, because a second
    // `set_value` would throw.
    if (runs++ == 0) {
      entered.set_value();
      released.wait();
    }
    return base::Error();
  });
  ASSERT_TRUE(sub.ok()) << sub.error().Text();
  WaitReady(1);

  auto first = std::async(std::launch::async, [&] { return Process(Request()); });
  // The only worker is known to be occupied from here on, so neither of the next two requests can
  // be served.
  entered.get_future().wait();
  using Clock = std::chrono::steady_clock;
  struct Refusal {
    std::string text;
    Clock::duration took;
  };
  // Times the whole call as the daemon sees it; the time tells waiting for the worker from being
  // turned away at once.
  auto refused = [&] {
    const Clock::time_point start = Clock::now();
    Outcome out = Process(Request());
    return Refusal{out.err ? out.err.Text() : "", Clock::now() - start};
  };
  // The pool has one worker and room for one waiting request. Of these two, one takes that place
  // until its wait runs out and the other is refused. Which is which depends on scheduling, hence
  // the swap below.
  auto second = std::async(std::launch::async, refused);
  std::this_thread::sleep_for(200ms);  // lets the scheduler take the second one (not required)
  auto third = std::async(std::launch::async, refused);
  Refusal r2 = second.get();
  Refusal r3 = third.get();
  // Only after both refusals are in: a worker freed earlier could have served the waiting request.
  release.set_value();
  Outcome done = first.get();
  EXPECT_FALSE(done.err);
  ASSERT_EQ(done.states.size(), 1u);

  // One waited for the worker about a second, the other found no room at once.
  if (r2.text != "SERVERTOOBUSY error: No worker available") std::swap(r2, r3);
  EXPECT_EQ(r2.text, "SERVERTOOBUSY error: No worker available");
  EXPECT_EQ(r3.text, "SERVERTOOBUSY error: too many pending requests");
  // The wait is about one second; 900 ms leaves some room for timer inaccuracy.
  EXPECT_GE(r2.took, 900ms);
  EXPECT_LT(r3.took, r2.took);
  // A refused request never reaches the processing function.
  EXPECT_EQ(runs.load(), 1);
  EXPECT_FALSE((*sub)->Unsubscribe());
}

TEST_F(ActorServingTest, InputThroughRetrievalAndOutputPastABusyBroker) {
  const api::UUID env_id = TestId(60);
  const api::UUID event_id = TestId(61);
  std::vector<api::Envelope> input =
      OneEventFragments(env_id, event_id, "in.t", {{"a"}, {"b", "c"}, {"d"}});
  fakebus::StreamScript script;
  // Starts at 1 because fragment 0 travels in the request itself; the storage supplies only the
  // rest.
  for (size_t i = 1; i < input.size(); ++i) {
    api::EnvelopeFragmentAndPosition r;
    r.Fragment = input[i];
    script.items.push_back(r);
  }
  daemon_->SetRetrieve(TestId(1).String(), script);
  // The first two output calls are refused as too busy and the third is accepted, so the sender
  // has to repeat its first fragment twice.
  daemon_->Script(Route::kOutput, {.error = fakebus::Busy()}, 2);

  // Has the same ID as `actor_`, so the fixture's Process, which addresses `actor_`, reaches this
  // one.
  auto actor = Actor::Make(host_, TestActorOptions(TestId(1), "a1", api::Actor_Kind::EMITTER));
  // Written by the processing function and read only after Process has returned.
  api::UUID out_id;
  auto sub = Subscription::Subscribe(actor, [&](ActorProcessingContext& c) -> base::Error {
    // Blocks for at most 10 s, until the retrieval has delivered the fragments that the request
    // did not bring.
    base::Result<api::Envelope> in = c.CompleteEnvelope("in", 10s);
    if (!in.ok()) return in.error();
    std::unique_ptr<EnvelopeSender> out = c.OpenOutput("out", {"out.t"});
    out_id = out->GetID();
    for (const api::Event& e : in->Events) {
      for (const api::Item& item : e.Items) {
        if (base::Error err = out->AddItems("out.t", {std::string(item.view()) + "!"})) return err;
        // Flushing after every item puts each in a fragment of its own: a, b, c and d give four,
        // where batching would give fewer. Flush returns nothing, so a failure shows only through
        // Err.
        out->Flush();
        if (base::Error err = out->Err()) return err;
      }
    }
    // Two separate ends: Close sends the envelope's final fragment, and CloseOutput then sends a
    // request that closes the output and carries no envelope.
    if (base::Error err = out->Close()) return err;
    return c.CloseOutput("out");
  });
  ASSERT_TRUE(sub.ok()) << sub.error().Text();
  WaitReady(1);

  api::ActorProcessRequest req = Request();
  api::EnvelopePosition pos;
  pos.EnvelopeID = env_id;
  // The request's envelope is the first fragment, and the position says so, which tells the
  // retrieval where to go on.
  pos.Start = true;
  req.Inputs.push_back({.Name = "in", .Envelope = input[0], .Position = pos});
  Outcome out = Process(req);
  ASSERT_FALSE(out.err) << out.err.Text();
  ASSERT_EQ(out.states.size(), 1u);
  EXPECT_EQ(out.states[0].Status, State::SUCCESS) << ::testing::PrintToString(Texts(out.states[0]));

  // The retrieval asked for the rest of the input as the actor.
  std::vector<fakebus::Call> retrievals = daemon_->calls().Of(Route::kRetrieve);
  ASSERT_EQ(retrievals.size(), 1u);
  EXPECT_EQ(retrievals[0].kind, "actor");
  EXPECT_EQ(retrievals[0].param, TestId(1).String());

  // Four item fragments and the final one, the first sent three times; then the close.
  std::vector<fakebus::Call> outputs = daemon_->calls().Of(Route::kOutput);
  // Two refused attempts, five fragments (a, b, c, d and the final one) and one close: 8 calls.
  ASSERT_EQ(outputs.size(), 2u + 5u + 1u);
  tools::EnvelopeValidator validator;
  std::vector<std::string> items;
  // Skips the two refused attempts, which would look like duplicates to the validator, and leaves
  // out the close at the end: indices 2 to 6.
  for (size_t i = 2; i + 1 < outputs.size(); ++i) {
    base::Result<api::OutputRequest> r = outputs[i].Decode<api::OutputRequest>();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Output, "out");
    EXPECT_EQ(r->Context, *req.Context);
    ASSERT_TRUE(r->Envelope);
    EXPECT_EQ(r->Envelope->ID, out_id);
    for (const api::Event& e : r->Envelope->Events) {
      for (const api::Item& item : e.Items) items.emplace_back(item.view());
    }
    // Fed in order of arrival; a fragment that does not follow the ones before it would give an
    // error here.
    EXPECT_FALSE(validator.Add(*r->Envelope));
  }
  // Call 2 is the attempt that got through; the earlier two must match it byte for byte.
  EXPECT_EQ(outputs[0].payload, outputs[2].payload) << "the busy attempts repeat the request";
  EXPECT_TRUE(validator.Complete());
  EXPECT_TRUE(validator.Valid());
  EXPECT_EQ(items, (std::vector<std::string>{"a!", "b!", "c!", "d!"}));
  base::Result<api::OutputRequest> close = outputs.back().Decode<api::OutputRequest>();
  ASSERT_TRUE(close.ok());
  EXPECT_TRUE(close->Close);
  EXPECT_FALSE(close->Envelope);
  EXPECT_FALSE((*sub)->Unsubscribe());
}

// The retrieval over the real stream: cancelling the receiver ends the stream (which the daemon
// still holds open) and records its cancellation error.
TEST_F(ActorServingTest, CancellingARetrievalEndsTheStream) {
  std::vector<api::Envelope> input =
      OneEventFragments(TestId(60), TestId(61), "t", {{"a"}, {"b"}, {"c"}});
  fakebus::StreamScript script;
  api::EnvelopeFragmentAndPosition second;
  second.Fragment = input[1];
  script.items.push_back(second);
  // The daemon sends one fragment and then holds the stream open, so the receiver can finish only
  // by being cancelled.
  script.no_end = true;
  daemon_->SetRetrieve("reader", script);

  api::EnvelopePosition pos;
  pos.EnvelopeID = TestId(60);
  pos.Start = true;
  std::shared_ptr<EnvelopeReceiver> receiver = RetrieveEnvelopeFrom(
      base::CancelToken(), input[0], pos,
      StorageRetrieveCall(*host_->Session()->bus->EnvelopeStorage, "actor", "reader"), host_->log);
  // Makes sure that the call has reached the daemon, so that Cancel meets a running stream and not
  // one still to be opened.
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kRetrieve, 1, 5s));
  EXPECT_EQ(daemon_->calls().Of(Route::kRetrieve)[0].Decode<api::EnvelopePosition>().value(), pos);
  EXPECT_EQ(receiver->GetStatus(), EnvelopeReceiver::Status::RECEIVING);
  receiver->Cancel();
  // Cancel only asks for the end; the status and the error are read once the receiver has
  // completed.
  ASSERT_TRUE(receiver->WaitCompletion(10s));
  EXPECT_EQ(receiver->GetStatus(), EnvelopeReceiver::Status::ERROR);
  EXPECT_EQ(receiver->LastError().Text(), "Call canceled");
}

// A daemon that stays too busy holds an output only until the actor leaves: Unsubscribe tells
// the waits to give up, so it never waits for them without bound.
TEST_F(ActorServingTest, LeavingEndsTheWaitForABusyBroker) {
  // The count of -1 keeps the refusal in force for every attempt, until ClearScripts at the end of
  // the test.
  daemon_->Script(Route::kOutput, {.error = fakebus::Busy()}, -1);
  auto sub = Subscription::Subscribe(actor_, [](ActorProcessingContext& c) {
    api::Envelope env;
    env.ID = TestId(60);
    // Never gets through while the script is in force, so the function stays in its retries until
    // the actor leaves.
    return c.ForwardEnvelope("out", env);
  });
  ASSERT_TRUE(sub.ok()) << sub.error().Text();
  WaitReady(1);

  auto processing = std::async(std::launch::async, [&] { return Process(Request()); });
  // A third attempt shows that the sender is repeating the call, so Unsubscribe really interrupts
  // a wait.
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kOutput, 3, 10s));
  // Called while the request is still running on the other thread; the processing function has to
  // give up for this to return.
  EXPECT_FALSE((*sub)->Unsubscribe());
  Outcome out = processing.get();
  ASSERT_FALSE(out.err) << out.err.Text();
  ASSERT_EQ(out.states.size(), 1u);
  // The interrupted wait comes back as an ordinary error of the function, so the daemon still gets
  // a final state instead of a broken stream.
  EXPECT_EQ(out.states[0].Status, State::ERROR);
  EXPECT_EQ(Texts(out.states[0]), std::vector<std::string>{"context canceled"});
  std::vector<std::string> errors = host_->log->Texts(LogLevel::kError);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "Error sending envelope: context canceled");
  daemon_->ClearScripts();
}

// Two subscriptions of the same actor on two connections form one queue group: every request
// is served once, not once per subscriber.
TEST_F(ActorServingTest, HostsOfOneActorShareItsRequests) {
  auto other_host = std::make_shared<TestHost>();
  std::shared_ptr<natsio::Connection> other_conn = Connect();
  // Built by hand because the fixture's Session always uses `conn_`, and the twin needs a
  // connection of its own.
  auto s = std::make_shared<ClientSession>();
  s->conn = other_conn;
  s->bus = std::make_shared<api::Client>(std::make_shared<api::NatsConn>(other_conn));
  other_host->SetSession(s);
  // The same ID on another host: this is what puts both subscriptions into one group.
  auto twin = Actor::Make(other_host, TestActorOptions(TestId(1), "a1"));

  std::atomic<int> served{0};
  auto count = [&](ActorProcessingContext&) {
    ++served;
    return base::Error();
  };
  auto sub1 = Subscription::Subscribe(actor_, count);
  auto sub2 = Subscription::Subscribe(twin, count);
  ASSERT_TRUE(sub1.ok() && sub2.ok());
  // Both members are known to the server before the first request, so each request could have gone
  // to either.
  WaitReady(2);
  constexpr int kRequests = 6;
  for (int i = 0; i < kRequests; ++i) {
    Outcome out = Process(Request());
    ASSERT_FALSE(out.err) << out.err.Text();
    ASSERT_EQ(out.states.size(), 1u);
  }
  // 6 and not 12. How the requests were split is not checked: with an even random choice, one host
  // would get none of 6 in about one run out of 32.
  EXPECT_EQ(served.load(), kRequests);
  EXPECT_FALSE((*sub1)->Unsubscribe());
  EXPECT_FALSE((*sub2)->Unsubscribe());
}

}  // namespace
}  // namespace vesk
