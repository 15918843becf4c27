// Clauses: the expressions of a statement (columns, bound values, conditions).
//
// A Clause is an immutable node of the statement tree; copies share it. Clauses are made only
// by the functions below, so no outside text can become SQL: a text, a number, any value given
// where a clause may stand becomes a bound parameter ($n), and the only literal texts are the
// builder's own constants (Star, LiteralOne).
//
// Rendering (RenderContext) writes a statement left to right and numbers the parameters in
// that order across the whole statement. A column is written bare when it belongs to the
// statement's FROM table, and as table.column when it belongs to another table, when the FROM
// part is a join, and inside EXISTS.
//
// Clauses are values: safe to share and to render from any number of threads.

#ifndef VESK_SQLBUILDER_EXPR_H_
#define VESK_SQLBUILDER_EXPR_H_

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sqlbuilder/table.h"
#include "sqlbuilder/value.h"

namespace sqlbuilder {

class Dialect;
class RenderContext;

namespace detail {
class Node;
struct ContextAccess;
}  // namespace detail

class Clause {
 public:
  // Renders the clause at the context's current position.
  void Accept(RenderContext& ctx) const;
  // The column this clause stands for, or null when it is another expression.
  const ColumnDef* AsColumn() const;

 private:
  friend struct detail::ContextAccess;
  explicit Clause(std::shared_ptr<const detail::Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const detail::Node> node_;
};

// Types that stand for a clause themselves (a column wrapper, an expression). Anything else
// given as an operand is a value and gets bound.
template <class T>
concept ClauseLike = std::convertible_to<const T&, Clause>;

// A column of a table definition.
Clause Col(const ColumnDef& column);
// A bound value: renders as its placeholder.
Clause Param(SqlValue value);
// An operand: the clause itself for a ClauseLike, else a parameter bound to the value.
template <class T>
Clause Operand(const T& v) {
  if constexpr (ClauseLike<T>) {
    return Clause(v);
  } else {
    return Param(ToSqlValue(v));
  }
}

// The constants "*" and "1".
Clause Star();
Clause LiteralOne();

// COUNT(<arg>).
Clause Count(Clause arg);

enum class CompareOp { kEq, kNotEq, kGt, kGte, kLt, kLte, kLike };
// "<left> <op> <right>", the operator one of = != > >= < <= LIKE. A parameter compared with a
// secret column, on either side, is masked in log lines.
Clause Compare(Clause left, CompareOp op, Clause right);
inline Clause Eq(Clause l, Clause r) { return Compare(std::move(l), CompareOp::kEq, std::move(r)); }
inline Clause NotEq(Clause l, Clause r) {
  return Compare(std::move(l), CompareOp::kNotEq, std::move(r));
}
inline Clause Gt(Clause l, Clause r) { return Compare(std::move(l), CompareOp::kGt, std::move(r)); }
inline Clause Gte(Clause l, Clause r) {
  return Compare(std::move(l), CompareOp::kGte, std::move(r));
}
inline Clause Lt(Clause l, Clause r) { return Compare(std::move(l), CompareOp::kLt, std::move(r)); }
inline Clause Lte(Clause l, Clause r) {
  return Compare(std::move(l), CompareOp::kLte, std::move(r));
}
inline Clause Like(Clause l, Clause r) {
  return Compare(std::move(l), CompareOp::kLike, std::move(r));
}

// "<left> IN (<a>, <b>)" and "<left> NOT IN (...)". With no items, IN is FALSE and NOT IN
// is TRUE (an empty list is not valid SQL, and that is what it means).
Clause In(Clause left, std::vector<Clause> items);
Clause NotIn(Clause left, std::vector<Clause> items);

// "(<a> AND <b> ...)". Combinations are kept as given, never flattened, so an AND inside an
// AND keeps its own parentheses. With no items: TRUE.
Clause And(std::vector<Clause> items);

// The rendered form of a statement: its SQL text and the values bound to its placeholders.
// Made only by compiling a statement.
class Compiled {
 public:
  const std::string& sql() const { return sql_; }
  const std::vector<SqlValue>& args() const { return args_; }
  // Whether args()[i] is bound to a secret column: log lines mask it.
  bool secret(size_t i) const { return i < secret_.size() && secret_[i]; }

 private:
  friend struct detail::ContextAccess;
  friend class RenderContext;
  Compiled() = default;
  std::string sql_;
  std::vector<SqlValue> args_;
  std::vector<bool> secret_;
};

// The state of one statement's rendering: text written so far, bound values, and how columns
// are qualified. Only the builder writes into it; a clause renders through Accept.
class RenderContext {
 public:
  explicit RenderContext(const Dialect& dialect) : dialect_(dialect) {
    // Room for a common statement, so that its text is not regrown while it is written.
    out_.sql_.reserve(256);
  }
  RenderContext(const RenderContext&) = delete;
  RenderContext& operator=(const RenderContext&) = delete;

  const Dialect& dialect() const { return dialect_; }

 private:
  friend struct detail::ContextAccess;
  const Dialect& dialect_;
  Compiled out_;
  std::string_view from_table_;  // columns of this table are written bare (the statement's)
  bool qualify_all_ = false;     // a join or an EXISTS: every column is qualified
  bool secret_operand_ = false;  // values bound now belong to a secret column
  base::Error error_;            // the first value the dialect refused
};

}  // namespace sqlbuilder

#endif  // VESK_SQLBUILDER_EXPR_H_
