// ValueTraits<T>: how the mapper binds a C++ value, and how a row's value is read back into one.
//
//   static sqlbuilder::SqlValue ToValue(const T& v);
//   static base::Error FromValue(sqlbuilder::SqlValue&& value, T& out);  // out unchanged on error
//
// The primary template knows what the builder knows (sqlbuilder::ToSqlValue and
// sqlbuilder::Dest: numbers, texts, bytes, optional values, types with Value() and Scan()
// members), enumerations (their number; columns that store a text form convert first, see
// MarshaledScalarField) and base::TimePoint (its instant). A layer above specialises the traits
// for value types of its own (the schema model does for the bus identifier and checksum); a
// specialisation must be visible wherever such a value is bound, which including the header
// of the records that hold it ensures. The mapper itself knows no record or value type of any
// schema.

#ifndef VESK_ZORV_VALUE_H_
#define VESK_ZORV_VALUE_H_

#include <cstdint>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "base/time_point.h"
#include "sqlbuilder/expr.h"
#include "sqlbuilder/scan.h"
#include "sqlbuilder/value.h"

namespace zorv {

template <class T, class Enable = void>
struct ValueTraits {
  static sqlbuilder::SqlValue ToValue(const T& v) {
    if constexpr (std::is_same_v<T, base::TimePoint>) {
      return sqlbuilder::SqlValue::Time(sqlbuilder::Timestamp{v.UnixSeconds(), v.Nanos()});
    } else if constexpr (std::is_enum_v<T>) {
      return sqlbuilder::SqlValue::Int64(static_cast<int64_t>(v));
    } else {
      return sqlbuilder::ToSqlValue(v);
    }
  }

  static base::Error FromValue(sqlbuilder::SqlValue&& value, T& out) {
    if constexpr (std::is_same_v<T, base::TimePoint>) {
      sqlbuilder::Timestamp ts;
      base::Error err = sqlbuilder::Dest(&ts).Assign(std::move(value));
      if (!err) out = base::TimePoint::FromUnix(ts.seconds, ts.nanos);
      return err;
    } else if constexpr (std::is_enum_v<T>) {
      // An enumeration stored as its number, read from an integer or its decimal text.
      std::underlying_type_t<T> n{};
      base::Error err = sqlbuilder::Dest(&n).Assign(std::move(value));
      if (!err) out = static_cast<T>(n);
      return err;
    } else {
      return sqlbuilder::Dest(&out).Assign(std::move(value));
    }
  }
};

template <class T>
sqlbuilder::SqlValue ToValue(const T& v) {
  return ValueTraits<T>::ToValue(v);
}

// The clause itself for a clause, else a parameter bound to ToValue(v).
template <class T>
sqlbuilder::Clause Operand(const T& v) {
  if constexpr (sqlbuilder::ClauseLike<T>) {
    return sqlbuilder::Clause(v);
  } else {
    return sqlbuilder::Param(ToValue(v));
  }
}

}  // namespace zorv

#endif  // VESK_ZORV_VALUE_H_
