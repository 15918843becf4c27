/*
 * Builds SQL statements as values and renders them for a dialect. Setters turn column names into
 * indexes, and joins derive their conditions, so programming errors throw before compiling. For
 * SELECT, INSERT, UPDATE and DELETE, Compile creates a RenderContext, writes the text front to
 * back and returns what Finish gives: text with arguments, or an error. Values are bound as the
 * text reaches them, so the order of writing fixes the placeholder numbers. Scoped settings on the
 * context tell nested clauses which table is current, whether columns are qualified and whether a
 * value is secret.
 */
#include "sqlbuilder/statement.h"

#include <algorithm>
#include <stdexcept>

#include "base/format.h"
#include "sqlbuilder/render_internal.h"

namespace sqlbuilder {

using detail::ContextAccess;

namespace {

std::string_view JoinWord(JoinKind kind) {
  switch (kind) {
    case JoinKind::kInner:
      return "INNER JOIN";
    case JoinKind::kLeftOuter:
      return "LEFT OUTER JOIN";
    case JoinKind::kRightOuter:
      return "RIGHT OUTER JOIN";
  }
  return "INNER JOIN";
}

void WriteList(RenderContext& ctx, const std::vector<Clause>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) ContextAccess::Write(ctx, ", ");
    items[i].Accept(ctx);
  }
}

// Appends the condition of each foreign key of `from` that references `to`.
void ConditionsOf(const TableDef& from, const TableDef& to, std::vector<Clause>& found_keys) {
  // The two column lists of a key run in parallel: columns[i] of "from" refers to ref_columns[i]
  // of "to".
  for (const ForeignKey& fk : from.foreign_keys()) {
    if (fk.ref_table != to.name()) continue;
    std::vector<Clause> parts;
    for (size_t i = 0; i < fk.columns.size(); ++i) {
      const ColumnDef* referenced = to.FindColumn(fk.ref_columns[i]);
      if (referenced == nullptr) {
        throw std::logic_error(
            base::Format("sqlbuilder: foreign key of %s references unknown column %s.%s",
                         from.name(), to.name(), fk.ref_columns[i]));
      }
      parts.push_back(Eq(Col(from.Column(fk.columns[i])), Col(*referenced)));
    }
    // A one-column key stays a bare comparison, as in "ON actor.account_id = account.id"; And
    // combines the parts of a longer key.
    found_keys.push_back(parts.size() == 1 ? parts.front() : And(std::move(parts)));
  }
}

size_t IndexOf(const TableDef& table, std::string_view column) { return table.ColumnIndex(column); }

// Whether any column has a value.
bool AnySet(const std::vector<detail::ColumnValue>& values) {
  // A NULL SqlValue counts as set: std::monostate alone marks a column without a value.
  return std::any_of(values.begin(), values.end(), [](const detail::ColumnValue& v) {
    return !std::holds_alternative<std::monostate>(v);
  });
}

// Renders a column's value: the clause, or the placeholder of the bound value.
void RenderValue(RenderContext& ctx, const detail::ColumnValue& v) {
  // "v" must not be std::monostate, or std::get would throw std::bad_variant_access; callers skip
  // unset columns first. A bound value that the dialect refuses surfaces later, as the error of
  // Finish.
  if (const SqlValue* value = std::get_if<SqlValue>(&v)) {
    ContextAccess::Bind(ctx, *value);
  } else {
    std::get<Clause>(v).Accept(ctx);
  }
}

}  // namespace

Clause ForeignKeyCondition(const TableDef& a, const TableDef& b) {
  // Both directions are collected before counting, so one key from a to b plus one from b to a
  // makes two and is refused as ambiguous.
  std::vector<Clause> keys;
  ConditionsOf(a, b, keys);
  ConditionsOf(b, a, keys);
  if (keys.empty()) {
    throw std::logic_error(
        base::Format("sqlbuilder: no foreign key links tables %s and %s", a.name(), b.name()));
  }
  if (keys.size() > 1) {
    throw std::logic_error(base::Format(
        "sqlbuilder: more than one foreign key links tables %s and %s", a.name(), b.name()));
  }
  return keys.front();
}

From::From(TableDef table) : table_(std::move(table)) {}

From From::Join(JoinKind kind, TableDef right, std::optional<Clause> on) const {
  if (!on) {
    // Once there are joins, table_ is still the first table alone, so a condition derived from it
    // would ignore the tables joined since.
    if (is_join()) {
      throw std::logic_error(base::Format(
          "sqlbuilder: cannot derive the condition to join %s: the left side is already a join",
          right.name()));
    }
    on = ForeignKeyCondition(table_, right);
  }
  // The join is added to a copy, so one From can start several different joins. The condition had
  // to be derived above, before "right" is moved from.
  From joined = *this;
  joined.joins_.push_back(JoinPart{kind, std::move(right), std::move(*on)});
  return joined;
}

SelectStmt& SelectStmt::SetColumns(std::vector<Clause> columns) {
  columns_ = std::move(columns);
  return *this;
}

SelectStmt& SelectStmt::SetFrom(std::optional<From> from) {
  from_ = std::move(from);
  return *this;
}

SelectStmt& SelectStmt::SetWhere(std::optional<Clause> condition) {
  where_ = std::move(condition);
  return *this;
}

SelectStmt& SelectStmt::SetOrderBy(std::vector<Clause> columns) {
  // Checked before the assignment, so a refused list leaves the previous order in place.
  for (const Clause& c : columns) {
    if (c.AsColumn() == nullptr) {
      throw std::logic_error("sqlbuilder: ORDER BY accepts columns only");
    }
  }
  order_by_ = std::move(columns);
  return *this;
}

SelectStmt& SelectStmt::SetLimit(std::optional<int64_t> limit) {
  limit_ = limit;
  return *this;
}

SelectStmt& SelectStmt::SetOffset(std::optional<int64_t> offset) {
  offset_ = offset;
  return *this;
}

// An empty list still sets for_update_ and gives a bare FOR UPDATE; an unset for_update_ gives no
// locking clause.
SelectStmt& SelectStmt::SetForUpdate(std::vector<TableDef> of) {
  std::vector<std::string> names;
  for (const TableDef& t : of) names.push_back(t.name());
  for_update_ = std::move(names);
  return *this;
}

SelectStmt& SelectStmt::ClearForUpdate() {
  for_update_.reset();
  return *this;
}

// May write into the context of an outer statement, as for EXISTS. Parameters are numbered through
// the select list, then the join conditions, then WHERE, so moving a block would also reorder the
// arguments.
void SelectStmt::Render(RenderContext& ctx) const {
  detail::ScopedSet<std::string_view> from_table(
      ContextAccess::FromTable(ctx),
      from_ ? std::string_view(from_->table().name()) : std::string_view());
  bool& qualify = ContextAccess::QualifyAll(ctx);
  // Combined with the current value, so an outer request to qualify holds for an inner SELECT over
  // a single table too.
  detail::ScopedSet<bool> qualify_all(qualify, qualify || (from_ && from_->is_join()));

  ContextAccess::Write(ctx, "SELECT");
  if (!columns_.empty()) {
    ContextAccess::Write(ctx, " ");
    WriteList(ctx, columns_);
  }
  if (from_) {
    ContextAccess::Write(ctx, "\nFROM ");
    ContextAccess::Write(ctx, from_->table_.name());
    for (const From::JoinPart& j : from_->joins_) {
      ContextAccess::Write(ctx, "\n");
      ContextAccess::Write(ctx, JoinWord(j.kind));
      ContextAccess::Write(ctx, " ");
      ContextAccess::Write(ctx, j.table.name());
      ContextAccess::Write(ctx, " ON ");
      j.on.Accept(ctx);
    }
  }
  if (where_) {
    ContextAccess::Write(ctx, "\nWHERE ");
    where_->Accept(ctx);
  }
  if (!order_by_.empty()) {
    ContextAccess::Write(ctx, "\nORDER BY ");
    WriteList(ctx, order_by_);
    // One ASC closes the whole list; the columns before it ascend as well, since that is SQL's
    // default.
    ContextAccess::Write(ctx, " ASC");
  }
  if (limit_ || offset_) {
    ContextAccess::Write(ctx, "\n");
    // Limit and offset are written as digits, not bound, so they use up no placeholder.
    if (limit_) ContextAccess::Write(ctx, "LIMIT " + std::to_string(*limit_));
    if (limit_ && offset_) ContextAccess::Write(ctx, " ");
    if (offset_) ContextAccess::Write(ctx, "OFFSET " + std::to_string(*offset_));
  }
  if (for_update_) {
    ContextAccess::Write(ctx, "\nFOR UPDATE");
    for (size_t i = 0; i < for_update_->size(); ++i) {
      ContextAccess::Write(ctx, i == 0 ? " OF " : ", ");
      ContextAccess::Write(ctx, (*for_update_)[i]);
    }
  }
}

base::Result<Compiled> SelectStmt::Compile(const Dialect& dialect) const {
  RenderContext ctx(dialect);
  Render(ctx);
  return ContextAccess::Finish(ctx);
}

// Stays outside the unnamed namespace because SelectStmt befriends sqlbuilder::ExistsNode, which
// gives access to the private Render. The node owns its SELECT, so later changes to the caller's
// statement do not reach it.
class ExistsNode final : public detail::Node {
 public:
  explicit ExistsNode(SelectStmt inner) : inner_(std::move(inner)) {}
  void Render(RenderContext& ctx) const override {
    ContextAccess::Write(ctx, "EXISTS(");
    // Has to be set before inner_.Render, which reads the flag at its start. A condition on a
    // single table then reads "actor.name = $1".
    detail::ScopedSet<bool> qualify(ContextAccess::QualifyAll(ctx), true);
    inner_.Render(ctx);
    ContextAccess::Write(ctx, ")");
  }

 private:
  SelectStmt inner_;
};

Clause Exists(SelectStmt inner) {
  return ContextAccess::MakeClause(std::make_shared<ExistsNode>(std::move(inner)));
}

InsertStmt& InsertStmt::Set(std::string_view column, Clause value) {
  // values_ runs parallel to the table's columns, so setting a column again replaces its earlier
  // value.
  values_[IndexOf(table_, column)] = std::move(value);
  return *this;
}

InsertStmt& InsertStmt::Set(std::string_view column, SqlValue value) {
  values_[IndexOf(table_, column)] = std::move(value);
  return *this;
}

InsertStmt& InsertStmt::SetReturning(const std::vector<std::string>& columns) {
  returning_.clear();
  // Kept in the caller's order; unlike the values, this list is not put into declaration order.
  for (const std::string& c : columns) returning_.push_back(IndexOf(table_, c));
  return *this;
}

base::Result<Compiled> InsertStmt::Compile(const Dialect& dialect) const {
  RenderContext ctx(dialect);
  detail::ScopedSet<std::string_view> from_table(ContextAccess::FromTable(ctx), table_.name());
  const auto& columns = table_.columns();
  ContextAccess::ReserveArgs(ctx, values_.size());
  ContextAccess::Write(ctx, "INSERT INTO ");
  ContextAccess::Write(ctx, table_.name());
  // With nothing set, the column list would be an empty pair of parentheses, which PostgreSQL does
  // not accept.
  if (!AnySet(values_)) {
    ContextAccess::Write(ctx, " DEFAULT VALUES");
  } else {
    // The separator brings the opening text to the first column written and becomes a comma
    // afterwards, so skipped columns leave no stray comma. With a and c set out of a, b, c, the
    // two loops write " (a, c" and ") VALUES ($1, $2".
    std::string_view separator = " (";
    for (size_t i = 0; i < values_.size(); ++i) {
      if (std::holds_alternative<std::monostate>(values_[i])) continue;
      ContextAccess::Write(ctx, separator);
      ContextAccess::Write(ctx, columns[i].name());
      separator = ", ";
    }
    separator = ") VALUES (";
    for (size_t i = 0; i < values_.size(); ++i) {
      // Must skip the same columns as the loop above, or names and values would no longer pair up.
      if (std::holds_alternative<std::monostate>(values_[i])) continue;
      ContextAccess::Write(ctx, separator);
      detail::ScopedSet<bool> secret(ContextAccess::SecretOperand(ctx), columns[i].secret());
      RenderValue(ctx, values_[i]);
      separator = ", ";
    }
    ContextAccess::Write(ctx, ")");
  }
  for (size_t i = 0; i < returning_.size(); ++i) {
    ContextAccess::Write(ctx, i == 0 ? " RETURNING " : ", ");
    ContextAccess::Write(ctx, columns[returning_[i]].name());
  }
  return ContextAccess::Finish(ctx);
}

UpdateStmt& UpdateStmt::Set(std::string_view column, Clause value) {
  values_[IndexOf(table_, column)] = std::move(value);
  return *this;
}

UpdateStmt& UpdateStmt::Set(std::string_view column, SqlValue value) {
  values_[IndexOf(table_, column)] = std::move(value);
  return *this;
}

UpdateStmt& UpdateStmt::SetWhere(std::optional<Clause> condition) {
  where_ = std::move(condition);
  return *this;
}

base::Result<Compiled> UpdateStmt::Compile(const Dialect& dialect) const {
  // SET needs at least one assignment. What is set depends on the caller's data, so this is an
  // error value and not an exception.
  if (!AnySet(values_)) {
    return base::Error::New(
        base::Format("sqlbuilder: UPDATE of table %s sets no column", table_.name()));
  }
  RenderContext ctx(dialect);
  detail::ScopedSet<std::string_view> from_table(ContextAccess::FromTable(ctx), table_.name());
  const auto& columns = table_.columns();
  ContextAccess::ReserveArgs(ctx, values_.size() + 1);  // and usually the key
  ContextAccess::Write(ctx, "UPDATE ");
  ContextAccess::Write(ctx, table_.name());
  std::string_view separator = " SET ";
  for (size_t i = 0; i < values_.size(); ++i) {
    if (std::holds_alternative<std::monostate>(values_[i])) continue;
    const ColumnDef& column = columns[i];
    ContextAccess::Write(ctx, separator);
    ContextAccess::Write(ctx, column.name());
    ContextAccess::Write(ctx, " = ");
    // Ends with the loop body, so a secret column set here does not mark the values bound in
    // WHERE.
    detail::ScopedSet<bool> secret(ContextAccess::SecretOperand(ctx), column.secret());
    RenderValue(ctx, values_[i]);
    separator = ", ";
  }
  // Follows SET, so its parameters take the next numbers: after two bound columns the key is $3.
  // Without a condition the UPDATE applies to the whole table.
  if (where_) {
    ContextAccess::Write(ctx, " WHERE ");
    where_->Accept(ctx);
  }
  return ContextAccess::Finish(ctx);
}

DeleteStmt& DeleteStmt::SetWhere(std::optional<Clause> condition) {
  where_ = std::move(condition);
  return *this;
}

base::Result<Compiled> DeleteStmt::Compile(const Dialect& dialect) const {
  RenderContext ctx(dialect);
  detail::ScopedSet<std::string_view> from_table(ContextAccess::FromTable(ctx), table_.name());
  ContextAccess::Write(ctx, "DELETE FROM ");
  ContextAccess::Write(ctx, table_.name());
  // Without a condition the DELETE removes all rows of the table.
  if (where_) {
    ContextAccess::Write(ctx, " WHERE ");
    where_->Accept(ctx);
  }
  return ContextAccess::Finish(ctx);
}

base::Result<Compiled> CreateTableStmt::Compile(const Dialect& dialect) const {
  return ContextAccess::Constant(dialect.CreateTableSql(table_), {});
}

base::Result<Compiled> DropTableStmt::Compile(const Dialect& dialect) const {
  return ContextAccess::Constant(dialect.DropTableSql(table_), {});
}

base::Result<Compiled> ConstSql::Compile(const Dialect& dialect) const {
  // These values do not pass through a RenderContext, so the dialect's check is made here; the
  // first refused value ends the compile.
  for (const SqlValue& v : args_) {
    if (base::Error err = dialect.CheckValue(v)) return err;
  }
  return ContextAccess::Constant(std::string(sql_), args_);
}

}  // namespace sqlbuilder
