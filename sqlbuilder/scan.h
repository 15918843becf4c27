// Dest: one destination of a row read (Rows::Scan), and the conversions into it.
//
// A Dest refers to a caller's variable and knows how to store a column value there:
//
//   std::string      text, bytes, numbers, booleans (their decimal or true/false text),
//                    timestamps (Timestamp::IsoText)
//   Bytes            bytes, text; NULL gives an empty byte string
//   integers         integers and decimal text, range-checked for the target's width
//                    (int16_t ... int64_t, uint16_t ... uint64_t)
//   bool             booleans, 0/1, and the texts t/f, true/false, 1/0 in any case
//   double           numbers and decimal text
//   Timestamp        timestamps
//   SqlValue         anything, as it came
//   std::optional<T> NULL gives an empty optional, anything else converts as for T
//   a Scanner        any type with `base::Error Scan(const sqlbuilder::SqlValue&)`: the value
//                    is handed to it as it came (its own database reader)
//
// Other than the optional, Bytes and Scanner destinations, NULL is refused. A failed
// conversion leaves the variable unchanged. A Dest is valid while its variable lives.

#ifndef VESK_SQLBUILDER_SCAN_H_
#define VESK_SQLBUILDER_SCAN_H_

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "base/error.h"
#include "sqlbuilder/value.h"

namespace sqlbuilder {

// A type that reads its own database form.
template <class T>
concept Scanner = requires(T& v, const SqlValue& s) {
  { v.Scan(s) } -> std::convertible_to<base::Error>;
};

namespace detail {
base::Error ScanString(SqlValue&& v, std::string& out);
base::Error ScanBytes(SqlValue&& v, Bytes& out);
base::Error ScanSigned(SqlValue&& v, int64_t min, int64_t max, std::string_view type, int64_t& out);
base::Error ScanUnsigned(SqlValue&& v, uint64_t max, std::string_view type, uint64_t& out);
base::Error ScanBool(SqlValue&& v, bool& out);
base::Error ScanDouble(SqlValue&& v, double& out);
base::Error ScanTimestamp(SqlValue&& v, Timestamp& out);

template <class T>
struct IsScanOptional : std::false_type {};
template <class T>
struct IsScanOptional<std::optional<T>> : std::true_type {};

template <class T>
base::Error ScanValue(SqlValue&& v, T& out);

template <class T>
constexpr bool kScannable = Scanner<T> || std::is_same_v<T, std::string> ||
                            std::is_same_v<T, Bytes> || std::is_same_v<T, bool> ||
                            std::is_same_v<T, double> || std::is_same_v<T, Timestamp> ||
                            std::is_same_v<T, SqlValue> || IsScanOptional<T>::value ||
                            (std::is_integral_v<T> && sizeof(T) >= 2);

template <class T>
base::Error ScanValue(SqlValue&& v, T& out) {
  if constexpr (Scanner<T>) {
    return out.Scan(v);
  } else if constexpr (std::is_same_v<T, SqlValue>) {
    out = std::move(v);
    return {};
  } else if constexpr (IsScanOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    base::Error err = ScanValue(std::move(v), inner);
    if (!err) out = std::move(inner);
    return err;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return ScanString(std::move(v), out);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    return ScanBytes(std::move(v), out);
  } else if constexpr (std::is_same_v<T, bool>) {
    return ScanBool(std::move(v), out);
  } else if constexpr (std::is_same_v<T, double>) {
    return ScanDouble(std::move(v), out);
  } else if constexpr (std::is_same_v<T, Timestamp>) {
    return ScanTimestamp(std::move(v), out);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    int64_t wide = 0;
    base::Error err =
        ScanSigned(std::move(v), std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                   base::Formatter<T>::kTypeName, wide);
    if (!err) out = static_cast<T>(wide);
    return err;
  } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
    uint64_t wide = 0;
    base::Error err = ScanUnsigned(std::move(v), std::numeric_limits<T>::max(),
                                   base::Formatter<T>::kTypeName, wide);
    if (!err) out = static_cast<T>(wide);
    return err;
  } else {
    static_assert(sizeof(T) == 0, "no scan conversion into this type");
  }
}
}  // namespace detail

class Dest {
 public:
  template <class T>
  requires detail::kScannable<T> Dest(
      T* target)  // NOLINT: implicit, so that Scan(&a, &b) reads naturally
      : target_(target), assign_([](void* p, SqlValue&& v) {
          return detail::ScanValue(std::move(v), *static_cast<T*>(p));
        }) {}

  // Stores `v` into the variable; an error leaves it unchanged.
  base::Error Assign(SqlValue&& v) const { return assign_(target_, std::move(v)); }

 private:
  void* target_;
  base::Error (*assign_)(void*, SqlValue&&);
};

}  // namespace sqlbuilder

#endif  // VESK_SQLBUILDER_SCAN_H_
