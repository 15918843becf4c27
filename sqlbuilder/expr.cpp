/*
 * Turns clause trees into SQL text with a matching list of bound values. The functions at the end
 * wrap a node in a shared Clause; Accept starts at that node, which writes its own text and passes
 * the same RenderContext on to its operands. Nodes reach the context through ContextAccess, where
 * text, values, secret marks and the first refused value gather until Finish hands them out.
 * Placeholders are numbered as values are bound, so a node must render its operands in the order
 * they stand in the text.
 */
#include "sqlbuilder/expr.h"

#include "sqlbuilder/render_internal.h"

namespace sqlbuilder {

using detail::ContextAccess;
using detail::Node;

void Clause::Accept(RenderContext& ctx) const { node_->Render(ctx); }

// Looks at the top node only: for COUNT(column) the result is null, although a column stands
// inside.
const ColumnDef* Clause::AsColumn() const { return node_->column(); }

namespace detail {

void ContextAccess::WriteColumn(RenderContext& ctx, const ColumnDef& column) {
  // With from_table_ "account", its column name is written as name, while a column id of a table
  // users becomes users.id. An empty from_table_ matches no named table, so everything is
  // qualified.
  if (ctx.qualify_all_ || column.table_name() != ctx.from_table_) {
    Write(ctx, column.table_name());
    Write(ctx, ".");
  }
  Write(ctx, column.name());
}

void ContextAccess::Bind(RenderContext& ctx, SqlValue value, bool secret) {
  // Only the first refusal is kept, and rendering carries on; Finish reports it. The check must
  // come before the value is moved away below.
  if (!ctx.error_) ctx.error_ = ctx.dialect_.CheckValue(value);
  ctx.out_.args_.push_back(std::move(value));
  // Grows in step with args_, so that Compiled::secret(i) speaks of args()[i].
  ctx.out_.secret_.push_back(secret || ctx.secret_operand_);
  // The size is taken after the push, so numbering starts at 1: the first value gets $1 in the
  // postgres dialect.
  ctx.dialect_.AppendPlaceholder(ctx.out_.sql_, ctx.out_.args_.size());
}

base::Result<Compiled> ContextAccess::Finish(RenderContext& ctx) {
  // A refused value wins over the text, so a statement holding one never leaves as Compiled.
  if (ctx.error_) return ctx.error_;
  // Moves the result out, so a context can be finished only once.
  return std::move(ctx.out_);
}

Compiled ContextAccess::Constant(std::string sql, std::vector<SqlValue> args) {
  Compiled c;
  c.sql_ = std::move(sql);
  c.args_ = std::move(args);
  // No value is marked secret, so log lines show all of them in clear.
  c.secret_.assign(c.args_.size(), false);
  return c;
}

}  // namespace detail

namespace {

class ColumnNode final : public Node {
 public:
  explicit ColumnNode(ColumnDef column) : column_(std::move(column)) {}
  void Render(RenderContext& ctx) const override { ContextAccess::WriteColumn(ctx, column_); }
  const ColumnDef* column() const override { return &column_; }

 private:
  ColumnDef column_;
};

class ParamNode final : public Node {
 public:
  explicit ParamNode(SqlValue value) : value_(std::move(value)) {}
  // The node does not know whether its value is secret; Bind takes that from the flag set by the
  // comparison around it. The value is copied, so the clause can be rendered again.
  void Render(RenderContext& ctx) const override { ContextAccess::Bind(ctx, value_); }

 private:
  SqlValue value_;
};

// Constant text of the builder itself.
class ConstantNode final : public Node {
 public:
  // Keeps a view and not a copy, so the text must outlive the node; Star and LiteralOne pass
  // string literals.
  explicit ConstantNode(std::string_view text) : text_(text) {}
  void Render(RenderContext& ctx) const override { ContextAccess::Write(ctx, text_); }

 private:
  std::string_view text_;
};

class CountNode final : public Node {
 public:
  explicit CountNode(Clause arg) : arg_(std::move(arg)) {}
  void Render(RenderContext& ctx) const override {
    ContextAccess::Write(ctx, "COUNT(");
    arg_.Accept(ctx);
    ContextAccess::Write(ctx, ")");
  }

 private:
  Clause arg_;
};

bool IsSecretColumn(const Clause& c) {
  const ColumnDef* column = c.AsColumn();
  return column != nullptr && column->secret();
}

std::string_view OperatorText(CompareOp op) {
  switch (op) {
    case CompareOp::kEq:
      return "=";
    case CompareOp::kNotEq:
      return "!=";
    case CompareOp::kGt:
      return ">";
    case CompareOp::kGte:
      return ">=";
    case CompareOp::kLt:
      return "<";
    case CompareOp::kLte:
      return "<=";
    case CompareOp::kLike:
      return "LIKE";
  }
  // Reached only by a value outside the enum. Leaving out a default lets compilers warn when a new
  // operator has no case.
  return "=";
}

class CompareNode final : public Node {
 public:
  CompareNode(Clause left, CompareOp op, Clause right)
      : left_(std::move(left)), op_(op), right_(std::move(right)) {}
  void Render(RenderContext& ctx) const override {
    // A value compared with a secret column is secret, on whichever side the column stands.
    bool& secret_operand = ContextAccess::SecretOperand(ctx);
    // Set before either side renders, because Bind reads the flag as each value is written. The
    // outer flag is kept in the OR, so a nested comparison cannot unmask values inside a secret
    // one.
    detail::ScopedSet<bool> secret(
        secret_operand, secret_operand || IsSecretColumn(left_) || IsSecretColumn(right_));
    left_.Accept(ctx);
    ContextAccess::Write(ctx, " ");
    ContextAccess::Write(ctx, OperatorText(op_));
    ContextAccess::Write(ctx, " ");
    right_.Accept(ctx);
  }

 private:
  Clause left_;
  CompareOp op_;
  Clause right_;
};

class InNode final : public Node {
 public:
  InNode(Clause left, bool negated, std::vector<Clause> items)
      : left_(std::move(left)), negated_(negated), items_(std::move(items)) {}
  void Render(RenderContext& ctx) const override {
    // The left side is not rendered either, so its parameters are not bound and take no number.
    if (items_.empty()) {
      ContextAccess::Write(ctx, negated_ ? "TRUE" : "FALSE");
      return;
    }
    // Every value of the list is secret when a secret column stands on either side.
    bool& secret_operand = ContextAccess::SecretOperand(ctx);
    bool any_secret = secret_operand || IsSecretColumn(left_);
    // All items are looked at before the left side is written, since that side may bind values
    // itself.
    for (const Clause& item : items_) any_secret = any_secret || IsSecretColumn(item);
    detail::ScopedSet<bool> secret(secret_operand, any_secret);
    left_.Accept(ctx);
    ContextAccess::Write(ctx, negated_ ? " NOT IN (" : " IN (");
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i > 0) ContextAccess::Write(ctx, ", ");
      items_[i].Accept(ctx);
    }
    ContextAccess::Write(ctx, ")");
  }

 private:
  Clause left_;
  bool negated_;
  std::vector<Clause> items_;
};

class AndNode final : public Node {
 public:
  explicit AndNode(std::vector<Clause> items) : items_(std::move(items)) {}
  void Render(RenderContext& ctx) const override {
    if (items_.empty()) {
      ContextAccess::Write(ctx, "TRUE");
      return;
    }
    // Written even around a single item: And({x}) gives "(x)".
    ContextAccess::Write(ctx, "(");
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i > 0) ContextAccess::Write(ctx, " AND ");
      items_[i].Accept(ctx);
    }
    ContextAccess::Write(ctx, ")");
  }

 private:
  std::vector<Clause> items_;
};

}  // namespace

Clause Col(const ColumnDef& column) {
  return ContextAccess::MakeClause(std::make_shared<ColumnNode>(column));
}

// A value the dialect refuses is not noticed here, only when the statement is rendered.
Clause Param(SqlValue value) {
  return ContextAccess::MakeClause(std::make_shared<ParamNode>(std::move(value)));
}

Clause Star() {
  // Made once, on the first call, which C++ keeps thread-safe; later calls return copies that
  // share the node.
  static const Clause star = ContextAccess::MakeClause(std::make_shared<ConstantNode>("*"));
  return star;
}

Clause LiteralOne() {
  static const Clause one = ContextAccess::MakeClause(std::make_shared<ConstantNode>("1"));
  return one;
}

Clause Count(Clause arg) {
  return ContextAccess::MakeClause(std::make_shared<CountNode>(std::move(arg)));
}

Clause Compare(Clause left, CompareOp op, Clause right) {
  return ContextAccess::MakeClause(
      std::make_shared<CompareNode>(std::move(left), op, std::move(right)));
}

Clause In(Clause left, std::vector<Clause> items) {
  return ContextAccess::MakeClause(
      std::make_shared<InNode>(std::move(left), false, std::move(items)));
}

Clause NotIn(Clause left, std::vector<Clause> items) {
  return ContextAccess::MakeClause(
      std::make_shared<InNode>(std::move(left), true, std::move(items)));
}

Clause And(std::vector<Clause> items) {
  return ContextAccess::MakeClause(std::make_shared<AndNode>(std::move(items)));
}

}  // namespace sqlbuilder
