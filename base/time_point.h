// TimePoint: an instant with nanosecond resolution and a time zone.
//
// std::chrono's system_clock holds 64-bit nanoseconds and so covers only the years 1677 to 2262;
// the records of the bus need year 1 (the zero value) up to year 9999. A TimePoint keeps whole
// seconds since 1970-01-01T00:00:00Z, the nanoseconds within that second (always 0 to
// 999999999, also before 1970: half a second before the epoch is seconds -1, nanos 500000000),
// and the zone it is shown in (an offset east of UTC and a short name).
//
// The zero value is 0001-01-01T00:00:00 UTC. Equality and ordering look at the instant only:
// the same instant in two zones compares equal.
//
// A TimePoint is a small plain value; all operations are thread-safe.

#ifndef VESK_BASE_TIME_POINT_H_
#define VESK_BASE_TIME_POINT_H_

#include <array>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The calendar fields of an instant in some zone (proleptic Gregorian calendar).
struct CivilTime {
  int64_t year = 1;
  int month = 1;   // 1 to 12
  int day = 1;     // 1 to 31
  int hour = 0;    // 0 to 23
  int minute = 0;  // 0 to 59
  int second = 0;  // 0 to 59
  int32_t nanos = 0;
};

class TimePoint {
 public:
  // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z in seconds since the Unix epoch.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;
  static constexpr int64_t kMaxUnixSeconds = 253402300799;
  // The longest zone name kept; longer names are cut.
  static constexpr size_t kMaxZoneName = 7;

  // The zero instant, 0001-01-01T00:00:00 UTC.
  constexpr TimePoint() = default;

  // The instant `seconds` + `nanos` after the Unix epoch, in UTC. `nanos` may be any value;
  // it is carried into the seconds with floor division.
  static constexpr TimePoint FromUnix(int64_t seconds, int64_t nanos = 0) {
    TimePoint t;
    int64_t carry = nanos / kNanosPerSecond;
    int64_t rest = nanos % kNanosPerSecond;
    if (rest < 0) {
      rest += kNanosPerSecond;
      --carry;
    }
    t.seconds_ = seconds + carry;
    t.nanos_ = static_cast<int32_t>(rest);
    return t;
  }

  // The instant whose calendar fields in the zone `utc_offset` seconds east of UTC are the ones
  // given. Fields out of their range are carried (month 13 is January of the next year).
  static TimePoint FromCivil(const CivilTime& civil, int32_t utc_offset = 0,
                             std::string_view zone_name = "");

  // The current instant, in UTC.
  static TimePoint Now();

  // Whole seconds since 1970-01-01T00:00:00Z, rounded down.
  constexpr int64_t UnixSeconds() const { return seconds_; }
  // Nanoseconds within the second, 0 to 999999999.
  constexpr int32_t Nanos() const { return nanos_; }
  // The zone's offset east of UTC in seconds, and its name ("UTC" for the zero offset without
  // a name; empty for an unnamed fixed offset).
  constexpr int32_t UtcOffset() const { return offset_; }
  std::string_view ZoneName() const;

  // True for the zero instant 0001-01-01T00:00:00Z (in any zone).
  constexpr bool IsZero() const { return seconds_ == kZeroUnixSeconds && nanos_ == 0; }

  // The same instant shown in another zone.
  TimePoint In(int32_t utc_offset, std::string_view zone_name = "") const;
  TimePoint UTC() const { return In(0, ""); }

  // The calendar fields of this instant in its own zone.
  CivilTime Civil() const;

  // RFC 3339 text in the point's own zone: "2006-01-02T15:04:05.5Z" with only the fractional
  // digits needed, "Z" for a zero offset, else "+hh:mm"/"-hh:mm". Fails for a year outside
  // 0 to 9999.
  Result<std::string> Rfc3339() const;
  // Reads RFC 3339 text ("Z" or "+hh:mm"; any number of fractional digits up to nine). The zone
  // offset is kept.
  static Result<TimePoint> ParseRfc3339(std::string_view text);

  // The default text: "2006-01-02 15:04:05.999999999 -0700 MST" (the fraction only when not
  // zero), as log lines and error texts show a time.
  std::string String() const;

  friend constexpr bool operator==(const TimePoint& a, const TimePoint& b) {
    return a.seconds_ == b.seconds_ && a.nanos_ == b.nanos_;
  }
  friend constexpr std::strong_ordering operator<=>(const TimePoint& a, const TimePoint& b) {
    if (auto c = a.seconds_ <=> b.seconds_; c != 0) return c;
    return a.nanos_ <=> b.nanos_;
  }

 private:
  static constexpr int64_t kNanosPerSecond = 1000000000;

  int64_t seconds_ = kZeroUnixSeconds;
  int32_t nanos_ = 0;
  int32_t offset_ = 0;
  std::array<char, kMaxZoneName + 1> zone_{};  // NUL-terminated
};

}  // namespace base

#endif  // VESK_BASE_TIME_POINT_H_
