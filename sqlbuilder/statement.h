// Statements: SELECT, INSERT, UPDATE, DELETE, table DDL, and constant SQL.
//
// A statement is a value; Compile renders it for a dialect into SQL text and bound values
// (every value is a parameter). The engine compiles what it runs, so callers hand statements,
// never text, to Exec and Query. The only SQL text that is not built from clauses and table
// definitions is ConstSql, which takes a compile-time constant.
//
// Shapes on PostgreSQL (each SELECT part on a line of its own, empty parts left out):
//
//   SELECT a, b
//   FROM t                          or   FROM t\nINNER JOIN u ON u.t_id = t.id
//   WHERE <condition>
//   ORDER BY a, b ASC
//   LIMIT 10 OFFSET 20
//   FOR UPDATE                      or   FOR UPDATE OF t, u
//
//   INSERT INTO t (a, b) VALUES ($1, $2) RETURNING id
//   UPDATE t SET a = $1, b = $2 WHERE id = $3
//   DELETE FROM t WHERE id = $1
//
// INSERT and UPDATE write their columns in the table's declaration order, whatever the order
// they were set in. Programming errors (an unknown column, a join condition that cannot be
// derived) throw std::logic_error; a statement that cannot be run with the values it holds
// (an UPDATE setting nothing, a value the database cannot store) fails to compile with an
// error value.
//
// Statements are values: copy them freely; a const statement may be compiled from any thread.

#ifndef VESK_SQLBUILDER_STATEMENT_H_
#define VESK_SQLBUILDER_STATEMENT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "sqlbuilder/dialect.h"
#include "sqlbuilder/expr.h"
#include "sqlbuilder/table.h"

namespace sqlbuilder {

// Anything the engine can run.
class Stmt {
 public:
  virtual ~Stmt() = default;
  virtual base::Result<Compiled> Compile(const Dialect& dialect) const = 0;
};

enum class JoinKind { kInner, kLeftOuter, kRightOuter };

// The FROM part of a SELECT: one table, or a chain of joins starting from one.
class From {
 public:
  explicit From(TableDef table);

  // This FROM part joined with `right`. Without a condition, it is derived from the one
  // foreign key between the two tables, in either direction (referencing column =
  // referenced column, several ANDed); it is a programming error (std::logic_error) when no
  // such key or more than one exists, or when this part is already a join.
  From Join(JoinKind kind, TableDef right, std::optional<Clause> on = std::nullopt) const;

  bool is_join() const { return !joins_.empty(); }
  // The first table.
  const TableDef& table() const { return table_; }

 private:
  friend class SelectStmt;
  struct JoinPart {
    JoinKind kind;
    TableDef table;
    Clause on;
  };
  TableDef table_;
  std::vector<JoinPart> joins_;
};

// The condition derived from the one foreign key between `a` and `b` (see From::Join).
Clause ForeignKeyCondition(const TableDef& a, const TableDef& b);

class SelectStmt final : public Stmt {
 public:
  // A SELECT without FROM (the outer statement of EXISTS).
  SelectStmt() = default;
  explicit SelectStmt(From from) : from_(std::move(from)) {}

  // Each setter replaces its part.
  SelectStmt& SetColumns(std::vector<Clause> columns);
  SelectStmt& SetFrom(std::optional<From> from);
  SelectStmt& SetWhere(std::optional<Clause> condition);
  // Ascending order by these columns; a clause that is not a column is a programming error.
  SelectStmt& SetOrderBy(std::vector<Clause> columns);
  SelectStmt& SetLimit(std::optional<int64_t> limit);
  SelectStmt& SetOffset(std::optional<int64_t> offset);
  // FOR UPDATE (of no table in particular, or OF the given tables).
  SelectStmt& SetForUpdate(std::vector<TableDef> of);
  SelectStmt& ClearForUpdate();

  const std::vector<Clause>& columns() const { return columns_; }
  const std::optional<From>& from() const { return from_; }
  const std::optional<Clause>& where() const { return where_; }
  const std::vector<Clause>& order_by() const { return order_by_; }
  std::optional<int64_t> limit() const { return limit_; }
  std::optional<int64_t> offset() const { return offset_; }
  bool for_update() const { return for_update_.has_value(); }

  base::Result<Compiled> Compile(const Dialect& dialect) const override;

 private:
  friend class ExistsNode;
  void Render(RenderContext& ctx) const;

  std::vector<Clause> columns_;
  std::optional<From> from_;
  std::optional<Clause> where_;
  std::vector<Clause> order_by_;
  std::optional<int64_t> limit_;
  std::optional<int64_t> offset_;
  std::optional<std::vector<std::string>> for_update_;
};

// "EXISTS(<select>)"; the inner statement's columns are qualified.
Clause Exists(SelectStmt inner);

namespace detail {
// The value set for one column of an INSERT or UPDATE: nothing yet, a clause, or a value bound
// as it is (a parameter without a clause around it).
using ColumnValue = std::variant<std::monostate, Clause, SqlValue>;
}  // namespace detail

class InsertStmt final : public Stmt {
 public:
  explicit InsertStmt(TableDef table)
      : table_(std::move(table)), values_(table_.columns().size()) {}
  // Sets a column's value (a clause, usually a parameter); an unknown column throws.
  InsertStmt& Set(std::string_view column, Clause value);
  InsertStmt& Set(std::string_view column, SqlValue value);
  // RETURNING these columns (unknown ones throw).
  InsertStmt& SetReturning(const std::vector<std::string>& columns);

  base::Result<Compiled> Compile(const Dialect& dialect) const override;

 private:
  TableDef table_;
  std::vector<detail::ColumnValue> values_;  // one per column, by index
  std::vector<size_t> returning_;
};

class UpdateStmt final : public Stmt {
 public:
  explicit UpdateStmt(TableDef table)
      : table_(std::move(table)), values_(table_.columns().size()) {}
  UpdateStmt& Set(std::string_view column, Clause value);
  UpdateStmt& Set(std::string_view column, SqlValue value);
  UpdateStmt& SetWhere(std::optional<Clause> condition);

  // Fails when no column is set.
  base::Result<Compiled> Compile(const Dialect& dialect) const override;

 private:
  TableDef table_;
  std::vector<detail::ColumnValue> values_;  // one per column, by index
  std::optional<Clause> where_;
};

class DeleteStmt final : public Stmt {
 public:
  explicit DeleteStmt(TableDef table) : table_(std::move(table)) {}
  DeleteStmt& SetWhere(std::optional<Clause> condition);

  base::Result<Compiled> Compile(const Dialect& dialect) const override;

 private:
  TableDef table_;
  std::optional<Clause> where_;
};

// CREATE TABLE with the table's indexes, as Dialect::CreateTableSql renders it.
class CreateTableStmt final : public Stmt {
 public:
  explicit CreateTableStmt(TableDef table) : table_(std::move(table)) {}
  base::Result<Compiled> Compile(const Dialect& dialect) const override;

 private:
  TableDef table_;
};

// DROP TABLE, as Dialect::DropTableSql renders it.
class DropTableStmt final : public Stmt {
 public:
  explicit DropTableStmt(TableDef table) : table_(std::move(table)) {}
  base::Result<Compiled> Compile(const Dialect& dialect) const override;

 private:
  TableDef table_;
};

// SQL text fixed at compile time, with values bound to its placeholders:
//   ConstSql("DROP TABLE job")
//   ConstSql("SELECT count(*) FROM account WHERE name = $1").Bind({SqlValue::Text(name)})
// The text is used as written, for every dialect.
class ConstSql final : public Stmt {
 public:
  consteval ConstSql(const char* sql) : sql_(sql) {}  // NOLINT: implicit from literals

  // A copy with these values bound to $1, $2, ...
  ConstSql Bind(std::vector<SqlValue> args) const {
    ConstSql copy = *this;
    copy.args_ = std::move(args);
    return copy;
  }

  base::Result<Compiled> Compile(const Dialect& dialect) const override;

 private:
  std::string_view sql_;
  std::vector<SqlValue> args_;
};

}  // namespace sqlbuilder

#endif  // VESK_SQLBUILDER_STATEMENT_H_
