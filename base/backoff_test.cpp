/*
 * Drives ExpBackoff with a recording sleep and scripted fractions, so no real time passes, and
 * samples RandomFraction for its range.
 */
#include "base/backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

using std::chrono::nanoseconds;

TEST(BackoffTest, EachWaitGrowsByAFractionOfItself) {
  std::vector<nanoseconds> waits;
  // One fraction for each Sleep() below; at() throws if a call draws more than one.
  const std::vector<float> fractions = {0.5f, 0.0f, 0.999f};
  size_t next = 0;
  ExpBackoff backoff(
      std::chrono::milliseconds(100), [&](nanoseconds d) { waits.push_back(d); },
      [&] { return fractions.at(next++); });
  for (int i = 0; i < 3; ++i) backoff.Sleep();
  // 0.5 shows in the second wait, 0 leaves the third unchanged, and 0.999 reaches only duration().
  EXPECT_EQ(waits, (std::vector<nanoseconds>{nanoseconds(100'000'000), nanoseconds(150'000'000),
                                             nanoseconds(150'000'000)}));
  // 150 ms * 0.999 in single precision, truncated.
  EXPECT_EQ(backoff.duration(), nanoseconds(150'000'000 + 149'850'000));
}

TEST(BackoffTest, RandomFractionIsInUnitInterval) {
  for (int i = 0; i < 10000; ++i) {
    float r = RandomFraction();
    ASSERT_GE(r, 0.0f);
    ASSERT_LT(r, 1.0f);
  }
}

}  // namespace
}  // namespace base
