#include "base/cancel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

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
