// How the mapper binds C++ values: the builder's own kinds (sqlbuilder::ToSqlValue), plus the
// schema's identifier (its 36-character text), time points (their instant), the CRC-32C
// checksum (an unsigned number) and enumerations (their number; columns that store a text form
// convert first, see MarshaledScalarField).

#ifndef VESK_ZORV_VALUE_H_
#define VESK_ZORV_VALUE_H_

#include <cstdint>
#include <type_traits>

#include "base/time_point.h"
#include "sqlbuilder/expr.h"
#include "sqlbuilder/value.h"
#include "uuid/null_uuid.h"
#include "vesk/api/item.h"
#include "vesk/api/uuid.h"

namespace zorv {

template <class T>
sqlbuilder::SqlValue ToValue(const T& v) {
  if constexpr (std::is_same_v<T, vesk::api::UUID>) {
    return uuid::UUIDValue(v);
  } else if constexpr (std::is_same_v<T, base::TimePoint>) {
    return sqlbuilder::SqlValue::Time(sqlbuilder::Timestamp{v.UnixSeconds(), v.Nanos()});
  } else if constexpr (std::is_same_v<T, vesk::api::Checksum>) {
    return sqlbuilder::SqlValue::Uint64(v.value);
  } else if constexpr (std::is_enum_v<T>) {
    return sqlbuilder::SqlValue::Int64(static_cast<int64_t>(v));
  } else {
    return sqlbuilder::ToSqlValue(v);
  }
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
