/*
 * Exercises an Event from one thread and from several: closing once, waking all waiters, and
 * giving up on a time-out or stop request. Threads are joined before their results are read.
 */
#include "base/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(EventTest, CloseIsOnceAndSticks) {
  Event e;
  EXPECT_FALSE(e.IsClosed());
  EXPECT_TRUE(e.Close());
  EXPECT_FALSE(e.Close());
  EXPECT_TRUE(e.IsClosed());
  e.Wait();  // returns at once
  EXPECT_TRUE(e.WaitFor(0s));
  EXPECT_TRUE(e.Wait(std::stop_token()));
}

TEST(EventTest, CloseWakesEveryWaiterAndPublishesWrites) {
  Event e;
  int payload = 0;
  std::atomic<int> saw{0};
  {
    // The inner scope joins the waiters in the jthread destructors, so `saw` is final when
    // checked. `payload` is a plain int; only Close() orders its write before the reads.
    std::vector<std::jthread> waiters;
    for (int i = 0; i < 4; ++i) {
      waiters.emplace_back([&] {
        e.Wait();
        if (payload == 42) saw.fetch_add(1);
      });
    }
    payload = 42;
    e.Close();
  }
  EXPECT_EQ(saw.load(), 4);
}

TEST(EventTest, BoundedWaitsGiveUpOnAnOpenEvent) {
  Event e;
  EXPECT_FALSE(e.WaitFor(1ms));

  std::stop_source stop;
  std::atomic<bool> result{true};
  std::jthread waiter([&] { result = e.Wait(stop.get_token()); });
  stop.request_stop();
  waiter.join();
  EXPECT_FALSE(result.load());
  EXPECT_FALSE(e.IsClosed());

  // A closed event wins over a stop already requested.
  e.Close();
  EXPECT_TRUE(e.Wait(stop.get_token()));
  // Returns without waiting the hour, because the predicate is tested first.
  EXPECT_TRUE(e.WaitFor(1h, stop.get_token()));
}

}  // namespace
}  // namespace base
