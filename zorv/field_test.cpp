/*
 * Checks the SQL text and the bound arguments that field comparisons produce, without a database.
 * Each table row builds a condition; Render compiles it for PostgreSQL inside a SELECT, and
 * Condition and Bound cut out the part under test. That SELECT binds a 0 first, so expected
 * placeholders start at $2 and Bound skips one argument: these helpers and the expected texts must
 * change together.
 */
#include "zorv/field.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/format.h"
#include "sqlbuilder/statement.h"
#include "sqlbuilder/testing/printers.h"
#include "sqlbuilder/testing/sample_tables.h"

namespace zorv {
namespace {

using sqlbuilder::SqlValue;

// Values with a text form, as a schema's enumerations have: MarshalText found by argument
// lookup (failing for a number without a name), or a member.
enum class Kind { CONSUMER = 0, EMITTER = 1, WORKER = 2 };

// Must stay in Kind's namespace: elsewhere argument lookup would miss it, and MarshalValue would
// pass the enumerator on unconverted.
base::Result<std::string> MarshalText(Kind k) {
  switch (k) {
    case Kind::CONSUMER:
      return std::string("CONSUMER");
    case Kind::EMITTER:
      return std::string("EMITTER");
    case Kind::WORKER:
      return std::string("WORKER");
  }
  // Reached only for a number that no case names, since each case returns; 9 gives "Invalid Kind
  // value: 9".
  return base::Error::New(base::Format("Invalid Kind value: %d", static_cast<int>(k)));
}

// Returns a plain string, not a Result, so it exercises the member branch of MarshalValue and the
// TextOrThrow overload that cannot fail.
struct Word {
  std::string MarshalText() const { return "word"; }
};

// Renders `where` as the condition of a SELECT that already bound one parameter, so that the
// numbering across the statement shows.
sqlbuilder::Compiled Render(const sqlbuilder::Clause& where) {
  const sqlbuilder::TableDef& actor = sqlbuilder::testing::ActorTable();
  sqlbuilder::SelectStmt s{sqlbuilder::From(actor)};
  // The select list is rendered before the condition, so the 0 takes $1.
  s.SetColumns({sqlbuilder::Param(SqlValue::Int64(0))}).SetWhere(where);
  base::Result<sqlbuilder::Compiled> c = s.Compile(sqlbuilder::Postgres());
  if (!c.ok()) throw std::runtime_error(c.error().Text());
  std::string sql = c->sql();
  return std::move(c).value();
}

// Needs a statement with a WHERE clause; the 6 is the length of "WHERE ", so "... WHERE name = $2"
// gives "name = $2".
std::string Condition(const sqlbuilder::Compiled& c) {
  const size_t at = c.sql().find("WHERE ");
  return c.sql().substr(at + 6);
}

// Drops the leading 0 that Render binds: arguments (0, "x") give ("x"), and a condition without
// parameters gives an empty list.
std::vector<SqlValue> Bound(const sqlbuilder::Compiled& c) {
  return std::vector<SqlValue>(c.args().begin() + 1, c.args().end());
}

const ScalarField& Name() {
  static const ScalarField f(sqlbuilder::testing::ActorTable().Column("name"));
  return f;
}
const ScalarField& Role() {
  static const ScalarField f(sqlbuilder::testing::ActorTable().Column("role"));
  return f;
}
const MarshaledScalarField& KindField() {
  static const MarshaledScalarField f =
      NewMarshaledScalarField(sqlbuilder::testing::ActorTable().Column("kind"));
  return f;
}

TEST(ScalarFieldTest, OperatorsAndOperands) {
  struct Case {
    sqlbuilder::Clause cond;
    std::string sql;
    std::vector<SqlValue> args;
  };
  // A clause operand is rendered in place and takes no number, so NotIn("a", Role()) binds only
  // "a". An absent value still takes $2, bound to a default SqlValue.
  const Case cases[] = {
      {Name().Eq("x"), "name = $2", {SqlValue::Text("x")}},
      {Name().NotEq("x"), "name != $2", {SqlValue::Text("x")}},
      {Name().Gt(1), "name > $2", {SqlValue::Int64(1)}},
      {Name().Gte(1), "name >= $2", {SqlValue::Int64(1)}},
      {Name().Lt(1), "name < $2", {SqlValue::Int64(1)}},
      {Name().Lte(1), "name <= $2", {SqlValue::Int64(1)}},
      {Name().Like("a%"), "name LIKE $2", {SqlValue::Text("a%")}},
      {Name().Eq(Role()), "name = role", {}},
      {Name().Eq(std::nullopt), "name = $2", {SqlValue()}},
      {Name().In("a", "b", "c"),
       "name IN ($2, $3, $4)",
       {SqlValue::Text("a"), SqlValue::Text("b"), SqlValue::Text("c")}},
      {Name().NotIn("a", Role()), "name NOT IN ($2, role)", {SqlValue::Text("a")}},
      // Text is a value, never SQL.
      {Name().Eq("x' OR '1'='1"), "name = $2", {SqlValue::Text("x' OR '1'='1")}},
  };
  for (const Case& c : cases) {
    const sqlbuilder::Compiled r = Render(c.cond);
    EXPECT_EQ(Condition(r), c.sql);
    EXPECT_EQ(Bound(r), c.args) << c.sql;
  }
}

TEST(MarshaledScalarFieldTest, ConvertsValuesWithATextForm) {
  struct Case {
    sqlbuilder::Clause cond;
    std::string sql;
    std::vector<SqlValue> args;
  };
  // Like, the plain 7 and the Name() operand skip the conversion, so those rows expect what a
  // ScalarField would give.
  const Case cases[] = {
      {KindField().Eq(Kind::EMITTER), "kind = $2", {SqlValue::Text("EMITTER")}},
      {KindField().NotEq(Kind::WORKER), "kind != $2", {SqlValue::Text("WORKER")}},
      {KindField().In(Kind::EMITTER, Kind::WORKER),
       "kind IN ($2, $3)",
       {SqlValue::Text("EMITTER"), SqlValue::Text("WORKER")}},
      {KindField().NotIn(Kind::CONSUMER), "kind NOT IN ($2)", {SqlValue::Text("CONSUMER")}},
      {KindField().Like("EMIT%"), "kind LIKE $2", {SqlValue::Text("EMIT%")}},
      {KindField().Eq(Word{}), "kind = $2", {SqlValue::Text("word")}},
      // No text form: bound as it is.
      {KindField().Gt(7), "kind > $2", {SqlValue::Int64(7)}},
      {KindField().Eq(Name()), "kind = name", {}},
  };
  for (const Case& c : cases) {
    const sqlbuilder::Compiled r = Render(c.cond);
    EXPECT_EQ(Condition(r), c.sql);
    EXPECT_EQ(Bound(r), c.args) << c.sql;
  }
}

TEST(MarshaledScalarFieldTest, AValueWithoutANameIsAProgrammingError) {
  // The conversion runs while Eq builds its condition, so the throw comes before any rendering.
  try {
    (void)KindField().Eq(static_cast<Kind>(9));
    FAIL() << "no throw";
  } catch (const ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "Invalid Kind value: 9");
  }
}

}  // namespace
}  // namespace zorv
