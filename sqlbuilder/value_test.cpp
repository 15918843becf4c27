/*
 * Checks the text forms of timestamps and values, the conversion of C++ types into SqlValue, and
 * the reading of rows back into C++ variables. The scan tests feed one value at a time through a
 * one-row result set and compare whole error texts, so a change of wording in the library shows up
 * here. The last test covers the order of calls on Rows and how Row behaves with no row, a failed
 * query or too many rows.
 */
#include "sqlbuilder/value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "sqlbuilder/driver.h"
#include "sqlbuilder/scan.h"
#include "sqlbuilder/testing/printers.h"

namespace sqlbuilder {
namespace {

// Each case is formatted and then parsed back, so both directions must agree on the same text.
TEST(TimestampTest, IsoTextRoundTripsAcrossTheCalendar) {
  struct Case {
    Timestamp t;
    std::string text;
  };
  // The cases sit at the edges: the epoch, an instant before 1970 with a fraction, a leap day,
  // years at or below 0 (-43 is written as 44 BC) and a year of five digits.
  const Case cases[] = {
      {Timestamp{0, 0}, "1970-01-01 00:00:00"},
      {Timestamp::FromCivil(1, 1, 1), "0001-01-01 00:00:00"},
      {Timestamp::FromCivil(9999, 12, 31, 23, 59, 59, 999999000), "9999-12-31 23:59:59.999999"},
      {Timestamp::FromCivil(1969, 12, 31, 23, 59, 59, 500000000), "1969-12-31 23:59:59.5"},
      {Timestamp::FromCivil(2000, 2, 29, 12, 0, 0, 1), "2000-02-29 12:00:00.000000001"},
      {Timestamp::FromCivil(0, 3, 1), "0001-03-01 00:00:00 BC"},
      {Timestamp::FromCivil(-43, 3, 15), "0044-03-15 00:00:00 BC"},
      {Timestamp::FromCivil(12345, 6, 7), "12345-06-07 00:00:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.IsoText(), c.text);
    base::Result<Timestamp> back = ParseIsoTimestamp(c.text);
    // ASSERT rather than EXPECT, since `*back` on the next line needs a successful result.
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().Text();
    EXPECT_EQ(*back, c.t) << c.text;
  }
  // Pins an absolute number, because a calendar error made alike in both directions would still
  // round-trip. 1 January of year 1 lies 719162 days before 1970, and 719162 * 86400 =
  // 62135596800.
  EXPECT_EQ(Timestamp::FromCivil(1, 1, 1).seconds, -62135596800);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((Timestamp{0, 0}.String()), "1970-01-01 00:00:00 +0000 UTC");

  const auto sys =
      std::chrono::sys_days{std::chrono::year{2024} / 5 / 6} + std::chrono::microseconds(7);
  EXPECT_EQ(Timestamp::FromSysTime(sys).IsoText(), "2024-05-06 00:00:00.000007");
  // The time point has microsecond precision, so ToSysMicros loses nothing and the comparison can
  // be exact.
  EXPECT_EQ(Timestamp::FromSysTime(sys).ToSysMicros(), sys);
}

TEST(TimestampTest, ParsesZoneOffsetsAndRefusesTheRest) {
  EXPECT_EQ(*ParseIsoTimestamp("2024-01-02 03:04:05.25+00"),
            Timestamp::FromCivil(2024, 1, 2, 3, 4, 5, 250000000));
  EXPECT_EQ(*ParseIsoTimestamp("2024-01-02 05:34:05+02:30"),
            Timestamp::FromCivil(2024, 1, 2, 3, 4, 5));
  // A negative offset moves the instant forward: 23:00 at -01 is midnight UTC of the next day.
  EXPECT_EQ(*ParseIsoTimestamp("2024-01-01 23:00:00-01"), Timestamp::FromCivil(2024, 1, 2));
  // The inputs fail at different steps: "infinity" at the year, "2024-02-30" only at the length of
  // the month, "03:04:05." for want of a digit after the dot, and " UTC" as leftover text.
  for (const char* bad : {"infinity", "-infinity", "2024-02-30 00:00:00", "2023-02-29 00:00:00",
                          "2024-01-02", "2024-01-02 03:04:05.", "2024-13-01 00:00:00",
                          "2024-01-02 24:00:00", "2024-01-02 03:04:05 UTC", ""}) {
    base::Result<Timestamp> t = ParseIsoTimestamp(bad);
    ASSERT_FALSE(t.ok()) << bad;
    EXPECT_EQ(t.error().Text(), base::Format("sqlbuilder: cannot read timestamp %q", bad));
  }
}

TEST(SqlValueTest, ValuesOfCxxTypesAndTheirTextForms) {
  struct Owned {
    SqlValue Value() const { return SqlValue::Text("own"); }
  };
  EXPECT_EQ(ToSqlValue(Owned{}), SqlValue::Text("own"));
  EXPECT_EQ(ToSqlValue(std::optional<int>()), SqlValue());
  // An optional is unwrapped and converted again by its content, so an int ends up as the 64-bit
  // kind.
  EXPECT_EQ(ToSqlValue(std::optional<int>(3)), SqlValue::Int64(3));
  EXPECT_EQ(ToSqlValue(uint32_t{7}), SqlValue::Uint64(7));
  // The literal arrives as a char array and is read as a string_view, so its terminating zero is
  // not part of the value.
  EXPECT_EQ(ToSqlValue("lit"), SqlValue::Text("lit"));
  EXPECT_EQ(ToSqlValue(nullptr), SqlValue());
  EXPECT_EQ(ToSqlValue(Bytes{1, 2}), SqlValue::Blob({1, 2}));

  EXPECT_EQ(SqlValue().String(), "<nil>");
  EXPECT_EQ(SqlValue::Blob({1, 2, 255}).String(), "[1 2 255]");
  EXPECT_EQ(SqlValue::Bool(true).String(), "true");
  EXPECT_EQ(SqlValue::Double(1.5).String(), "1.5");
  EXPECT_EQ(KindName(SqlValue::Kind::kNull), "<nil>");
}

// Scans one value into a fresh T starting from `init`; returns the error text ("" for none).
template <class T>
std::string ScanOne(SqlValue v, T& out) {
  // One column named "c" in one row, which is why the expected errors speak of index 0 and name
  // "c".
  Rows rows = Rows::FromValues({"c"}, {{std::move(v)}});
  // EXPECT is needed here: a fatal ASSERT works only in functions that return void.
  EXPECT_TRUE(rows.Next());
  base::Error err = rows.Scan(&out);
  return err ? err.Text() : "";
}

TEST(ScanTest, ConvertsIntoEachDestinationKind) {
  const std::string prefix = "sqlbuilder: Scan error on column index 0, name \"c\": ";
  {
    int64_t v = 9;
    EXPECT_EQ(ScanOne(SqlValue::Text("-42"), v), "");
    EXPECT_EQ(v, -42);
    EXPECT_EQ(ScanOne(SqlValue(), v), prefix + "converting NULL to int64 is unsupported");
    EXPECT_EQ(ScanOne(SqlValue::Text("4x"), v),
              prefix + "converting string \"4x\" to int64: invalid syntax");
    // 1 << 63 is one more than the largest int64_t, the smallest unsigned value that must be
    // refused.
    EXPECT_EQ(ScanOne(SqlValue::Uint64(uint64_t{1} << 63), v),
              prefix + "converting uint64 \"9223372036854775808\" to int64: value out of range");
    EXPECT_EQ(v, -42);  // unchanged by the failures
  }
  {
    uint32_t v = 1;
    EXPECT_EQ(ScanOne(SqlValue::Int64(4294967295), v), "");
    EXPECT_EQ(v, 4294967295u);
    EXPECT_EQ(ScanOne(SqlValue::Int64(4294967296), v),
              prefix + "converting int64 \"4294967296\" to uint32: value out of range");
    EXPECT_EQ(ScanOne(SqlValue::Int64(-1), v),
              prefix + "converting int64 \"-1\" to uint32: value out of range");
    // A negative number in text counts as out of range for an unsigned target, not as a syntax
    // error.
    EXPECT_EQ(ScanOne(SqlValue::Text("-1"), v),
              prefix + "converting string \"-1\" to uint32: value out of range");
  }
  {
    uint64_t v = 0;
    EXPECT_EQ(ScanOne(SqlValue::Text("18446744073709551615"), v), "");
    EXPECT_EQ(v, std::numeric_limits<uint64_t>::max());
    int16_t small = 0;
    EXPECT_EQ(ScanOne(SqlValue::Int64(40000), small),
              prefix + "converting int64 \"40000\" to int16: value out of range");
  }
  {
    std::string s = "keep";
    EXPECT_EQ(ScanOne(SqlValue::Blob({'h', 'i'}), s), "");
    EXPECT_EQ(s, "hi");
    EXPECT_EQ(ScanOne(SqlValue::Int64(5), s), "");
    EXPECT_EQ(s, "5");
    // A string target receives the IsoText form, without the " +0000 UTC" that String() adds.
    EXPECT_EQ(ScanOne(SqlValue::Time(Timestamp::FromCivil(2020, 1, 2)), s), "");
    EXPECT_EQ(s, "2020-01-02 00:00:00");
    EXPECT_EQ(ScanOne(SqlValue(), s), prefix + "converting NULL to string is unsupported");
    EXPECT_EQ(s, "2020-01-02 00:00:00");
  }
  {
    Bytes b = {9};
    EXPECT_EQ(ScanOne(SqlValue::Text("ab"), b), "");
    EXPECT_EQ(b, (Bytes{'a', 'b'}));
    // NULL empties a byte string, whereas the string above reports an error and keeps its content.
    EXPECT_EQ(ScanOne(SqlValue(), b), "");
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(ScanOne(SqlValue::Int64(1), b),
              prefix + "unsupported Scan, storing int64 into type []uint8");
  }
  {
    bool b = false;
    for (const char* yes : {"t", "TRUE", "1"}) {
      // Reset before each scan, so that a true left by the previous word can't hide a failure.
      b = false;
      EXPECT_EQ(ScanOne(SqlValue::Text(yes), b), "");
      EXPECT_TRUE(b) << yes;
    }
    EXPECT_EQ(ScanOne(SqlValue::Text("yes"), b),
              prefix + "converting string \"yes\" to bool: invalid syntax");
  }
  {
    double d = 0;
    EXPECT_EQ(ScanOne(SqlValue::Text("2.5"), d), "");
    EXPECT_EQ(d, 2.5);
    Timestamp t;
    // Even well-formed ISO text is not parsed into a Timestamp by Scan.
    EXPECT_EQ(ScanOne(SqlValue::Text("2020-01-01 00:00:00"), t),
              prefix + "unsupported Scan, storing string into type timestamp");
    std::optional<int32_t> o = 5;
    // An optional takes NULL by becoming empty; the 5 it starts with shows that the old content is
    // really dropped.
    EXPECT_EQ(ScanOne(SqlValue(), o), "");
    EXPECT_FALSE(o.has_value());
    EXPECT_EQ(ScanOne(SqlValue::Text("12"), o), "");
    EXPECT_EQ(o, 12);
  }
}

// A type with its own database reader.
struct Tagged {
  std::string seen;
  // Refuses integers, to give the tests an error of its own, and otherwise records the kind it was
  // given. An empty Error means success.
  base::Error Scan(const SqlValue& v) {
    if (v.kind() == SqlValue::Kind::kInt64) return base::Error::New("no numbers");
    seen = std::string(KindName(v.kind()));
    return {};
  }
};

TEST(ScanTest, ScannersReceiveTheValueAsItCame) {
  Tagged t;
  // NULL is handed to the type's own Scan instead of being refused as it is for int64_t.
  EXPECT_EQ(ScanOne(SqlValue(), t), "");
  EXPECT_EQ(t.seen, "<nil>");
  Rows rows = Rows::FromValues({"a", "b"}, {{SqlValue::Text("s"), SqlValue::Int64(1)}});
  ASSERT_TRUE(rows.Next());
  std::string a;
  base::Error err = rows.Scan(&a, &t);
  EXPECT_EQ(err.Text(), "sqlbuilder: Scan error on column index 1, name \"b\": no numbers");
  // The wrapped error adds the column's position and name but keeps the original as its cause.
  EXPECT_EQ(err.Cause().Text(), "no numbers");
  EXPECT_EQ(a, "s");  // columns before the failure are set
}

TEST(RowsTest, CursorRules) {
  Rows rows = Rows::FromValues({"a"}, {{SqlValue::Int64(1)}, {SqlValue::Int64(2)}});
  int64_t v = 0;
  EXPECT_EQ(rows.Scan(&v).Text(), "sqlbuilder: Scan called without calling Next");
  ASSERT_TRUE(rows.Next());
  std::string extra;
  // A wrong number of destinations is an error, yet the cursor remains usable: the next call to
  // Next moves on to the second row.
  EXPECT_EQ(rows.Scan(&v, &extra).Text(),
            "sqlbuilder: expected 1 destination arguments in Scan, not 2");
  ASSERT_TRUE(rows.Next());
  ASSERT_FALSE(rows.Scan(&v));
  EXPECT_EQ(v, 2);
  EXPECT_FALSE(rows.Next());
  // The column names can still be read after the last row; only Close ends that.
  EXPECT_EQ(*rows.Columns(), std::vector<std::string>{"a"});
  EXPECT_FALSE(rows.Close());
  EXPECT_FALSE(rows.Next());
  EXPECT_EQ(rows.Columns().error().Text(), "sqlbuilder: Rows are closed");

  // Row holds on to its outcome until Scan: an empty result gives ErrNoRows, a failed query its
  // own error, and of two rows the first is read and the second ignored without an error.
  Row none(Rows::FromValues({"a"}, {}));
  EXPECT_TRUE(none.Scan(&v).Is(ErrNoRows()));
  Row failed(base::Error::New("query failed"));
  EXPECT_EQ(failed.Scan(&v).Text(), "query failed");
  Row one(Rows::FromValues({"a"}, {{SqlValue::Int64(7)}, {SqlValue::Int64(8)}}));
  EXPECT_FALSE(one.Scan(&v));
  EXPECT_EQ(v, 7);
}

}  // namespace
}  // namespace sqlbuilder
