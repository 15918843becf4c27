#include "base/drain_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "base/event.h"

namespace base {
namespace {

using namespace std::chrono_literals;

DrainQueue<int>::Clock::time_point In(std::chrono::milliseconds ms) {
  return DrainQueue<int>::Clock::now() + ms;
}

TEST(DrainQueueTest, DrainsInOrderAndFlushWaitsForIt) {
  std::mutex mu;
  std::vector<int> drained;
  DrainQueue<int> queue(1000, [&](int& item, std::stop_token) {
    std::lock_guard<std::mutex> lock(mu);
    drained.push_back(item);
  });
  std::vector<int> pushed;
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(queue.Push(i));
    pushed.push_back(i);
  }
  ASSERT_TRUE(queue.Flush(In(30000ms)));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(drained, pushed);
  EXPECT_EQ(queue.Dropped(), 0u);
}

// While the consumer is stuck, pushes return at once: `capacity` items wait, the rest are
// dropped and counted, and Flush gives up at its deadline. Once the consumer moves, the
// waiting items follow in order.
TEST(DrainQueueTest, AStuckConsumerNeverBlocksCallers) {
  Event taken, gate;
  std::mutex mu;
  std::vector<int> drained;
  DrainQueue<int> queue(3, [&](int& item, std::stop_token stop) {
    taken.Close();
    gate.Wait(stop);
    std::lock_guard<std::mutex> lock(mu);
    drained.push_back(item);
  });
  ASSERT_TRUE(queue.Push(0));
  ASSERT_TRUE(taken.WaitFor(30s));  // item 0 is in the consumer's hands
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(queue.Push(i));
  EXPECT_FALSE(queue.Push(4));
  EXPECT_FALSE(queue.Push(5));
  EXPECT_EQ(queue.Dropped(), 2u);
  EXPECT_FALSE(queue.Flush(In(20ms)));

  gate.Close();
  ASSERT_TRUE(queue.Flush(In(30000ms)));
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(drained, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(queue.Dropped(), 2u);
}

// Destruction stops a drain in progress through its stop token (this test hangs otherwise)
// and drops what is still queued.
TEST(DrainQueueTest, DestructionStopsTheDrainInProgress) {
  Event taken, never;
  int calls = 0;
  bool stopped = false;
  {
    DrainQueue<int> queue(10, [&](int&, std::stop_token stop) {
      ++calls;
      taken.Close();
      never.Wait(stop);
      stopped = stop.stop_requested();
    });
    ASSERT_TRUE(queue.Push(1));
    ASSERT_TRUE(queue.Push(2));
    ASSERT_TRUE(taken.WaitFor(30s));
  }
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace base
