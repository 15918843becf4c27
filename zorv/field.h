// Field expressions: typed column wrappers from which query conditions are built.
//
// Each generated table model holds one per column. ScalarField wraps a copy of the column's
// definition; it renders as the column wherever a clause may stand, and its comparisons build
// conditions on it:
//
//   model.Actor.Kind.Eq(api::Actor_Kind::EMITTER)   kind = $1       ($1 = "EMITTER")
//   model.Actor.Name.Eq(model.Actor.Role)           name = role     (two columns, no parameter)
//   model.Event.ID.In(1, 2, 3)                      id IN ($1, $2, $3)
//
// A value that is itself a clause (another field, a column, an expression) is used as it is;
// any other value is bound as a parameter, numbered across the whole statement. Text never
// becomes SQL. An absent value (std::nullopt, nullptr) binds NULL, which matches no row. IN and
// NOT IN with no value at all are FALSE and TRUE.
//
// MarshaledScalarField is the wrapper of a column stored as an enumeration's text form: its
// comparisons (not Like) first convert each value that has a text form (MarshalText, as the
// bus enumerations and the reception status have) into that text, bound as text; values
// without one pass unchanged. A value whose conversion fails (an enumeration number without a
// name) is a programming error: ProgrammingError with the conversion's message. It is a type of
// its own, not a ScalarField, so that it cannot be handed where only a ScalarField is taken
// (Query::OrderBy) and so skip the conversion.
//
// Both are small immutable values, safe to use from any thread.

#ifndef VESK_ZORV_FIELD_H_
#define VESK_ZORV_FIELD_H_

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "sqlbuilder/expr.h"
#include "sqlbuilder/table.h"
#include "zorv/errors.h"
#include "zorv/value.h"

namespace zorv {

class ScalarField {
 public:
  explicit ScalarField(sqlbuilder::ColumnDef column) : Column(std::move(column)) {}

  sqlbuilder::ColumnDef Column;

  // The column, as a clause.
  operator sqlbuilder::Clause() const { return sqlbuilder::Col(Column); }  // NOLINT
  void Accept(sqlbuilder::RenderContext& ctx) const { sqlbuilder::Col(Column).Accept(ctx); }

  template <class V>
  sqlbuilder::Clause Eq(const V& v) const {
    return sqlbuilder::Eq(*this, zorv::Operand(v));
  }
  template <class V>
  sqlbuilder::Clause Gt(const V& v) const {
    return sqlbuilder::Gt(*this, zorv::Operand(v));
  }
  template <class V>
  sqlbuilder::Clause Gte(const V& v) const {
    return sqlbuilder::Gte(*this, zorv::Operand(v));
  }
  template <class... V>
  sqlbuilder::Clause In(const V&... v) const {
    return sqlbuilder::In(*this, {zorv::Operand(v)...});
  }
  // The pattern is always a bound parameter (its % and _ keep their meaning).
  sqlbuilder::Clause Like(std::string_view pattern) const {
    return sqlbuilder::Like(*this,
                            sqlbuilder::Param(sqlbuilder::SqlValue::Text(std::string(pattern))));
  }
  template <class V>
  sqlbuilder::Clause Lt(const V& v) const {
    return sqlbuilder::Lt(*this, zorv::Operand(v));
  }
  template <class V>
  sqlbuilder::Clause Lte(const V& v) const {
    return sqlbuilder::Lte(*this, zorv::Operand(v));
  }
  template <class V>
  sqlbuilder::Clause NotEq(const V& v) const {
    return sqlbuilder::NotEq(*this, zorv::Operand(v));
  }
  template <class... V>
  sqlbuilder::Clause NotIn(const V&... v) const {
    return sqlbuilder::NotIn(*this, {zorv::Operand(v)...});
  }
};

namespace detail {
template <class T>
concept MemberTextForm = requires(const T& v) {
  v.MarshalText();
};
template <class T>
concept FreeTextForm = requires(const T& v) {
  MarshalText(v);
};  // found by argument lookup

inline std::string TextOrThrow(std::string s) { return s; }
inline std::string TextOrThrow(base::Result<std::string> r) {
  if (!r.ok()) throw ProgrammingError(r.error().Text());
  return std::move(r).value();
}
}  // namespace detail

// The text form of `v` when it has one, else `v` unchanged.
template <class V>
decltype(auto) MarshalValue(const V& v) {
  if constexpr (sqlbuilder::ClauseLike<V>) {
    return (v);
  } else if constexpr (detail::MemberTextForm<V>) {
    return detail::TextOrThrow(v.MarshalText());
  } else if constexpr (detail::FreeTextForm<V>) {
    return detail::TextOrThrow(MarshalText(v));
  } else {
    return (v);
  }
}

class MarshaledScalarField {
 public:
  explicit MarshaledScalarField(ScalarField field) : Field(std::move(field)) {}

  ScalarField Field;

  const sqlbuilder::ColumnDef& Column() const { return Field.Column; }
  operator sqlbuilder::Clause() const { return Field; }  // NOLINT
  void Accept(sqlbuilder::RenderContext& ctx) const { Field.Accept(ctx); }

  template <class V>
  sqlbuilder::Clause Eq(const V& v) const {
    return Field.Eq(MarshalValue(v));
  }
  template <class V>
  sqlbuilder::Clause Gt(const V& v) const {
    return Field.Gt(MarshalValue(v));
  }
  template <class V>
  sqlbuilder::Clause Gte(const V& v) const {
    return Field.Gte(MarshalValue(v));
  }
  template <class... V>
  sqlbuilder::Clause In(const V&... v) const {
    return Field.In(MarshalValue(v)...);
  }
  // Not converted: the pattern is bound as given.
  sqlbuilder::Clause Like(std::string_view pattern) const { return Field.Like(pattern); }
  template <class V>
  sqlbuilder::Clause Lt(const V& v) const {
    return Field.Lt(MarshalValue(v));
  }
  template <class V>
  sqlbuilder::Clause Lte(const V& v) const {
    return Field.Lte(MarshalValue(v));
  }
  template <class V>
  sqlbuilder::Clause NotEq(const V& v) const {
    return Field.NotEq(MarshalValue(v));
  }
  template <class... V>
  sqlbuilder::Clause NotIn(const V&... v) const {
    return Field.NotIn(MarshalValue(v)...);
  }
};

// The wrapper of a column stored as a text form.
inline MarshaledScalarField NewMarshaledScalarField(const sqlbuilder::ColumnDef& column) {
  return MarshaledScalarField(ScalarField(column));
}

}  // namespace zorv

#endif  // VESK_ZORV_FIELD_H_
