#include "base/cancel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(CancelTest, ErrorTexts) {
  EXPECT_EQ(ErrCanceled().Text(), "context canceled");
  EXPECT_EQ(ErrDeadlineExceeded().Text(), "context deadline exceeded");
}

TEST(CancelTest, CancelReachesEveryView) {
  CancelSource src;
  CancelToken tok = src.Token();
  EXPECT_FALSE(tok.Cancelled());
  EXPECT_FALSE(tok.Err());
  EXPECT_FALSE(tok.Deadline());

  std::optional<bool> woke;
  std::jthread waiter([&, st = tok.stop_token()] {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(mu);
    woke = cv.wait(lock, st, [] { return false; });
  });
  src.Cancel();
  src.Cancel();
  waiter.join();
  EXPECT_EQ(woke, false);  // woken by the stop, not by the predicate
  EXPECT_TRUE(tok.Cancelled());
  EXPECT_TRUE(tok.Done().IsClosed());
  EXPECT_TRUE(tok.Err().Is(ErrCanceled()));
}

TEST(CancelTest, ParentReachesChildrenNotTheOtherWay) {
  CancelSource parent;
  CancelSource child(parent.Token());
  CancelSource grandchild(child.Token());
  CancelSource sibling(parent.Token());

  sibling.Cancel();
  EXPECT_FALSE(parent.Token().Cancelled());
  EXPECT_FALSE(child.Token().Cancelled());

  parent.Cancel();
  EXPECT_TRUE(child.Token().Cancelled());
  EXPECT_TRUE(grandchild.Token().Done().IsClosed());
  EXPECT_TRUE(grandchild.Token().Err().Is(ErrCanceled()));

  // A child of a source already cancelled starts cancelled.
  CancelSource late(parent.Token());
  EXPECT_TRUE(late.Token().Cancelled());
}

TEST(CancelTest, DeadlineCancelsWithItsOwnReason) {
  CancelSource root;
  auto timed = CancelSource::WithTimeout(root.Token(), 1ms);
  CancelSource child(timed.Token());
  child.Token().Done().Wait();
  EXPECT_TRUE(timed.Token().Err().Is(ErrDeadlineExceeded()));
  EXPECT_TRUE(child.Token().Err().Is(ErrDeadlineExceeded()));
  EXPECT_FALSE(root.Token().Cancelled());

  // The earlier deadline wins; one already past cancels at once.
  const auto soon = CancelSource::Clock::now() + 1h;
  CancelSource outer(root.Token(), soon);
  CancelSource inner(outer.Token(), soon + 1h);
  EXPECT_EQ(inner.Token().Deadline(), soon);
  CancelSource past(root.Token(), CancelSource::Clock::now() - 1s);
  EXPECT_TRUE(past.Token().Err().Is(ErrDeadlineExceeded()));
}

// The threads of this process.
size_t ThreadCount() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

// Many deadlines at once, from several threads, added out of order and after a far one: each
// fires no earlier than its time, with its own reason, through Done() and the stop token alike,
// and no deadline costs a thread.
TEST(CancelTest, ManyDeadlinesShareOneTimer) {
  CancelSource root;
  const size_t pending_before = detail::PendingDeadlines();
  const auto far = CancelSource::WithTimeout(root.Token(), 1h);
  const size_t threads_before = ThreadCount();

  constexpr int kThreads = 4;
  constexpr int kPerThread = 50;
  std::atomic<int> early{0}, wrong_reason{0}, not_stopped{0}, timed_out{0};
  std::atomic<size_t> max_threads{0};
  {
    std::vector<std::jthread> callers;
    for (int t = 0; t < kThreads; ++t) {
      callers.emplace_back([&, t] {
        std::vector<int> delays_ms(kPerThread);
        for (int i = 0; i < kPerThread; ++i) delays_ms[i] = 1 + i % 25;
        std::shuffle(delays_ms.begin(), delays_ms.end(), std::mt19937(t));
        std::vector<CancelSource> sources;
        std::vector<CancelSource::Clock::time_point> deadlines;
        for (int ms : delays_ms) {
          deadlines.push_back(CancelSource::Clock::now() + std::chrono::milliseconds(ms));
          sources.emplace_back(root.Token(), deadlines.back());
        }
        size_t now_threads = ThreadCount();
        size_t seen = max_threads.load();
        while (now_threads > seen && !max_threads.compare_exchange_weak(seen, now_threads)) {
        }
        for (size_t i = 0; i < sources.size(); ++i) {
          CancelToken tok = sources[i].Token();
          if (!tok.Done().WaitFor(30s)) ++timed_out;
          if (CancelSource::Clock::now() < deadlines[i]) ++early;
          if (!tok.Err().Is(ErrDeadlineExceeded())) ++wrong_reason;
          if (!tok.stop_token().stop_requested()) ++not_stopped;
        }
      });
    }
  }
  EXPECT_EQ(timed_out, 0);
  EXPECT_EQ(early, 0);
  EXPECT_EQ(wrong_reason, 0);
  EXPECT_EQ(not_stopped, 0);
  // The callers are the only new threads (the timer runs already, for `far`).
  EXPECT_LE(max_threads.load(), threads_before + kThreads);
  EXPECT_FALSE(far.Token().Cancelled());
  EXPECT_EQ(detail::PendingDeadlines(), pending_before + 1);  // only `far` is left
}

// A source destroyed (or cancelled) before its deadline withdraws it: the deadline never fires
// for it later and leaves nothing behind in the timer.
TEST(CancelTest, DeadlineWithdrawnWhenTheSourceEndsFirst) {
  const size_t pending_before = detail::PendingDeadlines();
  CancelToken destroyed, cancelled;
  std::atomic<int> stops{0};
  {
    // Deadlines far enough away that only the source's end can stop them, however slow the
    // machine.
    auto a = CancelSource::WithTimeout(CancelToken(), 10min);
    auto b = CancelSource::WithTimeout(CancelToken(), 10min);
    destroyed = a.Token();
    cancelled = b.Token();
    std::stop_callback count(destroyed.stop_token(), [&] { ++stops; });
    EXPECT_EQ(detail::PendingDeadlines(), pending_before + 2);
    b.Cancel();
    EXPECT_TRUE(cancelled.Err().Is(ErrCanceled()));
    CancelSource moved_to = std::move(a);
    EXPECT_FALSE(destroyed.Cancelled());
  }
  EXPECT_EQ(detail::PendingDeadlines(), pending_before);
  EXPECT_EQ(stops, 1);
  // A later deadline still fires: the timer is not disturbed by the withdrawn ones.
  auto later = CancelSource::WithTimeout(CancelToken(), 30ms);
  EXPECT_TRUE(later.Token().Done().WaitFor(30s));
  EXPECT_TRUE(destroyed.Err().Is(ErrCanceled()));
  EXPECT_TRUE(cancelled.Err().Is(ErrCanceled()));
  EXPECT_EQ(stops, 1);
}

TEST(CancelTest, DestroyingTheSourceCancelsItsTokens) {
  CancelToken tok;
  {
    CancelSource src;
    tok = src.Token();
    CancelSource moved = std::move(src);
    EXPECT_FALSE(tok.Cancelled());
  }
  EXPECT_TRUE(tok.Cancelled());
  EXPECT_TRUE(tok.Err().Is(ErrCanceled()));

  CancelToken never;
  EXPECT_FALSE(never.Cancelled());
  EXPECT_FALSE(never.WaitFor(1ms));
}

}  // namespace
}  // namespace base
