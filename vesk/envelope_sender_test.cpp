/*
 * Drives EnvelopeSender with in-process send functions and checks the fragments it hands over:
 * where the cuts fall, which indexes and totals they carry, and what happens after a failure or an
 * end status. Most tests use a Recorder, which stores a copy of each fragment and answers with a
 * preset status; the failure and shutdown tests use lambdas of their own. The timing tests let the
 * keep-alive thread run for real. The last test sends random input through sender, validator and
 * receiver and compares the outcome with what was put in.
 */
#include "vesk/envelope_sender.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/envelope_receiver.h"
#include "vesk/envelope_test_fragments.h"
#include "vesk/tools/envelope_validator.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using Status = api::EnvelopeAck_ReceptionStatus;

// A send function that keeps every fragment it is given.
struct Recorder {
  // Guards the list, since the flusher thread may record a fragment while the test thread counts.
  std::mutex mu;
  std::vector<api::Envelope> fragments;
  Status answer = Status::RECEIVING;

  SendEnvelopeFunc Func() {
    // Captures this, so the recorder has to outlive the sender; the tests declare it first, which
    // makes it the later one destroyed.
    return [this](const api::Envelope& f, std::stop_token) {
      std::lock_guard lock(mu);
      fragments.push_back(f);
      return std::pair{answer, base::Error()};
    };
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return fragments.size();
  }
  std::vector<api::Envelope> Take() {
    std::lock_guard lock(mu);
    // Moving out leaves the member empty, so the next Take returns just the fragments recorded
    // since.
    return std::move(fragments);
  }
};

std::vector<api::Item> Items(size_t n, size_t size = 1) {
  std::vector<api::Item> items;
  // Contents cycle through a to z by position, so the 27th item is an 'a' again.
  for (size_t i = 0; i < n; ++i) items.emplace_back(std::string(size, char('a' + i % 26)));
  return items;
}

size_t ItemBytes(const api::Event& e) {
  size_t n = 0;
  for (const api::Item& item : e.Items) n += item.size();
  return n;
}

TEST(EnvelopeSenderTest, CutsByItemCount) {
  struct Case {
    size_t items;
    // A cut needs more than 1000 queued items: 1000 sends nothing, 1001 sends 1000 and keeps 1,
    // and 5000 sends four full fragments and keeps the last 1000 for Close.
    size_t fragments_before_close;
  } cases[] = {{1000, 0}, {1001, 1}, {5000, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Recorder rec;
    // The byte limit of 1 << 30 is far out of reach here, so the item count alone decides the
    // cuts.
    EnvelopeSender sender({"t"}, 1 << 30, rec.Func());
    ASSERT_FALSE(sender.AddItems("t", Items(c.items)));
    std::vector<api::Envelope> before = rec.Take();
    ASSERT_EQ(before.size(), c.fragments_before_close);
    for (size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(before[i].Events[0].Index, i + 1);
      EXPECT_EQ(before[i].Events[0].Items.size(), 1000u);
      // Totals are announced by Close, so the earlier fragments show a count of 0.
      EXPECT_EQ(before[i].Events[0].ItemCount, 0u);
    }
    ASSERT_FALSE(sender.Close());
    std::vector<api::Envelope> last = rec.Take();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].Events[0].Items.size(), c.items - 1000 * c.fragments_before_close);
    EXPECT_EQ(last[0].Events[0].ItemCount, c.items);
    EXPECT_FALSE(last[0].Last);
  }
}

TEST(EnvelopeSenderTest, CutsBySizeAndForcesOneItemPerQueue) {
  Recorder rec;
  EnvelopeSender sender({"a", "b"}, 250, rec.Func());
  ASSERT_FALSE(sender.AddItems("b", Items(1, 10)));
  ASSERT_FALSE(sender.AddItems("a", Items(2, 100)));  // 210 bytes: nothing sent yet
  EXPECT_EQ(rec.Count(), 0u);
  // One item larger than the limit travels anyway, and b's first item with it.
  ASSERT_FALSE(sender.AddItems("a", Items(1, 400)));
  // The queues held 10 + 200 + 400 = 610 bytes, over 250. The first cut takes 210 and leaves the
  // big item, which does not fit the 50 bytes that remain after a's small ones; the 400 still
  // queued are over the limit too, so the same AddItems call cuts again.
  std::vector<api::Envelope> sent = rec.Take();
  ASSERT_EQ(sent.size(), 2u);
  // First cut: a's two small items (200 bytes) and b's item.
  EXPECT_EQ(ItemBytes(sent[0].Events[0]), 200u);
  EXPECT_EQ(ItemBytes(sent[0].Events[1]), 10u);
  // Second cut: the big item alone, b present with nothing and its next index.
  EXPECT_EQ(ItemBytes(sent[1].Events[0]), 400u);
  EXPECT_TRUE(sent[1].Events[1].Items.empty());
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(sent[i].Events.size(), 2u);
    EXPECT_EQ(sent[i].EventIDs,
              (std::vector<api::UUID>{sent[i].Events[0].ID, sent[i].Events[1].ID}));
    EXPECT_EQ(sent[i].Events[0].Index, i + 1);
    EXPECT_EQ(sent[i].Events[1].Index, i + 1);
    EXPECT_EQ(sent[i].ID, sender.GetID());
  }
}

TEST(EnvelopeSenderTest, FlushAndCloseOnAnEmptySenderAreValid) {
  Recorder rec;
  EnvelopeSender sender({"a", "b"}, 100, rec.Func());
  sender.Flush();
  ASSERT_FALSE(sender.Close());
  ASSERT_FALSE(sender.Close());  // a second final fragment
  std::vector<api::Envelope> sent = rec.Take();
  ASSERT_EQ(sent.size(), 3u);
  // Flush takes index 1 and the two Close calls take 2 and 3, as a cut advances the index of every
  // event, with or without items.
  for (size_t i = 0; i < 3; ++i) {
    for (const api::Event& e : sent[i].Events) {
      EXPECT_EQ(e.Index, i + 1);
      EXPECT_TRUE(e.Items.empty());
      EXPECT_EQ(e.ItemCount, 0u);
    }
  }
  // No item was added, so in both final fragments the running checksum is still the seed made from
  // identifier and type.
  EXPECT_EQ(sent[1].Events[0].Checksum, sent[2].Events[0].Checksum);
  // The receiving side completes the item-less events by their checksums; the repeated final
  // fragment only advances the indexes.
  tools::EnvelopeValidator v;
  for (const api::Envelope& f : sent) ASSERT_FALSE(v.Add(f));
  EXPECT_TRUE(v.Valid());
}

TEST(EnvelopeSenderTest, TypesAndIdentifiers) {
  Recorder rec;
  const api::UUID env = testing::TestId(9), first = testing::TestId(1), second = testing::TestId(2);
  EnvelopeSender sender(env, {"dup", "dup"}, {first, second}, 100, rec.Func());
  EXPECT_EQ(sender.GetID(), env);
  ASSERT_FALSE(sender.AddItems("dup", {"x"}));
  ASSERT_FALSE(sender.Close());
  std::vector<api::Envelope> sent = rec.Take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].Events[0].Items.empty());  // the later event of the type gets the items
  EXPECT_EQ(testing::Texts(sent[0].Events[1].Items), std::vector<std::string>{"x"});
  EXPECT_EQ(sent[0].Events[1].ID, second);
  EXPECT_THROW((void)sender.AddItems("other", {"y"}), std::logic_error);
  // Two types need two identifiers; the constructor throws before it builds any event.
  EXPECT_THROW(EnvelopeSender(api::UUID(), {"a", "b"}, {first}, 1, rec.Func()),
               std::invalid_argument);
}

TEST(EnvelopeSenderTest, AFailedSendIsFinal) {
  int calls = 0;
  const base::Error broken = base::Error::New("broken");
  EnvelopeSender sender({"t"}, 10, [&](const api::Envelope&, std::stop_token) {
    ++calls;
    return std::pair{Status::NOSTATUS, calls == 2 ? broken : base::Error()};
  });
  // Two items of 8 bytes make 16, over the limit of 10, so one is sent and 8 bytes stay. The next
  // call raises this to 24 and triggers the second send, the one that fails.
  ASSERT_FALSE(sender.AddItems("t", Items(2, 8)));  // one fragment
  EXPECT_EQ(sender.AddItems("t", Items(2, 8)), broken);
  // The sender is now marked failed, so nothing from here on reaches the send function and calls
  // stays at 2.
  EXPECT_EQ(sender.AddItems("t", Items(1)), broken);
  sender.Flush();
  EXPECT_EQ(sender.Close(), broken);
  EXPECT_EQ(sender.Err(), broken);
  EXPECT_EQ(calls, 2);
}

TEST(EnvelopeSenderTest, FlushStopsOnceTheReceptionEnded) {
  Recorder rec;
  rec.answer = Status::ACCEPTED;
  EnvelopeSender sender({"t"}, 10, rec.Func());
  // The first Flush still sees the initial status, so it sends and stores ACCEPTED; the second
  // returns before it cuts a fragment.
  sender.Flush();
  sender.Flush();
  EXPECT_EQ(rec.Count(), 1u);
  EXPECT_EQ(sender.GetStatus(), Status::ACCEPTED);
  ASSERT_FALSE(sender.Close());  // Close still sends
  EXPECT_EQ(rec.Count(), 2u);
}

TEST(EnvelopeSenderTest, KeepAliveFlushesWhileNothingElseIsSent) {
  Recorder rec;
  EnvelopeSender sender({"t"}, 1000, rec.Func());
  sender.SetMaxDelay(0s);  // no delay set: nothing starts
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rec.Count(), 0u);

  sender.SetMaxDelay(10ms);
  ASSERT_FALSE(sender.AddItems("t", {"queued"}));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polls for up to 5 seconds instead of sleeping a fixed time, so a slow machine gets longer
  // while a fast one goes on at the third fragment.
  while (rec.Count() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_GE(rec.Count(), 3u);
  ASSERT_FALSE(sender.Close());
  const size_t after_close = rec.Count();
  // Five times the 10 ms delay, long enough for a flusher that was still armed to send again.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(rec.Count(), after_close);

  // The first keep-alive fragment carried the queued item, the next ones nothing.
  std::vector<api::Envelope> sent = rec.Take();
  EXPECT_EQ(testing::Texts(sent[0].Events[0].Items), std::vector<std::string>{"queued"});
  EXPECT_TRUE(sent[1].Events[0].Items.empty());
  tools::EnvelopeValidator v;
  for (const api::Envelope& f : sent) ASSERT_FALSE(v.Add(f));
  EXPECT_TRUE(v.Valid());
}

TEST(EnvelopeSenderTest, ClosingWhileAFlushIsDueNeverDeadlocks) {
  auto run = std::async(std::launch::async, [] {
    for (int i = 0; i < 100; ++i) {
      std::atomic<int> sends{0};
      EnvelopeSender sender({"t"}, 1000, [&](const api::Envelope&, std::stop_token) {
        ++sends;
        // Keeps the sender's lock held for a while, which makes it likelier that the flusher and
        // the closing thread meet.
        std::this_thread::sleep_for(100us);
        return std::pair{Status::RECEIVING, base::Error()};
      });
      // Delay and pause grow with i, from 50 and 0 microseconds to 1040 and 495, to vary the
      // moment at which Close meets the flusher.
      sender.SetMaxDelay(std::chrono::microseconds(50 + i * 10));
      std::this_thread::sleep_for(std::chrono::microseconds(i * 5));
      if (sender.AddItems("t", {"x"}) || sender.Close()) return false;
    }
    return true;
  });
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready) << "deadlock";
  EXPECT_TRUE(run.get());
}

TEST(EnvelopeSenderTest, DestroyingTheSenderStopsAWaitingSend) {
  std::promise<void> waiting;
  auto sender = std::make_unique<EnvelopeSender>(
      std::vector<std::string>{"t"}, 1000, [&](const api::Envelope&, std::stop_token stop) {
        // A second set_value would throw, but this send runs once: the error returned below marks
        // the sender failed, and a failed sender sends nothing more.
        waiting.set_value();
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        // The predicate is never true, so the wait ends through the stop token alone, which the
        // destructor requests before it asks for the sender's lock.
        cv.wait(lock, stop, [] { return false; });  // a daemon that stays busy
        return std::pair{Status::NOSTATUS, base::Error::New("stopped")};
      });
  sender->SetMaxDelay(1ms);
  waiting.get_future().wait();  // the flusher is inside the send, holding the sender's lock
  auto destroyed = std::async(std::launch::async, [&] { sender.reset(); });
  EXPECT_EQ(destroyed.wait_for(10s), std::future_status::ready);
}

// Random envelopes through sender, validator and receiver: fragments shuffled, the completed
// envelope holds exactly the input in order.
TEST(EnvelopeSenderTest, RoundTripThroughValidatorAndReceiver) {
  // The seed fixes the random choices and the trace prints it on failure, so a failing case can be
  // repeated.
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](size_t lo, size_t hi) {
      return std::uniform_int_distribution<size_t>(lo, hi)(rng);
    };
    const size_t n_events = pick(1, 3);
    const int64_t max_size = static_cast<int64_t>(pick(64, 8000));
    std::vector<std::string> types;
    for (size_t e = 0; e < n_events; ++e) types.push_back("type" + std::to_string(e));
    std::vector<std::vector<std::string>> input(n_events);

    Recorder rec;
    EnvelopeSender sender(types, max_size, rec.Func());
    const size_t calls = pick(0, 12);
    for (size_t c = 0; c < calls; ++c) {
      const size_t e = pick(0, n_events - 1);
      std::vector<api::Item> items;
      // About one call in four may add up to 1200 items, enough to pass the count limit of 1000 in
      // one go; the others add at most 20.
      const size_t count = pick(0, pick(0, 3) == 0 ? 1200 : 20);
      for (size_t i = 0; i < count; ++i) {
        // About one item in twenty may reach 3000 bytes, so with a small max_size it can be larger
        // than a whole fragment and has to be forced through. Empty items can occur too.
        std::string item(pick(0, pick(0, 19) == 0 ? 3000 : 40), '\0');
        for (char& ch : item) ch = static_cast<char>(rng());
        input[e].push_back(item);
        items.emplace_back(std::move(item));
      }
      ASSERT_FALSE(sender.AddItems(types[e], std::move(items)));
    }
    ASSERT_FALSE(sender.Close());
    std::vector<api::Envelope> fragments = rec.Take();

    // In order, every fragment passes the validator; within each fragment every event either
    // fits the budget left by the events before it or carries exactly one (forced) item.
    tools::EnvelopeValidator v;
    for (const api::Envelope& f : fragments) {
      ASSERT_FALSE(v.Add(f));
      int64_t taken = 0;
      for (const api::Event& e : f.Events) {
        ASSERT_LE(e.Items.size(), EnvelopeSender::kMaxItems);
        const int64_t bytes = static_cast<int64_t>(ItemBytes(e));
        // With max_size 100 and 100 bytes taken by the first event, the budget is 0, yet the next
        // event may still carry one item of any size.
        EXPECT_TRUE(bytes <= std::max<int64_t>(max_size - taken, 0) || e.Items.size() == 1);
        taken += bytes;
      }
      // With a single event, a fragment goes over the limit just through a forced item, which
      // travels alone; two or more items therefore have to fit max_size.
      if (n_events == 1 && f.Events[0].Items.size() > 1) {
        EXPECT_LE(taken, max_size);
      }
    }
    EXPECT_TRUE(v.Valid());

    // Shuffled after the validator has seen them in order; the receiver must restore the item
    // order by itself.
    std::shuffle(fragments.begin(), fragments.end(), rng);
    auto receiver = EnvelopeReceiver::NewSimple(api::UUID(), {fragments.size(), size_t{1} << 30});
    for (api::Envelope& f : fragments) ASSERT_FALSE(receiver->AddFragment(std::move(f)));
    base::Result<api::Envelope> env = receiver->Complete(0s);
    ASSERT_TRUE(env.ok()) << env.error().Text();
    EXPECT_EQ(env->ID, sender.GetID());
    ASSERT_EQ(env->Events.size(), n_events);
    for (size_t e = 0; e < n_events; ++e) {
      EXPECT_EQ(env->Events[e].Type, types[e]);
      EXPECT_EQ(env->Events[e].ItemCount, input[e].size());
      // Compared with == inside EXPECT_TRUE, so a mismatch prints the event number and not the
      // random bytes.
      EXPECT_TRUE(testing::Texts(env->Events[e].Items) == input[e]) << "event " << e;
    }
  }
}

}  // namespace
}  // namespace vesk
