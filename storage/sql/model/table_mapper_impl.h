// The machinery of TableMapper<R>; included only by the *_zorv.cpp files that instantiate it.

#ifndef VESK_STORAGE_SQL_MODEL_TABLE_MAPPER_IMPL_H_
#define VESK_STORAGE_SQL_MODEL_TABLE_MAPPER_IMPL_H_

#include <algorithm>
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
#include "zorv/errors.h"
#include "zorv/type_name.h"
#include "zorv/value.h"

namespace storage::sql::model::detail {

// R::kColumns is a tuple, so the count is known at compile time and can size arrays and index
// sequences. KeyIndex also uses it as its "no valid key" answer, since real indexes stop one below
// it.
template <class R>
constexpr size_t kColumnCount = std::tuple_size_v<std::remove_cvref_t<decltype(R::kColumns)>>;

// Calls f(std::integral_constant<size_t, I>{}) for each column index I of R, so that f can
// read the column's flags as constants. The columns come in the order of their names: the order
// of a zorv::ValueMap, which can then be filled at its end.
template <class R, class F>
void ForEachIndexByName(F&& f) {
  // Sorted during compilation, so a call only runs the unrolled calls of f. For columns declared
  // as id, name, account_id the names sort to account_id, id, name, and kOrder is {2, 0, 1}. The
  // indexes are sorted rather than the columns, because the columns have different types and
  // cannot change places in a tuple.
  static constexpr auto kOrder = [] {
    std::array<size_t, kColumnCount<R>> order{};
    std::array<std::string_view, kColumnCount<R>> names{};
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((order[I] = I, names[I] = std::get<I>(R::kColumns).name.view()), ...);
    }
    (std::make_index_sequence<kColumnCount<R>>{});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return names[a] < names[b]; });
    return order;
  }();
  // kOrder[K] becomes a template argument here, which is why kOrder has to be constexpr. The comma
  // fold makes the calls strictly from left to right.
  [&]<size_t... K>(std::index_sequence<K...>) {
    (f(std::integral_constant<size_t, kOrder[K]>{}), ...);
  }
  (std::make_index_sequence<kColumnCount<R>>{});
}

// The index of R's key column.
template <class R>
constexpr size_t KeyIndex() {
  // Visits each column and remembers the last one flagged kKey along with how many there were.
  // With no key, or with two, the result is kColumnCount<R>, an index past the end that KeyColumn
  // rejects.
  return []<size_t... I>(std::index_sequence<I...>) {
    size_t key = kColumnCount<R>;
    int keys = 0;
    ((std::get<I>(R::kColumns).Has(kKey) ? void((key = I, ++keys)) : void()), ...);
    return keys == 1 ? key : kColumnCount<R>;
  }
  (std::make_index_sequence<kColumnCount<R>>{});
}

// The mapper methods that need the key go through here, so a record with a missing or second key
// column stops the build instead of failing at run time.
template <class R>
constexpr const auto& KeyColumn() {
  static_assert(KeyIndex<R>() < kColumnCount<R>, "a record needs exactly one key column");
  return std::get<KeyIndex<R>()>(R::kColumns);
}

// Turns an error result into an exception, for callers such as ToValue that return a plain value
// and have no error channel.
inline std::string TextOrThrow(base::Result<std::string> r) {
  if (!r.ok()) throw zorv::ProgrammingError(r.error().Text());
  return std::move(r).value();
}

// The database form of a field: its text form, or its value.
template <bool kTextForm, class T>
sqlbuilder::SqlValue ToValue(const T& v) {
  // The branches are chosen at compile time, so T needs only the conversion that applies to it.
  // Text enums use the free MarshalText, which can fail and then throws; other text types use
  // their own member MarshalText.
  if constexpr (kTextForm) {
    if constexpr (vesk::api::TextEnum<T>) {
      return sqlbuilder::SqlValue::Text(TextOrThrow(vesk::api::MarshalText(v)));
    } else {
      return sqlbuilder::SqlValue::Text(v.MarshalText());
    }
  } else {
    return zorv::ToValue(v);
  }
}

// Where one column of a row goes while it is read: straight into the field when the row
// reader knows its type, into a buffer for a text form (converted by Finish), or through
// zorv::ValueTraits (Scan below) for the others.
template <bool kTextForm, class T>
class Slot {
 public:
  explicit Slot(T* field) : field_(field) {}

  // The returned Dest points at this slot, its buffer or the field. The slot must therefore stay
  // in place and outlive the read.
  sqlbuilder::Dest dest() {
    if constexpr (kTextForm) {
      return sqlbuilder::Dest(&buf_);
    } else if constexpr (sqlbuilder::detail::kScannable<T>) {
      return sqlbuilder::Dest(field_);
    } else {
      return sqlbuilder::Dest(this);
    }
  }

  // Called back by the row reader when dest() handed out the slot itself. FromValue takes an
  // rvalue, so it is given a copy and the reader's value stays untouched.
  base::Error Scan(const sqlbuilder::SqlValue& v) {
    return zorv::ValueTraits<T>::FromValue(sqlbuilder::SqlValue(v), *field_);
  }

  // Must run after the row has been read, because only then does buf_ hold the column's text. For
  // columns without a text form there is nothing left to do.
  base::Error Finish() {
    if constexpr (kTextForm) {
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

// C is the column's own type: it supplies the field type and, as a constant, the member pointer.
// The slot points into the record, which must outlive it.
template <class C, bool kTextForm, class R>
auto MakeSlot(R& record) {
  return Slot<kTextForm, typename C::Type>(&(record.*C::kMember));
}

// typeid on the reference yields the record's dynamic type, so the message names what was really
// passed, not MappedStruct.
template <class R>
[[noreturn]] void WrongRecord(const zorv::MappedStruct& record) {
  throw zorv::ProgrammingError(
      base::Format("Wrong struct type passed to the mapper. Expected &%s{}, got %s", R::kInfo.name,
                   zorv::BareTypeName(typeid(record))));
}

// The record as an R. A record of exactly that type, the common case, is recognised without
// a search of its class hierarchy.
template <class R>
const R& CheckRecord(const zorv::MappedStruct& record) {
  // Equal type ids prove the exact type, which makes the static_cast valid. A class derived from R
  // fails this test and is still accepted by the dynamic_cast below.
  if (typeid(record) == typeid(R)) return static_cast<const R&>(record);
  const R* r = dynamic_cast<const R*>(&record);
  if (r == nullptr) WrongRecord<R>(record);
  return *r;
}

template <class R>
R& CheckRecord(zorv::MappedStruct& record) {
  if (typeid(record) == typeid(R)) return static_cast<R&>(record);
  R* r = dynamic_cast<R*>(&record);
  if (r == nullptr) WrongRecord<R>(record);
  return *r;
}

}  // namespace storage::sql::model::detail

namespace storage::sql::model {

// fields_ follows the order of kColumns. Scan assigns result columns by position in that same
// order, so a query read by Scan has to select them that way.
template <class R>
TableMapper<R>::TableMapper() {
  const sqlbuilder::TableDef& table = Table();
  ForEachColumn<R>(
      [&](const auto& c) { fields_.push_back(sqlbuilder::Col(table.Column(c.name.view()))); });
}

template <class R>
bool TableMapper<R>::AutoIncrementPKey() const {
  return detail::KeyColumn<R>().Has(kSerial);
}

template <class R>
void TableMapper<R>::LoadAutoIncrementPKeyValue(zorv::MappedStruct& record, int64_t id) const {
  constexpr const auto& key = detail::KeyColumn<R>();
  // This has to be if constexpr: for a key that cannot be assigned from an int64_t, the assignment
  // must not be compiled at all. Such a record gets the exception instead.
  if constexpr (key.Has(kSerial)) {
    dynamic_cast<R&>(record).*key.kMember = id;
  } else {
    (void)record;
    (void)id;
    throw zorv::ProgrammingError(
        base::Format("%s has no auto increment column in its pkey", R::kInfo.name));
  }
}

template <class R>
std::string_view TableMapper<R>::Name() const {
  // The string is static, one for each R, so the returned view stays valid after the call.
  static const std::string name = "model/" + std::string(R::kInfo.name);
  return name;
}

template <class R>
std::vector<zorv::KeyValue> TableMapper<R>::PKey(const zorv::MappedStruct& record) const {
  // A reference cast throws std::bad_cast for a record of another type, unlike CheckRecord, which
  // throws a ProgrammingError naming both types.
  const R& r = dynamic_cast<const R&>(record);
  return {zorv::KeyValue(r.*detail::KeyColumn<R>().kMember)};
}

// There is exactly one key column, so only the first value is used and further ones are ignored.
// An empty list throws, as there would be nothing to compare with.
template <class R>
sqlbuilder::Clause TableMapper<R>::PKeyClause(const std::vector<zorv::KeyValue>& values) const {
  if (values.empty()) {
    throw zorv::ProgrammingError(base::Format("%s: PKeyClause needs a key value", Name()));
  }
  return sqlbuilder::Eq(sqlbuilder::Col(Table().Column(detail::KeyColumn<R>().name.view())),
                        values.front().Operand());
}

// An empty field_names means every column. Otherwise names are matched against c.field, while the
// map is keyed by the column name c.name. The key ignores the list: with key 7 and one listed
// field the map has two entries, with key 0 only one.
template <class R>
zorv::ValueMap TableMapper<R>::SQLValues(const zorv::MappedStruct& record,
                                         const std::vector<std::string>& field_names) const {
  const R& r = detail::CheckRecord<R>(record);
  zorv::ValueMap out;
  detail::ForEachIndexByName<R>([&](auto i) {
    constexpr const auto& c = std::get<i>(R::kColumns);
    const auto& value = r.*c.kMember;
    if constexpr (c.Has(kKey)) {
      // A set key is always written, an unset one never.
      bool zero = false;
      // A UUID is tested with IsZero(), any other key type by comparison with 0.
      if constexpr (std::is_same_v<std::decay_t<decltype(value)>, UUID>) {
        zero = value.IsZero();
      } else {
        zero = value == 0;
      }
      // Columns arrive in name order, so the end is the right place for each insertion and the
      // hint avoids a search.
      if (!zero) out.emplace_hint(out.end(), c.name.view(), zorv::ToValue(value));
    } else if (field_names.empty() || zorv::StringListContains(field_names, c.field)) {
      out.emplace_hint(out.end(), c.name.view(), detail::ToValue<c.Has(kTextForm)>(value));
    }
  });
  return out;
}

template <class R>
base::Error TableMapper<R>::Scan(sqlbuilder::Rows& rows, zorv::MappedStruct& record) const {
  R& r = detail::CheckRecord<R>(record);
  return [&]<size_t... I>(std::index_sequence<I...>)->base::Error {
    // The slots are built in the tuple first and asked for their destinations afterwards, because
    // a destination taken earlier would point at a temporary.
    auto slots =
        std::tuple{detail::MakeSlot<std::remove_cvref_t<decltype(std::get<I>(R::kColumns))>,
                                    std::get<I>(R::kColumns).Has(kTextForm)>(r)...};
    const std::array<sqlbuilder::Dest, sizeof...(I)> dests{std::get<I>(slots).dest()...};
    if (base::Error err = rows.ScanInto(dests)) return err;
    // Converts the text columns in column order and stops at the first failure, whose error is
    // returned. Fields converted before it keep their new values.
    base::Error err;
    (void)(... && !(err = std::get<I>(slots).Finish()));
    return err;
  }
  (std::make_index_sequence<detail::kColumnCount<R>>{});
}

template <class R>
base::Error TableMapper<R>::ScanPKey(sqlbuilder::Rows& rows, zorv::MappedStruct& record) const {
  R& r = detail::CheckRecord<R>(record);
  auto& key = r.*detail::KeyColumn<R>().kMember;
  // The key is read without a text form, so no Finish step is needed after ScanInto. The row is
  // read into a single destination, the key.
  detail::Slot<false, std::decay_t<decltype(key)>> slot(&key);
  const sqlbuilder::Dest dest = slot.dest();
  return rows.ScanInto(std::span<const sqlbuilder::Dest>(&dest, 1));
}

template <class R>
const sqlbuilder::TableDef& TableMapper<R>::Table() const {
  return R::kInfo.definition();
}

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_TABLE_MAPPER_IMPL_H_
