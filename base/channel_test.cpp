/*
 * Drives a channel through its buffered, hand-off and closed states and checks the status each
 * call reports. Single-threaded tests pin down order, capacity and draining. The threaded ones
 * either wait for Size() to show that a sender is offering its value, or are written so that both
 * interleavings give the same result. Results written by a thread are read only after that thread
 * is joined.
 */
#include "base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, BufferedKeepsOrderAndCapacity) {
  Channel<int> ch(2);
  EXPECT_EQ(ch.TrySend(1), ChannelStatus::kOk);
  EXPECT_EQ(ch.TrySend(2), ChannelStatus::kOk);
  EXPECT_EQ(ch.TrySend(3), ChannelStatus::kWouldBlock);
  EXPECT_EQ(ch.SendFor(3, 1ms), ChannelStatus::kTimeout);
  EXPECT_EQ(ch.Size(), 2u);

  std::optional<int> v;
  EXPECT_EQ(ch.TryReceive(v), ChannelStatus::kOk);
  EXPECT_EQ(v, 1);
  // The earlier TryReceive freed one of the two slots, so this blocking Send returns at once and
  // the queue holds 2, 3.
  EXPECT_TRUE(ch.Send(3));
  EXPECT_EQ(ch.Receive(), 2);
  EXPECT_EQ(ch.Receive(), 3);
  EXPECT_EQ(ch.TryReceive(v), ChannelStatus::kWouldBlock);
  EXPECT_EQ(ch.ReceiveFor(v, 1ms), ChannelStatus::kTimeout);
}

TEST(ChannelTest, CloseDrainsThenReportsClosed) {
  Channel<std::string> ch(4);
  ASSERT_TRUE(ch.Send("a"));
  ASSERT_TRUE(ch.Send("b"));
  EXPECT_TRUE(ch.Close());
  EXPECT_FALSE(ch.Close());

  EXPECT_FALSE(ch.Send("c"));
  EXPECT_EQ(ch.TrySend("c"), ChannelStatus::kClosed);
  EXPECT_EQ(ch.Receive(), "a");
  std::optional<std::string> v;
  // The hour is never waited out: the wait checks its condition first, and "b" is already queued.
  EXPECT_EQ(ch.ReceiveFor(v, 1h), ChannelStatus::kOk);
  EXPECT_EQ(v, "b");
  EXPECT_EQ(ch.Receive(), std::nullopt);
  EXPECT_EQ(ch.TryReceive(v), ChannelStatus::kClosed);
  EXPECT_EQ(ch.ReceiveFor(v, 1h), ChannelStatus::kClosed);
}

TEST(ChannelTest, CloseWakesBlockedReceivers) {
  Channel<int> ch(0);
  // Starts non-empty, so the nullopt below can only come from Receive() returning.
  std::optional<int> got = 7;
  std::jthread receiver([&] { got = ch.Receive(); });
  ch.Close();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);
}

TEST(ChannelTest, HandOffNeverBuffers) {
  Channel<int> ch(0);
  // Nobody receives: the value is not parked in the channel.
  EXPECT_EQ(ch.TrySend(1), ChannelStatus::kWouldBlock);
  // The value sits in the queue while it is offered; on time-out the sender withdraws it, so the
  // TryReceive below finds nothing.
  EXPECT_EQ(ch.SendFor(1, 1ms), ChannelStatus::kTimeout);
  std::optional<int> v;
  EXPECT_EQ(ch.TryReceive(v), ChannelStatus::kWouldBlock);
  EXPECT_EQ(ch.Size(), 0u);

  // A waiting sender is taken by a receiver, and its Send reports success.
  std::atomic<bool> sent{false};
  std::jthread sender([&] { sent = ch.Send(5); });
  EXPECT_EQ(ch.Receive(), 5);
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(ChannelTest, HandOffSenderFailsWhenClosedBeforeTaken) {
  Channel<int> ch(0);
  std::atomic<int> result{-1};
  std::jthread sender([&] { result = ch.Send(9) ? 1 : 0; });
  while (ch.Size() == 0) std::this_thread::yield();  // the sender is offering its value
  // Closing before the value is queued would fail Send at its first check and leave the withdrawal
  // of an offered value untested.
  ch.Close();
  sender.join();
  EXPECT_EQ(result.load(), 0);
  std::optional<int> v;
  EXPECT_EQ(ch.TryReceive(v), ChannelStatus::kClosed);
}

TEST(ChannelTest, StopTokenEndsBlockedCalls) {
  Channel<int> ch(0);
  std::stop_source stop;
  std::atomic<int> send_status{-1};
  std::optional<int> got = 1;
  {
    std::jthread sender([&] { send_status = static_cast<int>(ch.Send(3, stop.get_token())); });
    while (ch.Size() == 0) std::this_thread::yield();
    stop.request_stop();
  }
  EXPECT_EQ(send_status.load(), static_cast<int>(ChannelStatus::kStopped));
  EXPECT_EQ(ch.Size(), 0u);  // the withdrawn value is gone

  std::stop_source stop2;
  std::jthread receiver([&] { got = ch.Receive(stop2.get_token()); });
  // May run before the receiver blocks; a wait given an already stopped token returns without
  // sleeping.
  stop2.request_stop();
  receiver.join();
  EXPECT_EQ(got, std::nullopt);
  EXPECT_FALSE(ch.IsClosed());
}

// Many senders and receivers: every value arrives exactly once, whatever the capacity.
TEST(ChannelTest, ConcurrentTrafficLosesAndDuplicatesNothing) {
  for (size_t capacity : {0u, 1u, 8u}) {
    SCOPED_TRACE(capacity);
    Channel<std::unique_ptr<int>> ch(capacity);
    constexpr int kSenders = 4, kPerSender = 500, kReceivers = 3;
    std::vector<std::vector<int>> received(kReceivers);
    {
      std::vector<std::jthread> receivers;
      for (int r = 0; r < kReceivers; ++r) {
        // Each receiver appends to its own vector, so no lock is needed; `r` is captured by value
        // because the loop changes it.
        receivers.emplace_back([&, r] {
          while (auto v = ch.Receive()) received[r].push_back(**v);
        });
      }
      {
        std::vector<std::jthread> senders;
        for (int s = 0; s < kSenders; ++s) {
          senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
              // Values are distinct across senders: sender 3 ends at 3 * 500 + 499 = 1999.
              ASSERT_TRUE(ch.Send(std::make_unique<int>(s * kPerSender + i)));
            }
          });
        }
      }
      // The senders are joined by now, so no send can fail; without this close the receivers would
      // never leave their loops and their join would hang.
      ch.Close();
    }
    // Sorts the values but keeps duplicates, so a value received twice shows up in the comparison
    // with 0 to 1999.
    std::multiset<int> all;
    for (auto& r : received) all.insert(r.begin(), r.end());
    ASSERT_EQ(all.size(), size_t{kSenders * kPerSender});
    int expect = 0;
    for (int v : all) EXPECT_EQ(v, expect++);
  }
}

}  // namespace
}  // namespace base
