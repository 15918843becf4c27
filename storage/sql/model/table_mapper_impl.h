// The machinery of TableMapper<R>; included only by the *_zorv.cpp files that instantiate it.

#ifndef VESK_STORAGE_SQL_MODEL_TABLE_MAPPER_IMPL_H_
#define VESK_STORAGE_SQL_MODEL_TABLE_MAPPER_IMPL_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "base/format.h"
#include "sqlbuilder/scan.h"
#include "storage/sql/model/table_mapper.h"
#include "storage/sql/model/tables.h"
#include "zorv/errors.h"
#include "zorv/type_name.h"
#include "zorv/value.h"

namespace storage::sql::model::detail {

// How a column holds its field.
enum class Form { kPlain, kTextForm };

// One column of a mapper: the record member, the record field's name, the column's name.
template <auto Member, Form F = Form::kPlain>
struct Col {
  std::string_view field;
  std::string_view column;
  static constexpr auto kMember = Member;
  static constexpr Form kForm = F;
};

template <class M>
struct MemberType;
template <class C, class T>
struct MemberType<T C::*> {
  using type = T;
};

inline std::string TextOrThrow(base::Result<std::string> r) {
  if (!r.ok()) throw zorv::ProgrammingError(r.error().Text());
  return std::move(r).value();
}

// The database form of a field: its text form, or its value.
template <Form F, class T>
sqlbuilder::SqlValue ToValue(const T& v) {
  if constexpr (F == Form::kTextForm) {
    if constexpr (vesk::api::TextEnum<T>) {
      return sqlbuilder::SqlValue::Text(TextOrThrow(vesk::api::MarshalText(v)));
    } else {
      return sqlbuilder::SqlValue::Text(v.MarshalText());
    }
  } else {
    return zorv::ToValue(v);
  }
}

template <class T>
bool KeyIsZero(const T& key) {
  if constexpr (std::is_same_v<T, UUID>) {
    return key.IsZero();
  } else {
    return key == 0;
  }
}

// Where one column of a row goes while it is read: straight into the field, into a buffer for
// a text form (converted by Finish), or through Scan below for the kinds the row reader does
// not know.
template <Form F, class T>
class Slot {
 public:
  explicit Slot(T* field) : field_(field) {}

  sqlbuilder::Dest dest() {
    if constexpr (F == Form::kTextForm) {
      return sqlbuilder::Dest(&buf_);
    } else if constexpr (sqlbuilder::detail::kScannable<T>) {
      return sqlbuilder::Dest(field_);
    } else {
      return sqlbuilder::Dest(this);
    }
  }

  base::Error Scan(const sqlbuilder::SqlValue& v) {
    return zorv::ValueTraits<T>::FromValue(sqlbuilder::SqlValue(v), *field_);
  }

  base::Error Finish() {
    if constexpr (F == Form::kTextForm) {
      const std::string_view text(reinterpret_cast<const char*>(buf_.data()), buf_.size());
      if constexpr (vesk::api::TextEnum<T>) {
        return vesk::api::UnmarshalText(*field_, text);
      } else {
        return field_->UnmarshalText(text);
      }
    } else {
      return {};
    }
  }

 private:
  T* field_;
  sqlbuilder::Bytes buf_;
};

template <class C, class R>
auto MakeSlot(R& record) {
  using T = typename MemberType<std::remove_cv_t<decltype(C::kMember)>>::type;
  return Slot<C::kForm, T>(&(record.*C::kMember));
}

template <class R>
[[noreturn]] void WrongRecord(const zorv::MappedStruct& record) {
  throw zorv::ProgrammingError(
      base::Format("Wrong struct type passed to the mapper. Expected &%s{}, got %s",
                   MapperTraits<R>::kRecord, zorv::BareTypeName(typeid(record))));
}

template <class R>
const R& CheckRecord(const zorv::MappedStruct& record) {
  const R* r = dynamic_cast<const R*>(&record);
  if (r == nullptr) WrongRecord<R>(record);
  return *r;
}

template <class R>
R& CheckRecord(zorv::MappedStruct& record) {
  R* r = dynamic_cast<R*>(&record);
  if (r == nullptr) WrongRecord<R>(record);
  return *r;
}

}  // namespace storage::sql::model::detail

namespace storage::sql::model {

template <class R>
TableMapper<R>::TableMapper() {
  const sqlbuilder::TableDef& table = Table();
  std::apply(
      [&](const auto&... c) { (fields_.push_back(sqlbuilder::Col(table.Column(c.column))), ...); },
      MapperTraits<R>::kColumns);
  if (fields_.size() != table.columns().size()) {
    throw zorv::ProgrammingError(base::Format("%s maps %d of the %d columns of %s", Name(),
                                              fields_.size(), table.columns().size(),
                                              table.name()));
  }
}

template <class R>
bool TableMapper<R>::AutoIncrementPKey() const {
  return MapperTraits<R>::kAutoIncrement;
}

template <class R>
void TableMapper<R>::LoadAutoIncrementPKeyValue(zorv::MappedStruct& record, int64_t id) const {
  using Traits = MapperTraits<R>;
  if constexpr (Traits::kAutoIncrement) {
    dynamic_cast<R&>(record).*Traits::kKey = id;
  } else {
    (void)record;
    (void)id;
    throw zorv::ProgrammingError(
        base::Format("%s has no auto increment column in its pkey", Traits::kRecord));
  }
}

template <class R>
std::string_view TableMapper<R>::Name() const {
  return MapperTraits<R>::kName;
}

template <class R>
std::vector<zorv::KeyValue> TableMapper<R>::PKey(const zorv::MappedStruct& record) const {
  const R& r = dynamic_cast<const R&>(record);
  return {zorv::KeyValue(detail::ToValue<detail::Form::kPlain>(r.*MapperTraits<R>::kKey))};
}

template <class R>
sqlbuilder::Clause TableMapper<R>::PKeyClause(const std::vector<zorv::KeyValue>& values) const {
  if (values.empty()) {
    throw zorv::ProgrammingError(base::Format("%s: PKeyClause needs a key value", Name()));
  }
  return sqlbuilder::Eq(sqlbuilder::Col(Table().Column(MapperTraits<R>::kKeyColumn)),
                        values.front().Operand());
}

template <class R>
zorv::ValueMap TableMapper<R>::SQLValues(const zorv::MappedStruct& record,
                                         const std::vector<std::string>& field_names) const {
  using Traits = MapperTraits<R>;
  const R& r = detail::CheckRecord<R>(record);
  zorv::ValueMap out;
  const auto& key = r.*Traits::kKey;
  if (!detail::KeyIsZero(key)) {
    out.emplace(Traits::kKeyColumn, detail::ToValue<detail::Form::kPlain>(key));
  }
  std::apply(
      [&](const auto&... c) {
        auto add = [&](const auto& col) {
          using C = std::decay_t<decltype(col)>;
          if (col.column == Traits::kKeyColumn) return;
          if (!field_names.empty() && !zorv::StringListContains(field_names, col.field)) return;
          out.emplace(col.column, detail::ToValue<C::kForm>(r.*C::kMember));
        };
        (add(c), ...);
      },
      Traits::kColumns);
  return out;
}

template <class R>
base::Error TableMapper<R>::Scan(sqlbuilder::Rows& rows, zorv::MappedStruct& record) const {
  R& r = detail::CheckRecord<R>(record);
  return std::apply(
      [&](const auto&... c) -> base::Error {
        auto slots = std::tuple{detail::MakeSlot<std::decay_t<decltype(c)>>(r)...};
        const std::array<sqlbuilder::Dest, sizeof...(c)> dests = std::apply(
            [](auto&... s) { return std::array<sqlbuilder::Dest, sizeof...(c)>{s.dest()...}; },
            slots);
        if (base::Error err = rows.ScanInto(dests)) return err;
        base::Error err;
        std::apply([&](auto&... s) { (void)(... && !(err = s.Finish())); }, slots);
        return err;
      },
      MapperTraits<R>::kColumns);
}

template <class R>
base::Error TableMapper<R>::ScanPKey(sqlbuilder::Rows& rows, zorv::MappedStruct& record) const {
  R& r = detail::CheckRecord<R>(record);
  auto& key = r.*MapperTraits<R>::kKey;
  detail::Slot<detail::Form::kPlain, std::decay_t<decltype(key)>> slot(&key);
  const sqlbuilder::Dest dest = slot.dest();
  return rows.ScanInto(std::span<const sqlbuilder::Dest>(&dest, 1));
}

template <class R>
const sqlbuilder::TableDef& TableMapper<R>::Table() const {
  return MapperTraits<R>::Table();
}

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_TABLE_MAPPER_IMPL_H_
