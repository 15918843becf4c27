// The builder's own access to clauses and rendering contexts. Not for use outside
// sqlbuilder/: this is where text is written into a statement.

#ifndef VESK_SQLBUILDER_RENDER_INTERNAL_H_
#define VESK_SQLBUILDER_RENDER_INTERNAL_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "sqlbuilder/dialect.h"
#include "sqlbuilder/expr.h"

namespace sqlbuilder::detail {

class Node {
 public:
  virtual ~Node() = default;
  virtual void Render(RenderContext& ctx) const = 0;
  virtual const ColumnDef* column() const { return nullptr; }
};

struct ContextAccess {
  static Clause MakeClause(std::shared_ptr<const Node> node) { return Clause(std::move(node)); }
  static const Node& NodeOf(const Clause& c) { return *c.node_; }

  static void Write(RenderContext& ctx, std::string_view text) { ctx.out_.sql_.append(text); }
  static void WriteColumn(RenderContext& ctx, const ColumnDef& column);
  // Makes room for `n` more bound values.
  static void ReserveArgs(RenderContext& ctx, size_t n) {
    ctx.out_.args_.reserve(ctx.out_.args_.size() + n);
    ctx.out_.secret_.reserve(ctx.out_.secret_.size() + n);
  }
  // Binds a value and writes its placeholder; `secret` adds to the context's own mark.
  static void Bind(RenderContext& ctx, SqlValue value, bool secret = false);

  // Scoped changes of how columns are written.
  static std::string_view& FromTable(RenderContext& ctx) { return ctx.from_table_; }
  static bool& QualifyAll(RenderContext& ctx) { return ctx.qualify_all_; }
  static bool& SecretOperand(RenderContext& ctx) { return ctx.secret_operand_; }

  // The finished statement, or the first error met while rendering.
  static base::Result<Compiled> Finish(RenderContext& ctx);
  // A statement made of constant text and values (ConstSql, DDL).
  static Compiled Constant(std::string sql, std::vector<SqlValue> args);
};

// Saves a context flag and restores it when the scope ends.
template <class T>
class ScopedSet {
 public:
  ScopedSet(T& slot, T value) : slot_(slot), saved_(std::move(slot)) { slot_ = std::move(value); }
  ~ScopedSet() { slot_ = std::move(saved_); }
  ScopedSet(const ScopedSet&) = delete;
  ScopedSet& operator=(const ScopedSet&) = delete;

 private:
  T& slot_;
  T saved_;
};

}  // namespace sqlbuilder::detail

#endif  // VESK_SQLBUILDER_RENDER_INTERNAL_H_
