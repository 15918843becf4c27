// The one column table per record, from which the schema model derives everything it says
// about a column: the table definition's column lines (tables.cpp), the mapper's column order,
// the values it writes and how it reads them (table_mapper_impl.h), and the table model's field
// expressions (models.h).
//
//   struct RouteTarget : zorv::MappedStruct {
//     int64_t ID = 0;
//     int64_t RouteID = 0;
//     ...
//     static constexpr RecordInfo kInfo{"RouteTarget", "route_target", &RouteTargetTable};
//     static constexpr auto kColumns = std::tuple{
//         Column<&RouteTarget::ID>{"ID", "id", kSerialKey},
//         Column<&RouteTarget::RouteID>{"RouteID", "route_id"},
//         ...};
//   };
//
// An entry names the record member, the record field's name (what the field names of an update
// match), the column's name and its flags. The column's SQL type and whether it may be NULL
// follow from the member's C++ type:
//   std::string                     VARCHAR(255); TEXT with kText
//   int64_t, uint64_t               BIGINT (unsigned: the dialect widens it)
//   vesk::api::Checksum             INT unsigned
//   bool                            BOOLEAN
//   base::TimePoint, NullTime       TIMESTAMP
//   UUID, NullUUID, OptionalUUID    UUID
//   sqlbuilder::Bytes               BLOB
//   enumerations, reception status  VARCHAR(255): the text form with kTextForm, else the number
// NullUUID, OptionalUUID and NullTime columns may be NULL (written "NULL"); every other column
// is NOT NULL. The columns of Base (ID, CreatedAt, UpdatedAt) come last: kBaseColumns.
//
// The bus identifier and checksum are bound and read through the value traits of values.h.

#ifndef VESK_STORAGE_SQL_MODEL_COLUMNS_H_
#define VESK_STORAGE_SQL_MODEL_COLUMNS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/time_point.h"
#include "sqlbuilder/table.h"
#include "storage/sql/model/nulltime.h"
#include "storage/sql/model/values.h"
#include "uuid/null_uuid.h"
#include "vesk/api/item.h"
#include "vesk/api/uuid.h"

namespace storage::sql::model {

using vesk::api::UUID;

// Column flags.
enum ColumnFlags : unsigned {
  kPlain = 0,
  kKey = 1u << 0,       // the primary key
  kSerial = 1u << 1,    // with kKey: a 64-bit key the database assigns
  kText = 1u << 2,      // a text column of type TEXT rather than VARCHAR(255)
  kTextForm = 1u << 3,  // an enumeration stored as its text form (MarshalText, UnmarshalText)
  kSecret = 1u << 4,    // a key or certificate: bound values are masked in statement logs
};
inline constexpr unsigned kSerialKey = kKey | kSerial;

// What names a record's table.
struct RecordInfo {
  std::string_view name;                        // "RouteTarget": the mapper is "model/RouteTarget"
  sqlbuilder::Ident table;                      // "route_target"
  const sqlbuilder::TableDef& (*definition)();  // the definition built from the columns
};

namespace detail {
// Declared only: its return type is the type of the member `m` points to.
template <class C, class T>
T MemberType(T C::*m);
}  // namespace detail

// One column of a record.
template <auto Member>
struct Column {
  using Type = decltype(detail::MemberType(Member));
  static constexpr auto kMember = Member;

  std::string_view field;  // the record field's name: "RouteID"
  sqlbuilder::Ident name;  // the column's name: "route_id"
  unsigned flags = kPlain;

  constexpr bool Has(unsigned flag) const { return (flags & flag) == flag; }
};

// The declared SQL type of a column holding T.
template <class T>
sqlbuilder::ColumnType SqlTypeOf(unsigned flags) {
  using sqlbuilder::ColumnType;
  if (flags & kTextForm) return ColumnType::Varchar(255);
  if constexpr (std::is_same_v<T, std::string>) {
    return (flags & kText) ? ColumnType::Text() : ColumnType::Varchar(255);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return ColumnType::BigInt();
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    return ColumnType::BigInt().Unsigned();
  } else if constexpr (std::is_same_v<T, vesk::api::Checksum>) {
    return ColumnType::Int().Unsigned();
  } else if constexpr (std::is_same_v<T, bool>) {
    return ColumnType::Boolean();
  } else if constexpr (std::is_same_v<T, base::TimePoint> || std::is_same_v<T, NullTime>) {
    return ColumnType::Timestamp();
  } else if constexpr (std::is_same_v<T, UUID> || std::is_same_v<T, uuid::NullUUID> ||
                       std::is_same_v<T, uuid::OptionalUUID>) {
    return ColumnType::Uuid();
  } else if constexpr (std::is_same_v<T, sqlbuilder::Bytes>) {
    return ColumnType::Blob();
  } else if constexpr (std::is_enum_v<T>) {
    return ColumnType::Varchar(255);
  } else if constexpr (requires(const T& v) { v.MarshalText(); }) {
    return ColumnType::Varchar(255);  // only ever stored as its text form
  } else {
    static_assert(sizeof(T) == 0, "no SQL type for this field type");
  }
}

// Whether a column holding T may be NULL.
template <class T>
constexpr bool kNullable = std::is_same_v<T, uuid::NullUUID> ||
                           std::is_same_v<T, uuid::OptionalUUID> || std::is_same_v<T, NullTime>;

// Calls f(column) for each column of R, in order.
template <class R, class F>
void ForEachColumn(F&& f) {
  std::apply([&](const auto&... c) { (f(c), ...); }, R::kColumns);
}

// The column of R that maps `Member` (found by its type: a member without a column, or with
// two, does not compile).
template <class R, auto Member>
constexpr const Column<Member>& ColumnOf() {
  return std::get<Column<Member>>(R::kColumns);
}

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_COLUMNS_H_
