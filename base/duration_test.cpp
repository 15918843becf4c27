/*
 * Holds both directions of the duration notation to tables: texts that parse, texts refused with
 * an exact message, and values with their printed form. Each test runs its table in one loop, and
 * the row streamed into an assertion names the case that failed. The formatting test also feeds
 * its expected texts to the parser, which ties the two functions to each other.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace base {
namespace {

using std::chrono::nanoseconds;
// The products need 64 bits: kH is 3,600,000,000,000, far beyond a 32-bit int.
constexpr int64_t kUs = 1000, kMs = 1000 * kUs, kS = 1000 * kMs, kM = 60 * kS, kH = 60 * kM;

// The rows pin precision as well as syntax. 2^53 + 1 has no exact double, so whole numbers must
// not pass through one. 0.830103483285477580700h is about 2,988,372,539,827.7 ns and must lose the
// fraction, while 0.3333333333333333333h, a hair below 20 minutes, must still give the full 20. A
// magnitude of 2^63 is valid only after a minus sign.
TEST(DurationTest, ParsesValidTexts) {
  struct Case {
    const char* in;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"5s", 5 * kS},
      {"30s", 30 * kS},
      {"1478s", 1478 * kS},
      {"-5s", -5 * kS},
      {"+5s", 5 * kS},
      {"-0s", 0},
      {"5.0s", 5 * kS},
      {"5.6s", 5 * kS + 600 * kMs},
      {"5.s", 5 * kS},
      {".5s", 500 * kMs},
      {"1.004s", 1 * kS + 4 * kMs},
      {"10ns", 10},
      {"11us", 11 * kUs},
      {"12\xC2\xB5s", 12 * kUs},  // micro sign
      {"12\xCE\xBCs", 12 * kUs},  // Greek mu
      {"13ms", 13 * kMs},
      {"15m", 15 * kM},
      {"16h", 16 * kH},
      {"1.5h", 90 * kM},
      {"-2us", -2 * kUs},
      {"300ms", 300 * kMs},
      {"1m30s", 90 * kS},
      {"3h30m", 3 * kH + 30 * kM},
      {"10.5s4m", 4 * kM + 10 * kS + 500 * kMs},
      {"-2m3.4s", -(2 * kM + 3 * kS + 400 * kMs)},
      {"1h2m3s4ms5us6ns", kH + 2 * kM + 3 * kS + 4 * kMs + 5 * kUs + 6},
      {"39h9m14.425s", 39 * kH + 9 * kM + 14 * kS + 425 * kMs},
      {"52763797000ns", 52763797000},
      {"0.3333333333333333333h", 20 * kM},
      {"9007199254740993ns", (int64_t{1} << 53) + 1},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"9223372036854775.807us", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775.808us", std::numeric_limits<int64_t>::min()},
      {"0.100000000000000000000h", 6 * kM},
      {"0.830103483285477580700h", 49 * kM + 48 * kS + 372539827},
  };
  for (const auto& c : cases) {
    Result<nanoseconds> got = ParseDuration(c.in);
    // ASSERT rather than EXPECT, because got-> on a failed Result throws std::logic_error.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(got->count(), c.want) << c.in;
  }
}

// 3000000h is 1.08e19 ns, above 2^63 but below 2^64, so it fits an unsigned total and still has to
// be refused. 2^63 + 2^63 wraps to 0 in 64 bits, so the sum needs its own check. The "\xff" "ff"
// literal is split because a hex escape would otherwise swallow the f digits after it.
TEST(DurationTest, RejectsInvalidTextsWithExactMessages) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"+.s", R"(time: invalid duration "+.s")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"1.1.1s", R"(time: missing unit in duration "1.1.1s")"},
      {"5 s", R"(time: unknown unit " s" in duration "5 s")"},
      {"\x85\x85", R"(time: invalid duration "\x85\x85")"},
      {"\xff"
       "ff",
       R"(time: invalid duration "\xffff")"},
      {"hello \xff\xff world", R"(time: invalid duration "hello \xff\xff world")"},
      {"3\xc2\xb5", R"(time: unknown unit "\xc2\xb5" in duration "3\xc2\xb5")"},
      {"1\"s", R"(time: unknown unit "\"s" in duration "1\"s")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775.808us", R"(time: invalid duration "9223372036854775.808us")"},
      {"9223372036854ms775us808ns", R"(time: invalid duration "9223372036854ms775us808ns")"},
      {"-9223372036854775809ns", R"(time: invalid duration "-9223372036854775809ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      // Parts that fit one by one but not added up, down to a sum of exactly 2^64.
      {"9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "9223372036854775808ns9223372036854775808ns")"},
      {"-9223372036854775808ns9223372036854775808ns",
       R"(time: invalid duration "-9223372036854775808ns9223372036854775808ns")"},
      {"2562047h2562047h", R"(time: invalid duration "2562047h2562047h")"},
  };
  for (const auto& c : cases) {
    Result<nanoseconds> got = ParseDuration(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

// The minimum cannot be negated within int64_t, so its row demands a magnitude taken another way.
// Zero units below a printed one stay: kH gives 1h0m0s.
TEST(DurationTest, FormatsTheShortestForm) {
  struct Case {
    int64_t in;
    const char* want;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {1100, "1.1\xC2\xB5s"},
      {2200 * kUs, "2.2ms"},
      {100 * kMs, "100ms"},
      {1500 * kMs, "1.5s"},
      {3300 * kMs, "3.3s"},
      {90 * kS, "1m30s"},
      {4 * kM + 5 * kS, "4m5s"},
      {4 * kM + 5001 * kMs, "4m5.001s"},
      {5 * kH + 6 * kM + 7001 * kMs, "5h6m7.001s"},
      {8 * kM + 1, "8m0.000000001s"},
      {kH, "1h0m0s"},
      {-5 * kS, "-5s"},
      {-1, "-1ns"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatDuration(nanoseconds(c.in)), c.want) << c.in;
    // Every printed form reads back to the same value.
    Result<nanoseconds> back = ParseDuration(c.want);
    // Parses c.want, not the text just produced, so this half still runs when the comparison above
    // has failed.
    ASSERT_TRUE(back.ok()) << c.want;
    EXPECT_EQ(back->count(), c.in) << c.want;
  }
}

}  // namespace
}  // namespace base
