/*
 * Drives an ActorProcessingContext whose two ways out are replaced by recorders: states sent on
 * the reply stream land in the fixture's streamed_, and what the context asks of its actor and
 * client lands in FakeOps. A test fills req_, builds a context from it, calls the context and
 * compares both records, so a state that goes the wrong way is noticed on either side. The mutex
 * in FakeOps guards both records, because an end may come from another thread.
 */
#include "vesk/processing_context.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesk/actor_test_host.h"
#include "vesk/envelope_test_fragments.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::OneEventFragments;
using testing::TestActorOptions;
using testing::TestHost;
using testing::TestId;
using State = api::ActorProcessingState_Status;

// Records what the context asks of its actor and client.
class FakeOps final : public ActorOps {
 public:
  struct Retrieval {
    std::string kind, id;
    api::Envelope first;
    api::EnvelopePosition position;
  };
  struct Sent {
    std::string output;
    api::Envelope envelope;
  };
  struct End {
    api::ProcessingContext ctx;
    State status;
    std::vector<api::LogMessage> messages;
  };

  // Returns a receiver that holds the first fragment and is fed nothing more, so completing an
  // envelope of several fragments runs into its time-out.
  std::shared_ptr<EnvelopeReceiver> RetrieveEnvelopeFrom(const base::CancelToken&, std::string kind,
                                                         std::string id, api::Envelope first,
                                                         api::EnvelopePosition position) override {
    std::lock_guard lock(mu);
    retrievals.push_back({kind, id, first, position});
    return EnvelopeReceiver::New("", first).first;
  }
  std::unique_ptr<EnvelopeSender> OpenOutput(const api::ProcessingContext&, std::string,
                                             std::vector<std::string>, std::stop_token) override {
    return nullptr;
  }
  std::pair<api::EnvelopeAck, base::Error> CloseOutput(const api::ProcessingContext&,
                                                       std::string_view output,
                                                       std::stop_token) override {
    std::lock_guard lock(mu);
    closed.emplace_back(output);
    return {{}, close_error};
  }
  std::pair<Status, base::Error> SendEnvelope(const api::ProcessingContext&,
                                              std::string_view output, api::Envelope envelope,
                                              std::stop_token) override {
    std::lock_guard lock(mu);
    sent.push_back({std::string(output), std::move(envelope)});
    return {Status::ACCEPTED, {}};
  }
  // Records the report and then fails; the ending operations return void, so the tests expect
  // exactly one report despite the error.
  base::Error ProcessingEnd(const api::ProcessingContext& ctx, State status,
                            std::vector<api::LogMessage> messages) override {
    std::lock_guard lock(mu);
    ends.push_back({ctx, status, std::move(messages)});
    return base::Error::New("ignored by the context");
  }

  // Guards the records here and the fixture's streamed_. Tests also read the records without it,
  // which is valid as long as the recording call ran on the test's thread or on a thread already
  // joined.
  std::mutex mu;
  std::vector<Retrieval> retrievals;
  std::vector<std::string> closed;
  // Returned by CloseOutput; default-constructed it means success, so a test sets it before the
  // call that is to fail.
  base::Error close_error;
  std::vector<Sent> sent;
  std::vector<End> ends;
};

class ProcessingContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    actor_ = Actor::Make(host_, TestActorOptions(TestId(1), "a1"));
    req_.Context = api::ProcessingContext{TestId(7), "node-3"};
  }

  // Copies req_ at the time of the call, so inputs have to be set before it and later changes do
  // not reach the context. The send function captures the fixture, which therefore has to outlive
  // sends through the context.
  std::shared_ptr<ActorProcessingContext> NewContext() {
    return ActorProcessingContext::New({
        .request = std::make_shared<const api::ActorProcessRequest>(req_),
        .ctx = {},
        .send =
            [this](const api::ActorProcessingState& s) {
              std::lock_guard lock(ops_->mu);
              streamed_.push_back(s);
              return base::Error();
            },
        .actor = actor_,
        .local_log = host_->log,
        .ops = ops_,
    });
  }
  std::vector<api::ActorProcessingState> Streamed() {
    std::lock_guard lock(ops_->mu);
    return streamed_;
  }

  std::shared_ptr<TestHost> host_ = std::make_shared<TestHost>();
  std::shared_ptr<Actor> actor_;
  std::shared_ptr<FakeOps> ops_ = std::make_shared<FakeOps>();
  api::ActorProcessRequest req_;
  std::vector<api::ActorProcessingState> streamed_;
};

api::LogMessage Message(api::LogLevel level, std::string text) {
  api::LogMessage m;
  m.Level = level;
  m.Text = std::move(text);
  return m;
}

// Each ending operation, running and detached: what is streamed, what is reported.
TEST_F(ProcessingContextTest, EndsStreamWhileRunningAndReportWhenDetached) {
  // The percent sign would be mangled if the text were used as a format string on its way out.
  const base::Error boom = base::Error::New("boom 100%");
  const struct {
    std::string what;
    std::function<void(ActorProcessingContext&)> end;
    State status;
    std::vector<std::string> streamed;  // message texts
    std::vector<std::string> reported;
  } cases[] = {
      {"Done", [](ActorProcessingContext& c) { c.Done(); }, State::SUCCESS, {}, {}},
      {"Error",
       [&](ActorProcessingContext& c) { c.Error(boom); },
       State::ERROR,
       {"boom 100%"},
       {"Error processing: boom 100%"}},
      {"End",
       [](ActorProcessingContext& c) {
         c.End(State::SUCCESS,
               {Message(api::LogLevel::NOTICE, "one"), Message(api::LogLevel::WARNING, "two")});
       },
       State::SUCCESS,
       {"one", "two"},
       {"one", "two"}},
  };
  auto texts = [](const std::vector<api::LogMessage>& ms) {
    std::vector<std::string> out;
    for (const api::LogMessage& m : ms) out.push_back(m.Text);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both records start empty for each case, because the checks below count exact numbers of
    // entries.
    streamed_.clear();
    ops_->ends.clear();

    std::shared_ptr<ActorProcessingContext> running = NewContext();
    EXPECT_FALSE(running->IsDone());
    c.end(*running);
    EXPECT_TRUE(running->IsDone());
    std::vector<api::ActorProcessingState> states = Streamed();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].Status, c.status);
    EXPECT_EQ(states[0].Context, *req_.Context);
    EXPECT_FALSE(states[0].ActorLeaving);
    EXPECT_EQ(texts(states[0].Messages), c.streamed);
    // In the Error case the context makes the message itself, so its level is checked here; End
    // passes on messages whose levels the caller chose.
    if (c.status == State::ERROR) {
      EXPECT_EQ(states[0].Messages[0].Level, api::LogLevel::ERROR);
    }
    EXPECT_TRUE(ops_->ends.empty());

    // Detached, and ended from another thread after the request has returned.
    std::shared_ptr<ActorProcessingContext> detached = NewContext();
    detached->Detach();
    detached->CloseStream();
    // The thread gets its own shared pointer, as detached work would. The join keeps the captures
    // by reference valid and allows the unlocked reads of ends below.
    std::thread([&, d = detached] { c.end(*d); }).join();
    // The count stays at the 1 left by the running context; an end that still went to the stream
    // would make it 2.
    EXPECT_EQ(Streamed().size(), 1u) << "nothing more streamed";
    ASSERT_EQ(ops_->ends.size(), 1u);
    EXPECT_EQ(ops_->ends[0].ctx, *req_.Context);
    EXPECT_EQ(ops_->ends[0].status, c.status);
    EXPECT_EQ(texts(ops_->ends[0].messages), c.reported);
  }
}

TEST_F(ProcessingContextTest, LeavingMarksTheNextStateAndEndsRepeat) {
  std::shared_ptr<ActorProcessingContext> c = NewContext();
  EXPECT_EQ(c->CurrentState().Status, State::RUNNING);
  EXPECT_TRUE(Streamed().empty()) << "RUNNING is never streamed";
  // Sets the mark and sends nothing; the mark travels with the state that Done streams.
  c->ActorLeaving();
  EXPECT_TRUE(Streamed().empty());
  c->Done();
  // The context is already done here, yet the second end is streamed as well, which gives two
  // states.
  c->Error(base::Error::New("again"));
  std::vector<api::ActorProcessingState> states = Streamed();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[0].Status, State::SUCCESS);
  EXPECT_TRUE(states[0].ActorLeaving);
  EXPECT_EQ(states[1].Status, State::ERROR);

  // After the stream has closed, a state is dropped.
  c->CloseStream();
  // This context was never detached, so the end still aims at the closed stream and the count
  // stays at 2.
  c->Done();
  EXPECT_EQ(Streamed().size(), 2u);
}

TEST_F(ProcessingContextTest, InputsByExactNameFirstMatch) {
  // Two envelopes with different identifiers, so the first fragment in the recorded retrieval
  // shows which of the two inputs of the same name was taken.
  std::vector<api::Envelope> f1 = OneEventFragments(TestId(60), TestId(61), "t", {{"a"}, {"b"}});
  std::vector<api::Envelope> f2 = OneEventFragments(TestId(70), TestId(71), "t", {{"c"}, {"d"}});
  api::EnvelopePosition pos;
  pos.EnvelopeID = TestId(60);
  pos.Start = true;
  req_.Inputs = {
      {.Name = "in", .Envelope = f1[0], .Position = pos},
      {.Name = "in", .Envelope = f2[0], .Position = pos},
      {.Name = "bare"},
  };
  std::shared_ptr<ActorProcessingContext> c = NewContext();

  base::Result<std::shared_ptr<EnvelopeReceiver>> r = c->ReadEnvelope("in");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  ASSERT_EQ(ops_->retrievals.size(), 1u);
  EXPECT_EQ(ops_->retrievals[0].kind, "actor");
  EXPECT_EQ(ops_->retrievals[0].id, TestId(1).String());
  EXPECT_EQ(ops_->retrievals[0].first, f1[0]);
  EXPECT_EQ(ops_->retrievals[0].position, pos);

  // Differs from the existing name by case alone and must not match.
  EXPECT_TRUE(c->ReadEnvelope("In").error().Is(ErrNoSuchInput()));
  EXPECT_EQ(c->CompleteEnvelope("none", 1ms).error().Text(), "No such input");
  EXPECT_EQ(c->ReadEnvelope("bare").error().Text(),
            "Input 'bare' has no first fragment or position");
  // Still the one retrieval from the first read: the three refused reads stopped before asking for
  // one.
  EXPECT_EQ(ops_->retrievals.size(), 1u);

  // CompleteEnvelope waits on the receiver: the first fragment alone is not complete.
  EXPECT_TRUE(c->CompleteEnvelope("in", 1ms).error().Is(ErrTimeout()));
}

TEST_F(ProcessingContextTest, OutputsPassTheProcessingContext) {
  std::shared_ptr<ActorProcessingContext> c = NewContext();
  api::Envelope env = OneEventFragments(TestId(60), TestId(61), "t", {{"a", "b"}})[0];
  EXPECT_FALSE(c->ForwardEnvelope("fwd", env));
  ASSERT_EQ(ops_->sent.size(), 1u);
  // Equality with an envelope that has just the identifier and Last set shows that the events of
  // env were left out.
  api::Envelope want;
  want.ID = TestId(60);
  want.Last = true;
  EXPECT_EQ(ops_->sent[0].output, "fwd");
  EXPECT_EQ(ops_->sent[0].envelope, want);

  ops_->close_error = base::Error::New("closing failed");
  EXPECT_EQ(c->CloseOutput("out").Text(), "closing failed");
  EXPECT_EQ(ops_->closed, std::vector<std::string>{"out"});
}

}  // namespace
}  // namespace vesk
