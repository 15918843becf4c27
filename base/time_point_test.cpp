/*
 * Checks TimePoint against fixed instants whose seconds and texts are written out by hand, so
 * conversions are compared with constants and not only with each other. The cases cluster where
 * carrying, flooring or range checks change the result.
 */
#include "base/time_point.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(TimePointTest, ZeroValueIsYearOneUtc) {
  TimePoint t;
  EXPECT_TRUE(t.IsZero());
  EXPECT_EQ(t.UnixSeconds(), -62135596800);
  EXPECT_EQ(t.Nanos(), 0);
  EXPECT_EQ(t.ZoneName(), "UTC");
  EXPECT_EQ(t.Rfc3339().value(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(t.String(), "0001-01-01 00:00:00 +0000 UTC");
  // The Unix epoch is an ordinary instant, distinct from the zero value.
  EXPECT_FALSE(TimePoint::FromUnix(0).IsZero());
}

TEST(TimePointTest, FromUnixFloorsNanosBeforeTheEpoch) {
  // Division truncates to carry 0 and rest -500000000; the negative rest then borrows one second,
  // giving -1 and 500000000.
  const TimePoint half = TimePoint::FromUnix(0, -500000000);
  EXPECT_EQ(half.UnixSeconds(), -1);
  EXPECT_EQ(half.Nanos(), 500000000);
  const TimePoint carried = TimePoint::FromUnix(1, 2500000000);
  EXPECT_EQ(carried.UnixSeconds(), 3);
  EXPECT_EQ(carried.Nanos(), 500000000);
}

TEST(TimePointTest, CivilRoundTripsAtTheEdges) {
  // Covers both ends of the four-digit years, the seconds on either side of the epoch, a leap day
  // in a century year, and the first second of year 10000.
  struct Case {
    CivilTime civil;
    int64_t unix_seconds;
  } cases[] = {
      {{1, 1, 1, 0, 0, 0, 0}, -62135596800},         {{1970, 1, 1, 0, 0, 0, 0}, 0},
      {{1969, 12, 31, 23, 59, 59, 0}, -1},           {{2000, 2, 29, 12, 0, 0, 0}, 951825600},
      {{9999, 12, 31, 23, 59, 59, 0}, 253402300799}, {{10000, 1, 1, 0, 0, 0, 0}, 253402300800},
  };
  for (const auto& c : cases) {
    const TimePoint t = TimePoint::FromCivil(c.civil);
    EXPECT_EQ(t.UnixSeconds(), c.unix_seconds) << c.civil.year;
    const CivilTime back = t.Civil();
    EXPECT_EQ(back.year, c.civil.year);
    EXPECT_EQ(back.month, c.civil.month);
    EXPECT_EQ(back.day, c.civil.day);
    EXPECT_EQ(back.hour, c.civil.hour);
    EXPECT_EQ(back.second, c.civil.second);
  }
}

TEST(TimePointTest, ZoneChangesTheTextNotTheInstant) {
  const TimePoint utc = TimePoint::FromUnix(0, 1500000000);
  const TimePoint east = utc.In(2 * 3600 + 30 * 60, "XST");
  EXPECT_EQ(utc, east);
  EXPECT_EQ(east.Rfc3339().value(), "1970-01-01T02:30:01.5+02:30");
  EXPECT_EQ(east.String(), "1970-01-01 02:30:01.5 +0230 XST");
  // Local second 1 - 3600 = -3599 falls on the previous day, and the missing name is replaced by
  // the offset.
  EXPECT_EQ(utc.In(-3600).String(), "1969-12-31 23:00:01.5 -0100 -0100");
}

TEST(TimePointTest, Rfc3339Parse) {
  struct Case {
    std::string text;
    int64_t seconds;
    int32_t nanos;
    int32_t offset;
    std::string back;  // Rfc3339 of the result
  } cases[] = {
      {"0001-01-01T00:00:00Z", -62135596800, 0, 0, "0001-01-01T00:00:00Z"},
      {"1970-01-01T00:00:01.5Z", 1, 500000000, 0, "1970-01-01T00:00:01.5Z"},
      {"1970-01-01T00:00:00.1234567891Z", 0, 123456789, 0, "1970-01-01T00:00:00.123456789Z"},
      {"2024-03-01T10:00:00-05:30", 1709307000, 0, -19800, "2024-03-01T10:00:00-05:30"},
  };
  for (const auto& c : cases) {
    auto t = TimePoint::ParseRfc3339(c.text);
    // Must be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(t.ok()) << c.text << ": " << t.error().Text();
    EXPECT_EQ(t->UnixSeconds(), c.seconds) << c.text;
    EXPECT_EQ(t->Nanos(), c.nanos) << c.text;
    EXPECT_EQ(t->UtcOffset(), c.offset) << c.text;
    EXPECT_EQ(t->Rfc3339().value(), c.back);
  }
  // Each text breaks a different rule. The one without a zone has 19 characters, so it already
  // fails the length test in the form check.
  for (const char* bad : {"", "2024-02-30T00:00:00Z", "2024-01-01T24:00:00Z",
                          "2024-01-01 00:00:00Z", "2024-01-01T00:00:00", "2024-01-01T00:00:00.Z",
                          "2024-01-01T00:00:00Zx", "2024-01-01T00:00:00+0100"}) {
    EXPECT_FALSE(TimePoint::ParseRfc3339(bad).ok()) << bad;
  }
}

TEST(TimePointTest, Rfc3339RefusesYearsBeyondFourDigits) {
  // Year 10000 is a valid instant; only its RFC 3339 text is refused.
  const TimePoint t = TimePoint::FromCivil({10000, 1, 1});
  EXPECT_FALSE(t.Rfc3339().ok());
}

}  // namespace
}  // namespace base
