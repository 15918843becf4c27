/*
 * Feeds an EnvelopeReceiver by hand with fragments of a small event and checks what comes out:
 * queued items, status and last error. Fragments enter through New or AddFragment, those that
 * arrive early wait for the gap to close, and items leave through NextItems, Complete or an
 * ItemStream. The array from OneEventFragments counts from 0 while fragment numbers count from 1,
 * so frags[0] is fragment 1. Some tests also compare thread counts, since waiting and streaming
 * must not cost a thread.
 */
#include "vesk/envelope_receiver.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vesk/envelope_test_fragments.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using testing::OneEventFragments;
using testing::TestId;
using testing::Texts;
using Status = EnvelopeReceiver::Status;

const api::UUID kEnv = TestId(50);
const api::UUID kEv = TestId(1);

// Linux lists one directory entry per thread of the process here, the calling thread included.
size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// The thread count once threads that already finished have left (they leave the task list a
// moment after they are joined).
size_t SettledThreadCount(size_t expected) {
  // Polls for at most 200 x 5 ms, about one second, then gives the real count even when it
  // differs, so that the caller's comparison shows it.
  for (int i = 0; i < 200 && ThreadCount() != expected; ++i) std::this_thread::sleep_for(5ms);
  return ThreadCount();
}

TEST(EnvelopeReceiverTest, OutOfOrderFragmentsMergeWhenTheGapCloses) {
  // Slices of 2, 1 and 2 items, which make the announced count of 5 checked below.
  auto frags = OneEventFragments(kEnv, kEv, "t", {{"a", "b"}, {"c"}, {"d", "e"}});
  auto receiver = EnvelopeReceiver::NewSimple(api::UUID());

  // Fragment 3 is taken without error but only held: it adds no event type, and the ID stays at
  // the zero value given to NewSimple until fragment 1 merges.
  ASSERT_FALSE(receiver->AddFragment(frags[2]));
  EXPECT_TRUE(receiver->EventTypes().empty());
  EXPECT_TRUE(receiver->ID().IsZero());

  ASSERT_FALSE(receiver->AddFragment(frags[0]));
  EXPECT_EQ(receiver->ID(), kEnv);
  EXPECT_EQ(receiver->EventTypes(), std::vector<std::string>{"t"});
  // NextItems removes what it returns and does not wait to fill the count: 10 are asked for, 2 are
  // there.
  EXPECT_EQ(Texts(receiver->NextItems("t", 10)), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(receiver->GetStatus(), Status::RECEIVING);

  // Fragment 2 merges, and fragment 3 with it, in this one call.
  ASSERT_FALSE(receiver->AddFragment(frags[1]));
  EXPECT_EQ(receiver->GetStatus(), Status::ACCEPTED);
  EXPECT_TRUE(receiver->Done().IsClosed());
  // Taking just one item leaves "d" and "e" queued for the Complete check.
  EXPECT_EQ(Texts(receiver->NextItems("t", 1)), std::vector<std::string>{"c"});

  // Complete gives what is still queued, with the announced count.
  base::Result<api::Envelope> env = receiver->Complete(0s);
  ASSERT_TRUE(env.ok()) << env.error().Text();
  EXPECT_TRUE(env->Last);
  EXPECT_EQ(env->EventIDs, std::vector<api::UUID>{kEv});
  ASSERT_EQ(env->Events.size(), 1u);
  EXPECT_EQ(env->Events[0].Index, 1u);
  // The count covers the whole event, 5, although "a", "b" and "c" are already taken and only 2
  // items remain.
  EXPECT_EQ(env->Events[0].ItemCount, 5u);
  EXPECT_EQ(Texts(env->Events[0].Items), (std::vector<std::string>{"d", "e"}));
  // ... and leaves it queued.
  EXPECT_EQ(Texts(receiver->NextItems("t", 10)), (std::vector<std::string>{"d", "e"}));

  // Once accepted, even a fragment that was merged before is refused, while Finalize reports no
  // error because nothing is missing.
  EXPECT_EQ(receiver->AddFragment(frags[0]), ErrWrongStatus());
  EXPECT_FALSE(receiver->Finalize());
}

TEST(EnvelopeReceiverTest, ErrorsAndTheirOrder) {
  auto frags = OneEventFragments(kEnv, kEv, "t", {{"a"}, {"b"}});
  auto bad = frags[1];
  // Flipping one bit makes the checksum wrong whatever its value was, and leaves the rest of the
  // fragment valid.
  bad.Events[0].Checksum.value ^= 1;

  // A validation error: recorded, items of that fragment not queued, earlier items kept.
  auto [receiver, err] = EnvelopeReceiver::New("in", frags[0]);
  ASSERT_FALSE(err);
  EXPECT_EQ(receiver->Input(), "in");
  base::Error add = receiver->AddFragment(bad);
  ASSERT_TRUE(add);
  // A search backwards from position 0 can match only at the start, so this is a prefix test; the
  // text after it is not compared.
  EXPECT_EQ(add.Text().rfind("Checksum error. Expected", 0), 0u) << add.Text();
  EXPECT_EQ(receiver->GetStatus(), Status::ERROR);
  EXPECT_EQ(receiver->LastError(), add);
  EXPECT_EQ(Texts(receiver->NextItems("t", 10)), std::vector<std::string>{"a"});
  EXPECT_EQ(receiver->Complete(0s).error(), add);
  EXPECT_EQ(receiver->Finalize(), ErrWrongStatus());

  // A later error replaces the first, and also ends an accepted reception.
  receiver->SetError(base::Error::New("second"));
  EXPECT_EQ(receiver->LastError().Text(), "second");
  EXPECT_EQ(receiver->Complete(0s).error().Text(), "second");
  // A single slice is a complete envelope, so New already returns an accepted receiver.
  auto accepted = EnvelopeReceiver::New("", OneEventFragments(kEnv, kEv, "t", {{"a"}})[0]).first;
  ASSERT_EQ(accepted->GetStatus(), Status::ACCEPTED);
  accepted->SetError(base::Error::New("late"));
  EXPECT_EQ(accepted->GetStatus(), Status::ERROR);

  // The stream ended while incomplete; Complete times out while receiving.
  auto incomplete = EnvelopeReceiver::New("", frags[0]).first;
  // A timeout is the result of this wait only and is not recorded: the receiver goes on receiving
  // until Finalize turns the gap into an error.
  EXPECT_EQ(incomplete->Complete(10ms).error(), ErrTimeout());
  EXPECT_EQ(incomplete->GetStatus(), Status::RECEIVING);
  EXPECT_EQ(incomplete->Finalize(), ErrIncompleteEnvelope());
  EXPECT_EQ(incomplete->GetStatus(), Status::ERROR);
  EXPECT_EQ(incomplete->Complete(0s).error(), ErrIncompleteEnvelope());
}

TEST(EnvelopeReceiverTest, HeldFragmentsAreBounded) {
  // Fragments 2.. never become next without fragment 1.
  std::vector<std::vector<std::string>> slices(6, std::vector<std::string>{"0123456789"});
  auto frags = OneEventFragments(kEnv, kEv, "t", slices);
  struct Case {
    // The first limit counts held fragments, the second their size. With {3, 1000} the fourth held
    // fragment is one too many; with {100, 25} two items of 10 characters make 20 and fit, and a
    // third makes 30.
    EnvelopeReceiver::Limits limits;
    size_t accepted;  // fragments 2.. held before the error
  } cases[] = {{{3, 1000}, 3}, {{100, 25}, 2}};
  for (const Case& c : cases) {
    auto receiver = EnvelopeReceiver::NewSimple(kEnv, c.limits);
    for (size_t i = 1; i <= c.accepted; ++i) ASSERT_FALSE(receiver->AddFragment(frags[i])) << i;
    base::Error err = receiver->AddFragment(frags[c.accepted + 1]);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("Too many fragments out of order"), std::string::npos);
    EXPECT_EQ(receiver->GetStatus(), Status::ERROR);
  }
  // Within the bound, the missing fragment still completes the envelope.
  auto receiver = EnvelopeReceiver::NewSimple(kEnv, {5, 1000});
  // Adds fragments 6 down to 2, exactly the five that the limit allows. The loop stops at 1, so
  // the unsigned index never wraps below zero.
  for (size_t i = 5; i >= 1; --i) ASSERT_FALSE(receiver->AddFragment(frags[i]));
  ASSERT_FALSE(receiver->AddFragment(frags[0]));
  EXPECT_EQ(receiver->GetStatus(), Status::ACCEPTED);
}

TEST(EnvelopeReceiverTest, TwoEventsOfOneTypeLeadToTheFirstAnnounced) {
  const api::UUID a = TestId(1), b = TestId(2);
  api::Envelope f;
  f.ID = kEnv;
  f.EventIDs = {b, a};  // b is announced first
  // The events are stored as a, b, the reverse of EventIDs, so only the announced order can make
  // "from-b" come first.
  for (const auto& [id, item] : {std::pair{a, "from-a"}, std::pair{b, "from-b"}}) {
    api::Event e;
    e.ID = id;
    e.Type = "same";
    e.Index = 1;
    e.Items = {item};
    e.ItemCount = 1;
    e.Checksum = testing::JoinedChecksum(id, "same", {{item}});
    f.Events.push_back(e);
  }
  // Repeated with fresh receivers, since an order that depended on hashing or addresses could be
  // right once by chance.
  for (int run = 0; run < 3; ++run) {
    auto receiver = EnvelopeReceiver::New("", f).first;
    ASSERT_EQ(receiver->GetStatus(), Status::ACCEPTED);
    EXPECT_EQ(receiver->EventTypes(), (std::vector<std::string>{"same", "same"}));
    EXPECT_EQ(Texts(receiver->NextItems("same", 5)), std::vector<std::string>{"from-b"});
    std::vector<api::Event> events = receiver->Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].ID, b);
    EXPECT_EQ(events[0].ItemCount, 1u);
    // NextItems took the only item of b, so its list is empty while its count stays 1.
    EXPECT_TRUE(events[0].Items.empty());
  }
}

TEST(EnvelopeReceiverTest, WaitEventTypesWakesOnTypesOrAtItsDeadlineWithoutAThread) {
  auto receiver = EnvelopeReceiver::NewSimple(kEnv);
  // Deadline: nothing arrives. A sampler thread checks that the wait adds no thread.
  const size_t before = ThreadCount();
  std::atomic<size_t> most{0};
  std::atomic<bool> waiting{true};
  std::thread sampler([&] {
    while (waiting) {
      // Only the sampler writes this value, so a separate load and store lose no update.
      most = std::max(most.load(), ThreadCount());
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(receiver->WaitEventTypes(60ms).empty());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
  waiting = false;
  // Joined before the maximum is read, so no sample can still change it.
  sampler.join();
  EXPECT_EQ(most.load(), before + 1);  // the sampler itself

  // A fragment that makes the types known wakes the waiter long before its deadline.
  auto frags = OneEventFragments(kEnv, kEv, "t", {{"a"}, {"b"}});
  // The 30 s deadline is far beyond the 5 s allowed below, so a missed wake-up fails the test
  // instead of passing as a timeout.
  auto types = std::async(std::launch::async, [&] { return receiver->WaitEventTypes(30s); });
  std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(receiver->AddFragment(frags[0]));
  ASSERT_EQ(types.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(types.get(), std::vector<std::string>{"t"});
}

TEST(EnvelopeReceiverTest, ItemStreamHandsOutItemsInOrderAndEnds) {
  auto frags = OneEventFragments(kEnv, kEv, "t", {{"a", "b"}, {"c"}, {"d"}});
  auto receiver = EnvelopeReceiver::New("", frags[0]).first;
  ItemStream stream = receiver->GetItemStream("t");
  ItemStream unknown = receiver->GetItemStream("nope");

  auto consumed = std::async(std::launch::async, [&] {
    std::vector<std::string> got;
    while (std::optional<api::Item> item = stream.Next()) got.emplace_back(item->view());
    return got;
  });
  std::this_thread::sleep_for(5ms);
  // Fragment 3 goes first, so "d" must be held back until fragment 2 has delivered "c".
  ASSERT_FALSE(receiver->AddFragment(frags[2]));
  ASSERT_FALSE(receiver->AddFragment(frags[1]));
  ASSERT_EQ(consumed.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(consumed.get(), (std::vector<std::string>{"a", "b", "c", "d"}));
  // An unknown type yields nothing and ends with the reception.
  EXPECT_FALSE(unknown.Next().has_value());
}

TEST(EnvelopeReceiverTest, AConsumerThatStopsReadingLeavesNothingBehind) {
  auto frags = OneEventFragments(kEnv, kEv, "t", {{"a", "b"}, {"c"}});
  // Watches the receiver without keeping it alive; it expires after the block only if the stream
  // and the stopped wait hold no reference either.
  std::weak_ptr<EnvelopeReceiver> weak;
  const size_t before = ThreadCount();
  {
    auto receiver = EnvelopeReceiver::New("", frags[0]).first;
    weak = receiver;
    ItemStream stream = receiver->GetItemStream("t");
    ASSERT_EQ(stream.Next()->view(), "a");
    EXPECT_EQ(ThreadCount(), before);
    // A stop request ends a wait for items that do not come.
    ASSERT_EQ(stream.Next()->view(), "b");
    std::stop_source stop;
    // The queue is empty and fragment 2 has not come, so this call blocks until the stop request.
    auto next = std::async(std::launch::async, [&] { return stream.Next(stop.get_token()); });
    std::this_thread::sleep_for(5ms);
    stop.request_stop();
    ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
    // A stopped wait and the end of the items both give an empty value; a caller tells them apart
    // by its stop token.
    EXPECT_FALSE(next.get().has_value());
    // The stream is still usable after a stop.
    ASSERT_FALSE(receiver->AddFragment(frags[1]));
    EXPECT_EQ(stream.Next()->view(), "c");
  }
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(SettledThreadCount(before), before);
}

}  // namespace
}  // namespace vesk
