// SqlValue: one value on its way to or from the database.
//
// Every value that a statement carries is bound as a parameter ($1, $2, ...) and travels as a
// SqlValue; every column read back arrives as one. The kinds are those a driver can hand over:
// NULL, a boolean, a signed or unsigned 64-bit integer, a double, a text, a byte string and a
// timestamp.
//
// Timestamp is an instant in UTC with nanoseconds, wide enough for the years 1 to 9999 (and
// beyond). Timestamp columns of this system are zone-less: the driver writes the instant's UTC
// wall-clock time and reads it back as UTC, so what is read back is the instant that was stored,
// whatever the machine's time zone.
//
// ToSqlValue() turns a C++ value into a SqlValue: the built-in kinds, std::optional (empty is
// NULL), and any type with a member `sqlbuilder::SqlValue Value() const` (its own database form).
//
// Plain values; thread-compatible.

#ifndef VESK_SQLBUILDER_VALUE_H_
#define VESK_SQLBUILDER_VALUE_H_

#include <chrono>
#include <compare>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace sqlbuilder {

// A byte string (bytea).
using Bytes = std::vector<uint8_t>;

// An instant: seconds since 1970-01-01 00:00:00 UTC and the nanoseconds within that second
// (0 to 999999999, also for instants before 1970).
struct Timestamp {
  int64_t seconds = 0;
  int32_t nanos = 0;

  // The instant of a std::chrono system-clock time point (any precision).
  template <class Duration>
  static Timestamp FromSysTime(std::chrono::sys_time<Duration> t) {
    using std::chrono::duration_cast;
    using std::chrono::floor;
    const auto secs = floor<std::chrono::seconds>(t);
    const auto rest = duration_cast<std::chrono::nanoseconds>(t - secs);
    return Timestamp{secs.time_since_epoch().count(), static_cast<int32_t>(rest.count())};
  }
  // The instant at microsecond precision (truncated); sys_time<microseconds> spans far more
  // than the years 1 to 9999.
  std::chrono::sys_time<std::chrono::microseconds> ToSysMicros() const {
    return std::chrono::sys_time<std::chrono::microseconds>(
        std::chrono::microseconds(seconds * 1000000 + nanos / 1000));
  }

  // A civil UTC date and time; fields are not range-checked beyond what the calendar needs.
  static Timestamp FromCivil(int year, unsigned month, unsigned day, unsigned hour = 0,
                             unsigned minute = 0, unsigned second = 0, int32_t nanos = 0);

  // "2006-01-02 15:04:05.999999999" in UTC, trailing zeros of the fraction dropped (no
  // fraction when it is 0); years before 1 carry the suffix " BC" (year 0 is 1 BC). This is the
  // form bound to PostgreSQL.
  std::string IsoText() const;
  // As IsoText, followed by " +0000 UTC": the plain text form used in log lines.
  std::string String() const;

  friend bool operator==(const Timestamp&, const Timestamp&) = default;
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// Parses PostgreSQL's ISO output of a timestamp ("YYYY-MM-DD HH:MM:SS[.ffffff][+HH[:MM[:SS]]]
// [ BC]"); a zone offset, when present, is applied. "infinity" and "-infinity" are refused.
base::Result<Timestamp> ParseIsoTimestamp(std::string_view text);

struct Null {
  friend bool operator==(Null, Null) = default;
};

class SqlValue {
 public:
  enum class Kind { kNull, kBool, kInt64, kUint64, kDouble, kText, kBytes, kTimestamp };

  SqlValue() = default;  // NULL
  SqlValue(Null) {}      // NOLINT: implicit
  static SqlValue Bool(bool v) { return SqlValue(Rep(std::in_place_index<1>, v)); }
  static SqlValue Int64(int64_t v) { return SqlValue(Rep(std::in_place_index<2>, v)); }
  static SqlValue Uint64(uint64_t v) { return SqlValue(Rep(std::in_place_index<3>, v)); }
  static SqlValue Double(double v) { return SqlValue(Rep(std::in_place_index<4>, v)); }
  static SqlValue Text(std::string v) {
    return SqlValue(Rep(std::in_place_index<5>, std::move(v)));
  }
  static SqlValue Blob(Bytes v) { return SqlValue(Rep(std::in_place_index<6>, std::move(v))); }
  static SqlValue Time(Timestamp v) { return SqlValue(Rep(std::in_place_index<7>, v)); }

  Kind kind() const { return static_cast<Kind>(rep_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }

  // Accessors; each is valid only for its kind (std::bad_variant_access otherwise).
  bool bool_value() const { return std::get<1>(rep_); }
  int64_t int64_value() const { return std::get<2>(rep_); }
  uint64_t uint64_value() const { return std::get<3>(rep_); }
  double double_value() const { return std::get<4>(rep_); }
  const std::string& text() const { return std::get<5>(rep_); }
  std::string& text() { return std::get<5>(rep_); }
  const Bytes& bytes() const { return std::get<6>(rep_); }
  Bytes& bytes() { return std::get<6>(rep_); }
  const Timestamp& time() const { return std::get<7>(rep_); }

  // The plain text form of the value, as log lines show it: "<nil>", true, 42, the text
  // itself, bytes as "[1 2 3]", a timestamp as Timestamp::String.
  std::string String() const;

  friend bool operator==(const SqlValue&, const SqlValue&) = default;

 private:
  using Rep =
      std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Bytes, Timestamp>;
  explicit SqlValue(Rep rep) : rep_(std::move(rep)) {}
  Rep rep_;
};

// The name of a kind, as error texts name a value's type: "<nil>", "bool", "int64", "uint64",
// "float64", "string", "[]uint8", "timestamp".
std::string_view KindName(SqlValue::Kind kind);

// A type that hands its own database form over.
template <class T>
concept Valuer = requires(const T& v) {
  { v.Value() } -> std::convertible_to<SqlValue>;
};

template <class T>
SqlValue ToSqlValue(const T& v);

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

// The database form of a C++ value. Enumerations have no implicit form: convert them first
// (to their text form or their number), as the schema says.
template <class T>
SqlValue ToSqlValue(const T& v) {
  if constexpr (std::is_same_v<T, SqlValue>) {
    return v;
  } else if constexpr (std::is_same_v<T, Null> || std::is_same_v<T, std::nullptr_t> ||
                       std::is_same_v<T, std::nullopt_t>) {
    return SqlValue();
  } else if constexpr (Valuer<T>) {
    return v.Value();
  } else if constexpr (detail::IsOptional<T>::value) {
    return v.has_value() ? ToSqlValue(*v) : SqlValue();
  } else if constexpr (std::is_same_v<T, bool>) {
    return SqlValue::Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>) {
    return SqlValue::Int64(v);
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, char>) {
    return SqlValue::Uint64(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    return SqlValue::Double(v);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return SqlValue::Blob(v);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return SqlValue::Time(v);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return SqlValue::Text(std::string(std::string_view(v)));
  } else {
    static_assert(sizeof(T) == 0, "no database form for this type; give it a Value() member");
  }
}

}  // namespace sqlbuilder

template <>
struct base::Formatter<sqlbuilder::SqlValue> {
  static constexpr std::string_view kTypeName = "sqlbuilder.SqlValue";
  static void Format(base::FormatState& st, const sqlbuilder::SqlValue& v) {
    st.WriteString(v.String());
  }
};

#endif  // VESK_SQLBUILDER_VALUE_H_
