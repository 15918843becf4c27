/*
 * Converts instants to and from ISO text, and database values to plain text. A timestamp is held
 * as seconds and nanoseconds; formatting splits the seconds into a day number and a time of day,
 * and parsing walks the text with a cursor, checks the fields and joins them again. Both
 * directions share one rule for early years: internal year y at or below 0 is written as 1 - y
 * with the suffix " BC". The text of a SqlValue is chosen by its kind, and a timestamp value
 * reuses the timestamp's own text.
 */
#include "sqlbuilder/value.h"

#include <cstdio>

#include "base/civil.h"

namespace sqlbuilder {

namespace {

using base::CivilFromDays;
using base::DaysFromCivil;
using base::FloorDiv;
using base::kSecondsPerDay;

// Needs a month already known to be 1 to 12; ParseIsoTimestamp checks that before it calls.
int64_t DaysInMonth(int64_t y, int64_t m) { return base::DaysInMonth(y, static_cast<int>(m)); }

}  // namespace

// Hour, minute and second are simply added up, so hour 24 gives midnight of the next day. `nanos`
// is stored as given, and the caller keeps it within 0 to 999999999.
Timestamp Timestamp::FromCivil(int year, unsigned month, unsigned day, unsigned hour,
                               unsigned minute, unsigned second, int32_t nanos) {
  return Timestamp{DaysFromCivil(year, month, day) * kSecondsPerDay + int64_t{hour} * 3600 +
                       int64_t{minute} * 60 + second,
                   nanos};
}

std::string Timestamp::IsoText() const {
  // Floor division keeps the time of day non-negative before 1970: seconds = -1 gives day -1 and
  // 86399 seconds into it, which prints as 23:59:59. Truncating division would give day 0 and a
  // negative time.
  const int64_t day_number = FloorDiv(seconds, kSecondsPerDay);
  const int64_t in_day = seconds - day_number * kSecondsPerDay;
  const base::CivilDate civil = CivilFromDays(day_number);
  int64_t year = civil.year;
  const bool bc = year <= 0;
  if (bc) year = 1 - year;  // the proleptic year 0 is 1 BC
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d",
                        static_cast<long long>(year), static_cast<int>(civil.month),
                        static_cast<int>(civil.day), static_cast<int>(in_day / 3600),
                        static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  std::string out(buf, static_cast<size_t>(n));
  // With nanos 0 the trimming loop would leave a bare dot, hence the test. Otherwise a non-zero
  // digit stops it: 500000000 becomes ".500000000", then ".5".
  if (nanos != 0) {
    n = std::snprintf(buf, sizeof buf, ".%09d", static_cast<int>(nanos));
    std::string_view frac(buf, static_cast<size_t>(n));
    while (frac.back() == '0') frac.remove_suffix(1);
    out.append(frac);
  }
  if (bc) out.append(" BC");
  return out;
}

std::string Timestamp::String() const { return IsoText() + " +0000 UTC"; }

namespace {

// A small cursor over the text being parsed.
struct Cursor {
  std::string_view s;
  bool Eat(char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
  }
  // Reads exactly `width` digits (or at least `width` when `at_least` is set).
  bool Digits(int width, int64_t& out, bool at_least = false) {
    size_t n = 0;
    while (n < s.size() && s[n] >= '0' && s[n] <= '9' && (at_least || n < size_t(width))) ++n;
    // At most 12 digits are taken, so the sum below can't overflow. On failure neither `out` nor
    // the cursor changes.
    if (n < size_t(width) || n > 12) return false;
    out = 0;
    for (size_t i = 0; i < n; ++i) out = out * 10 + (s[i] - '0');
    s.remove_prefix(n);
    return true;
  }
};

}  // namespace

base::Result<Timestamp> ParseIsoTimestamp(std::string_view text) {
  const auto bad = [&] {
    return base::Error::New(base::Format("sqlbuilder: cannot read timestamp %q", text));
  };
  Cursor c{text};
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!c.Digits(4, year, true) || !c.Eat('-') || !c.Digits(2, month) || !c.Eat('-') ||
      !c.Digits(2, day) || !c.Eat(' ') || !c.Digits(2, hour) || !c.Eat(':') ||
      !c.Digits(2, minute) || !c.Eat(':') || !c.Digits(2, second)) {
    return bad();
  }
  int64_t nanos = 0;
  if (c.Eat('.')) {
    int digits = 0;
    while (!c.s.empty() && c.s.front() >= '0' && c.s.front() <= '9') {
      // Digits after the ninth are consumed but dropped, so a longer fraction is truncated, not
      // rounded.
      if (digits < 9) {
        nanos = nanos * 10 + (c.s.front() - '0');
        ++digits;
      }
      c.s.remove_prefix(1);
    }
    if (digits == 0) return bad();
    // Scales a short fraction to nanoseconds: ".25" gives 25 after two digits, and seven more
    // steps make it 250000000.
    for (; digits < 9; ++digits) nanos *= 10;
  }
  int64_t offset = 0;
  if (!c.s.empty() && (c.s.front() == '+' || c.s.front() == '-')) {
    const int sign = c.s.front() == '-' ? -1 : 1;
    c.s.remove_prefix(1);
    int64_t oh = 0, om = 0, os = 0;
    if (!c.Digits(2, oh)) return bad();
    if (c.Eat(':') && !c.Digits(2, om)) return bad();
    if (c.Eat(':') && !c.Digits(2, os)) return bad();
    // The offset is subtracted at the end to reach UTC: "05:34:05+02:30" has offset 9000 and
    // becomes 03:04:05.
    offset = sign * (oh * 3600 + om * 60 + os);
  }
  bool bc = false;
  if (c.s == " BC") {
    bc = true;
    c.s = {};
  }
  // Any text left over fails here, such as " UTC". The year is checked as written, where 0 does
  // not exist, and the month before it is used to look up the month's length.
  if (!c.s.empty() || year < 1 || year > 999999 || month < 1 || month > 12 || hour > 23 ||
      minute > 59 || second > 59) {
    return bad();
  }
  // Must come before the day check, because leap years follow the internal year: 1 BC is year 0
  // and has a 29 February, while year 1 has none.
  if (bc) year = 1 - year;
  if (day < 1 || day > DaysInMonth(year, month)) return bad();
  return Timestamp{DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 +
                       second - offset,
                   static_cast<int32_t>(nanos)};
}

std::string SqlValue::String() const {
  switch (kind()) {
    case Kind::kNull:
      return "<nil>";
    case Kind::kBool:
      return bool_value() ? "true" : "false";
    case Kind::kInt64:
      return std::to_string(int64_value());
    case Kind::kUint64:
      return std::to_string(uint64_value());
    case Kind::kDouble:
      return base::Format("%v", double_value());
    case Kind::kText:
      // The text is returned as it is, without quotes or escapes.
      return text();
    case Kind::kBytes:
      return base::Format("%v", bytes());
    case Kind::kTimestamp:
      return time().String();
  }
  return {};
}

std::string_view KindName(SqlValue::Kind kind) {
  switch (kind) {
    case SqlValue::Kind::kNull:
      return "<nil>";
    case SqlValue::Kind::kBool:
      return "bool";
    case SqlValue::Kind::kInt64:
      return "int64";
    case SqlValue::Kind::kUint64:
      return "uint64";
    case SqlValue::Kind::kDouble:
      return "float64";
    case SqlValue::Kind::kText:
      return "string";
    case SqlValue::Kind::kBytes:
      return "[]uint8";
    case SqlValue::Kind::kTimestamp:
      return "timestamp";
  }
  return "?";
}

}  // namespace sqlbuilder
