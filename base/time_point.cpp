/*
 * Converts instants between Unix seconds, calendar fields and text. FromCivil() subtracts the zone
 * offset to get UTC seconds, and Civil() adds it back before splitting the seconds into fields.
 * Both text writers start from Civil(), while the parser fills a CivilTime, checks its ranges and
 * hands it to FromCivil(). The stored seconds stay in UTC throughout, so the offset and name
 * change only how an instant is shown.
 */
#include "base/time_point.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "base/civil.h"
#include "base/format.h"

namespace base {
namespace {

void CivilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  // The base:: qualifier is needed because this helper's own name hides the one-argument function
  // here.
  const CivilDate date = base::CivilFromDays(z);
  y = date.year;
  m = date.month;
  d = date.day;
}

int DaysIn(int64_t y, int m) { return DaysInMonth(y, m); }

// The fraction ".5", ".123456789" without trailing zeros; empty for zero.
std::string Fraction(int32_t nanos) {
  // Without this return the erase below would strip all nine digits and leave a lone dot. For
  // 1000000 the padded text "001000000" is cut to "001"; the padding keeps the leading zeros.
  if (nanos == 0) return "";
  std::string digits = Format("%09d", nanos);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

// Reads exactly `n` decimal digits at `pos`.
bool Digits(std::string_view s, size_t pos, size_t n, int& out) {
  // Short input fails here before any character is read. On a false return `out` may hold part of
  // a number.
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

TimePoint TimePoint::FromCivil(const CivilTime& c, int32_t utc_offset, std::string_view zone_name) {
  const int64_t month0 = c.month - 1;
  // Counting months from 0 lets floor division carry both ways: month 13 gives month0 12, so
  // January of the next year; month 0 gives month0 -1, so December of the year before.
  const int64_t year = c.year + FloorDiv(month0, 12);
  const int month = static_cast<int>(month0 - FloorDiv(month0, 12) * 12) + 1;
  // Counting on from the first of the month carries an excess day: 31 April becomes 1 May.
  const int64_t days = DaysFromCivil(year, month, 1) + (c.day - 1);
  const int64_t secs = days * kSecondsPerDay + int64_t{c.hour} * 3600 + int64_t{c.minute} * 60 +
                       c.second - utc_offset;
  return FromUnix(secs, c.nanos).In(utc_offset, zone_name);
}

TimePoint TimePoint::Now() {
  struct timespec ts {};
  // This is the wall clock, which can jump when the system time is set, so differences between two
  // calls are not reliable durations.
  clock_gettime(CLOCK_REALTIME, &ts);
  return FromUnix(ts.tv_sec, ts.tv_nsec);
}

std::string_view TimePoint::ZoneName() const {
  if (zone_[0] == '\0' && offset_ == 0) return "UTC";
  // The view points into this object and must not outlive it.
  return std::string_view(zone_.data());
}

TimePoint TimePoint::In(int32_t utc_offset, std::string_view zone_name) const {
  TimePoint t = *this;
  t.offset_ = utc_offset;
  t.zone_.fill('\0');
  // At most seven of the eight bytes are written, which leaves the NUL that ZoneName() relies on.
  const size_t n = std::min(zone_name.size(), kMaxZoneName);
  std::memcpy(t.zone_.data(), zone_name.data(), n);
  return t;
}

CivilTime TimePoint::Civil() const {
  CivilTime c;
  const int64_t local = seconds_ + offset_;
  // Flooring keeps `rest` within 0 to 86399 before 1970 too: local second -1 gives day -1 and rest
  // 86399, which is 23:59:59 on 1969-12-31.
  const int64_t days = FloorDiv(local, kSecondsPerDay);
  const int64_t rest = local - days * kSecondsPerDay;
  CivilFromDays(days, c.year, c.month, c.day);
  c.hour = static_cast<int>(rest / 3600);
  c.minute = static_cast<int>(rest / 60 % 60);
  c.second = static_cast<int>(rest % 60);
  c.nanos = nanos_;
  return c;
}

Result<std::string> TimePoint::Rfc3339() const {
  const CivilTime c = Civil();
  if (c.year < 0 || c.year > 9999) {
    return Error::New("Time.Rfc3339: year outside of range [0,9999]");
  }
  std::string out =
      Format("%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  out += Fraction(nanos_);
  const int32_t minutes = offset_ / 60;
  if (minutes == 0) {
    out += 'Z';
  } else {
    // The sign is written once, so hours and minutes come from the absolute value: -330 minutes
    // becomes "-05:30".
    const int32_t m = minutes < 0 ? -minutes : minutes;
    out += Format("%c%02d:%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
  }
  return out;
}

Result<TimePoint> TimePoint::ParseRfc3339(std::string_view s) {
  auto fail = [&](std::string_view why) {
    return Error::New(Format("parsing time %q: %s", s, why));
  };
  CivilTime c;
  int year = 0;
  // The size test must come before s[4] is read. 20 is the 19 characters of date and time plus at
  // least one for the zone.
  if (!Digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !Digits(s, 5, 2, c.month) ||
      s[7] != '-' || !Digits(s, 8, 2, c.day) || s[10] != 'T' || !Digits(s, 11, 2, c.hour) ||
      s[13] != ':' || !Digits(s, 14, 2, c.minute) || s[16] != ':' || !Digits(s, 17, 2, c.second)) {
    return fail("not in the form 2006-01-02T15:04:05Z07:00");
  }
  c.year = year;
  if (c.month < 1 || c.month > 12) return fail("month out of range");
  if (c.day < 1 || c.day > DaysIn(c.year, c.month)) return fail("day out of range");
  if (c.hour > 23) return fail("hour out of range");
  if (c.minute > 59) return fail("minute out of range");
  if (c.second > 59) return fail("second out of range");
  size_t pos = 19;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t n = 0;
    int32_t nanos = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits after the ninth are consumed but dropped, not rounded. Fewer than nine are scaled
      // up below: ".5" gives 5, then 500000000.
      if (n < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return fail("missing fractional digits");
    for (size_t i = n; i < 9; ++i) nanos *= 10;
    c.nanos = nanos;
  }
  int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int hh = 0, mm = 0;
    if (!Digits(s, pos + 1, 2, hh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !Digits(s, pos + 4, 2, mm)) {
      return fail("bad zone offset");
    }
    if (hh > 23 || mm > 59) return fail("zone offset out of range");
    // `pos` must still be at the sign here, so it moves on only afterwards. "-05:30" gives -(18000
    // + 1800) = -19800.
    offset = (hh * 3600 + mm * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return fail("missing zone");
  }
  if (pos != s.size()) return fail("extra text after the time");
  return FromCivil(c, offset, "");
}

std::string TimePoint::String() const {
  const CivilTime c = Civil();
  std::string out =
      Format("%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
  out += Fraction(nanos_);
  const int32_t minutes = offset_ / 60;
  const int32_t m = minutes < 0 ? -minutes : minutes;
  const std::string offset = Format("%c%02d%02d", minutes < 0 ? '-' : '+', m / 60, m % 60);
  out += ' ';
  out += offset;
  out += ' ';
  const std::string_view name = ZoneName();
  // An unnamed non-zero offset stands in for its own name, as in "-0100 -0100".
  out += name.empty() ? std::string_view(offset) : name;
  return out;
}

}  // namespace base
