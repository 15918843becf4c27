/*
 * Tests retrieval against a scripted stream. The test thread pushes replies, an end or an error
 * into FakeStorage, and the receiver's retrieval thread takes them out through Stream::Next, with
 * one mutex and condition variable between them. Streams and openers hold a plain pointer to the
 * storage, so each test declares it before the receiver, which is then destroyed first and joins
 * its thread. What that thread does shows up later, so the tests wait or poll for a bounded time
 * before they check.
 */
#include "vesk/envelope_retrieval.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/envelope_test_fragments.h"
#include "vesk/logger/recording_logger.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::OneEventFragments;
using testing::TestId;
using testing::Texts;
using Status = EnvelopeReceiver::Status;
using Reply = base::Result<std::optional<api::EnvelopeFragmentAndPosition>>;

const api::UUID kEnv = TestId(60);
const api::UUID kEv = TestId(1);

using logger::RecordingLogger;

// The daemon's side of the streamed retrieval: the test scripts the replies; Next blocks until
// one is there or the stream is cancelled ("Call canceled").
class FakeStorage {
 public:
  OpenEnvelopeStream Opener() {
    return [this](const api::EnvelopePosition& position)
               -> base::Result<std::unique_ptr<EnvelopeFragmentStream>> {
      std::lock_guard lock(mu_);
      // Recorded before the error check, so an attempt that fails to open counts as well.
      positions_.push_back(position);
      if (open_error_) return open_error_;
      return std::unique_ptr<EnvelopeFragmentStream>(new Stream(this));
    };
  }

  void Push(Reply reply) {
    {
      std::lock_guard lock(mu_);
      replies_.push_back(std::move(reply));
    }
    // Notifies after the lock is released, so the woken thread can take it at once.
    cv_.notify_all();
  }
  void PushFragment(api::Envelope f) {
    api::EnvelopeFragmentAndPosition r;
    r.Fragment = std::move(f);
    Push(std::optional(std::move(r)));
  }
  // The normal end is a successful result around an empty optional, which Next's caller tells
  // apart from an error.
  void PushEnd() { Push(std::optional<api::EnvelopeFragmentAndPosition>()); }
  // Takes no lock, so it must be called before the retrieval starts; creating the thread then
  // makes the value visible to it.
  void FailOpen(base::Error err) { open_error_ = std::move(err); }

  // Returns a copy made under the lock, since the retrieval thread may be adding a position.
  std::vector<api::EnvelopePosition> Positions() {
    std::lock_guard lock(mu_);
    return positions_;
  }
  bool Cancelled() {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

 private:
  class Stream : public EnvelopeFragmentStream {
   public:
    explicit Stream(FakeStorage* s) : s_(s) {}
    Reply Next() override {
      std::unique_lock lock(s_->mu_);
      s_->cv_.wait(lock, [&] { return s_->cancelled_ || !s_->replies_.empty(); });
      // Cancellation wins over queued replies: whatever was pushed but not yet read is never
      // delivered.
      if (s_->cancelled_) return base::Error::New("Call canceled");
      Reply r = std::move(s_->replies_.front());
      s_->replies_.pop_front();
      return r;
    }
    void Cancel() override {
      {
        std::lock_guard lock(s_->mu_);
        s_->cancelled_ = true;
      }
      s_->cv_.notify_all();
    }

   private:
    FakeStorage* s_;
  };

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Reply> replies_;
  // Shared by all streams of this storage and never reset, so each case needs a FakeStorage of its
  // own.
  bool cancelled_ = false;
  base::Error open_error_;
  std::vector<api::EnvelopePosition> positions_;
};

// The fake does not act on the position; it only records it for comparison.
api::EnvelopePosition From(uint64_t index) {
  api::EnvelopePosition p;
  p.EnvelopeID = kEnv;
  p.EventPositions.push_back(api::EventPosition{kEv, index, 0});
  return p;
}

TEST(EnvelopeRetrievalTest, AFirstFragmentThatEndsTheReceptionOpensNoStream) {
  auto complete = OneEventFragments(kEnv, kEv, "t", {{"a"}});
  auto bad = complete;
  // An event without a type is refused, which ends the reception in New.
  bad[0].Events[0].Type.clear();
  struct Case {
    api::Envelope first;
    Status status;
  } cases[] = {{complete[0], Status::ACCEPTED}, {bad[0], Status::ERROR}};
  for (const Case& c : cases) {
    FakeStorage storage;
    auto log = std::make_shared<RecordingLogger>();
    auto receiver =
        RetrieveEnvelopeFrom(base::CancelToken(), c.first, From(1), storage.Opener(), log);
    EXPECT_EQ(receiver->GetStatus(), c.status);
    // Can be checked without waiting, because no thread was started that could still open a
    // stream.
    EXPECT_TRUE(storage.Positions().empty());
  }
}

TEST(EnvelopeRetrievalTest, StreamedFragmentsCompleteTheEnvelope) {
  auto frags = OneEventFragments(kEnv, kEv, "t", {{"a"}, {"b"}, {"c"}});
  FakeStorage storage;
  auto log = std::make_shared<RecordingLogger>();
  auto receiver =
      RetrieveEnvelopeFrom(base::CancelToken(), frags[0], From(1), storage.Opener(), log);
  storage.Push(std::optional(api::EnvelopeFragmentAndPosition{}));  // no fragment: skipped
  // Fragment 3 comes before fragment 2, so the receiver has to hold it for the items to come out
  // as a, b, c.
  storage.PushFragment(frags[2]);
  storage.PushFragment(frags[1]);
  storage.PushEnd();
  // May return as soon as fragment 2 closes the gap, before the thread has read the end of the
  // stream.
  base::Result<api::Envelope> env = receiver->Complete(5s);
  ASSERT_TRUE(env.ok()) << env.error().Text();
  EXPECT_EQ(Texts(env->Events[0].Items), (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_EQ(storage.Positions().size(), 1u);
  EXPECT_EQ(storage.Positions()[0], From(1));
  receiver.reset();  // joins the retrieval thread
  // Reliable only after the join, when Finalize has run and can log nothing more.
  EXPECT_TRUE(log->Texts(LogLevel::kError).empty());
}

TEST(EnvelopeRetrievalTest, HowAStreamEnds) {
  auto frags = OneEventFragments(kEnv, kEv, "t", {{"a"}, {"b"}});
  auto refused = frags[1];
  refused.Events[0].Checksum.value ^= 1;
  // `act` brings about the end, `error` is the last error once all has settled, and an empty
  // `logged` means that no error is logged.
  struct Case {
    const char* name;
    std::function<void(FakeStorage&, EnvelopeReceiver&, base::CancelSource&)> act;
    std::string error;
    std::string logged;
  };
  // Only the first case ends normally and reaches Finalize, so it alone logs. In the others the
  // call returns an error, which goes straight to the receiver.
  const Case cases[] = {
      {"ends while incomplete",
       [](FakeStorage& s, EnvelopeReceiver&, base::CancelSource&) { s.PushEnd(); },
       "Incomplete envelope", "Error finalizing the envelope receiver: Incomplete envelope"},
      {"fails",
       [](FakeStorage& s, EnvelopeReceiver&, base::CancelSource&) {
         s.Push(base::Error::New("nats: timeout"));
       },
       "nats: timeout", ""},
      {"refused fragment cancels the stream",
       [&](FakeStorage& s, EnvelopeReceiver&, base::CancelSource&) { s.PushFragment(refused); },
       "Call canceled", ""},
      {"receiver cancelled",
       [](FakeStorage&, EnvelopeReceiver& r, base::CancelSource&) { r.Cancel(); }, "Call canceled",
       ""},
      {"caller's context cancelled",
       [](FakeStorage&, EnvelopeReceiver&, base::CancelSource& ctx) { ctx.Cancel(); },
       "Call canceled", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeStorage storage;
    auto log = std::make_shared<RecordingLogger>();
    base::CancelSource ctx;
    auto receiver = RetrieveEnvelopeFrom(ctx.Token(), frags[0], From(1), storage.Opener(), log);
    c.act(storage, *receiver, ctx);
    // Closes at the first error. For the refused fragment that is the checksum error, so the loop
    // below allows up to 500 x 2 ms for "Call canceled" to replace it.
    ASSERT_TRUE(receiver->Done().WaitFor(5s));
    // The refused fragment's own error comes first, then the stream's end replaces it.
    for (int i = 0; i < 500 && receiver->LastError().Text() != c.error; ++i) {
      std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(receiver->GetStatus(), Status::ERROR);
    EXPECT_EQ(receiver->LastError().Text(), c.error);
    // Finalize sets the error before the message is logged, so the log is complete only after this
    // join.
    receiver.reset();
    EXPECT_EQ(log->Texts(LogLevel::kError),
              c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
  }
}

TEST(EnvelopeRetrievalTest, RetrieveEnvelopeStartsAtTheBeginningAndCannotBeCancelled) {
  FakeStorage storage;
  auto log = std::make_shared<RecordingLogger>();
  auto receiver = RetrieveEnvelope(base::CancelToken(), kEnv, storage.Opener(), log);
  receiver->Cancel();
  for (int i = 0; i < 500 && storage.Positions().empty(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(storage.Positions().size(), 1u);
  api::EnvelopePosition want;
  want.EnvelopeID = kEnv;
  want.Start = true;
  EXPECT_EQ(storage.Positions()[0], want);
  // Nothing has been pushed, so the envelope is still open; had Cancel worked, the reception would
  // have ended with an error.
  EXPECT_FALSE(receiver->WaitCompletion(20ms));
  EXPECT_FALSE(storage.Cancelled());
  EXPECT_EQ(receiver->ID(), kEnv);
  // No end is pushed: the envelope is accepted while the thread still waits in Next, and the
  // receiver's destructor later cancels that wait.
  for (auto& f : OneEventFragments(kEnv, kEv, "t", {{"a"}})) storage.PushFragment(f);
  EXPECT_TRUE(receiver->WaitCompletion(5s));
  EXPECT_EQ(receiver->GetStatus(), Status::ACCEPTED);

  // A stream that cannot be opened.
  FakeStorage broken;
  broken.FailOpen(base::Error::New("nats: no servers available for connection"));
  // The failure happens on the retrieval thread, so a receiver is returned all the same and
  // carries the error.
  auto failed = RetrieveEnvelope(base::CancelToken(), kEnv, broken.Opener(), log);
  ASSERT_TRUE(failed->Done().WaitFor(5s));
  EXPECT_EQ(failed->LastError().Text(), "nats: no servers available for connection");
}

TEST(EnvelopeRetrievalTest, DestroyingTheReceiverEndsTheStreamAndJoins) {
  FakeStorage storage;
  auto log = std::make_shared<RecordingLogger>();
  auto receiver = RetrieveEnvelope(base::CancelToken(), kEnv, storage.Opener(), log);
  // Waits for the opening so that there is a stream to cancel. If the cancellation comes before
  // the stop callback is registered, the callback runs at once, and the storage is marked either
  // way.
  for (int i = 0; i < 500 && storage.Positions().empty(); ++i) std::this_thread::sleep_for(2ms);
  // The reset blocks until the thread is joined; on a thread of its own, wait_for can tell a
  // finished join from one that hangs.
  auto destroyed = std::async(std::launch::async, [&] { receiver.reset(); });
  ASSERT_EQ(destroyed.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(storage.Cancelled());
}

}  // namespace
}  // namespace vesk
