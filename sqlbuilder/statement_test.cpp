/*
 * Checks the statement builders by compiling them for PostgreSQL and comparing the exact SQL text,
 * the bound values and their secret marks; no database is involved. The sample tables supply
 * columns and foreign keys, and small helpers turn a statement into a Compiled or its text. Most
 * tests run a table of cases through one loop. Programming errors are expected as std::logic_error
 * from the setters and joins themselves, while values the database cannot hold are expected as
 * error results of Compile. Expected texts depend on the declaration order of the sample tables'
 * columns.
 */
#include "sqlbuilder/statement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/format.h"
#include "sqlbuilder/dialect.h"
#include "sqlbuilder/expr.h"
#include "sqlbuilder/logger.h"
#include "sqlbuilder/testing/printers.h"
#include "sqlbuilder/testing/sample_tables.h"

namespace sqlbuilder {
namespace {

using testing::AccountTable;
using testing::ActorTable;
using testing::EnvelopeTable;
using testing::EventTable;
using testing::TransferTable;

// For statements expected to compile. A failure throws with the error's text, which GoogleTest
// reports as a failure of the running test, so callers need no check of their own.
Compiled MustCompile(const Stmt& s) {
  base::Result<Compiled> c = s.Compile(Postgres());
  if (!c.ok()) throw std::runtime_error(c.error().Text());
  return std::move(c).value();
}

std::string Sql(const Stmt& s) { return MustCompile(s).sql(); }

Clause C(const TableDef& t, std::string_view column) { return Col(t.Column(column)); }

std::vector<Clause> Columns(const TableDef& t) {
  std::vector<Clause> out;
  for (const ColumnDef& c : t.columns()) out.push_back(Col(c));
  return out;
}

// SetColumns returns a reference to the temporary statement; returning by value copies it before
// the temporary is gone.
SelectStmt SelectAll(const TableDef& t) { return SelectStmt(From(t)).SetColumns(Columns(t)); }

TEST(SelectTest, RendersEachPartOnItsOwnLine) {
  const TableDef& actor = ActorTable();
  SelectStmt s = SelectAll(actor);
  EXPECT_EQ(Sql(s), "SELECT name, account_id, kind, role, id\nFROM actor");

  // The setters change s in place and return it, so the chain adds to the statement checked above.
  s.SetWhere(Eq(C(actor, "kind"), Param(SqlValue::Text("EMITTER"))))
      .SetOrderBy({C(actor, "name"), C(actor, "role")})
      .SetLimit(10)
      .SetOffset(20)
      .SetForUpdate({});
  const Compiled c = MustCompile(s);
  EXPECT_EQ(c.sql(),
            "SELECT name, account_id, kind, role, id\n"
            "FROM actor\n"
            "WHERE kind = $1\n"
            "ORDER BY name, role ASC\n"
            "LIMIT 10 OFFSET 20\n"
            "FOR UPDATE");
  // The text EMITTER is the sole argument: limit 10 and offset 20 appear as digits in the SQL and
  // are not bound.
  EXPECT_EQ(c.args(), std::vector<SqlValue>{SqlValue::Text("EMITTER")});

  // Limit and offset one at a time, then neither: the space between them belongs to the pair, and
  // without both the line itself disappears.
  struct Case {
    std::optional<int64_t> limit, offset;
    std::string tail;
  };
  const Case cases[] = {
      {5, std::nullopt, "\nLIMIT 5"},
      {std::nullopt, 7, "\nOFFSET 7"},
      {std::nullopt, std::nullopt, ""},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Sql(SelectAll(actor).SetLimit(k.limit).SetOffset(k.offset)),
              "SELECT name, account_id, kind, role, id\nFROM actor" + k.tail);
  }

  // The tables after OF appear in the order given to SetForUpdate, not in FROM order.
  EXPECT_EQ(Sql(SelectStmt(From(actor))
                    .SetColumns({C(actor, "id")})
                    .SetForUpdate({AccountTable(), ActorTable()})),
            "SELECT id\nFROM actor\nFOR UPDATE OF account, actor");
  // A parameter is not a column, so the setter itself throws; no compile is needed.
  EXPECT_THROW(s.SetOrderBy({Param(SqlValue::Int64(1))}), std::logic_error);
}

TEST(SelectTest, ConditionsNestAndNumberParametersInTextOrder) {
  const TableDef& account = AccountTable();
  // Numbers follow the rendered text: a takes $1, b takes $2 and the three list items of c take $3
  // to $5. The inner And keeps its own parentheses inside the outer one.
  const Clause a = Eq(C(account, "name"), Param(SqlValue::Text("a")));
  const Clause b = Gt(C(account, "created_at"), Param(SqlValue::Int64(2)));
  const Clause c = In(C(account, "type"), {Param(SqlValue::Text("x")), Param(SqlValue::Text("y")),
                                           Param(SqlValue::Text("z"))});
  const Compiled compiled = MustCompile(
      SelectStmt(From(account)).SetColumns({C(account, "id")}).SetWhere(And({And({a, b}), c})));
  EXPECT_EQ(compiled.sql(),
            "SELECT id\nFROM account\n"
            "WHERE ((name = $1 AND created_at > $2) AND type IN ($3, $4, $5))");
  // Stops the test on a wrong count, since reading index 4 below would otherwise run past the end.
  ASSERT_EQ(compiled.args().size(), 5u);
  EXPECT_EQ(compiled.args()[4], SqlValue::Text("z"));

  struct Case {
    Clause condition;
    std::string where;
  };
  const Clause name = C(account, "name");
  // Edge cases beside the plain operators: an empty IN can match nothing and becomes FALSE, an
  // empty NOT IN or And excludes nothing and becomes TRUE. Text containing a quote and a semicolon
  // travels as a bound value and leaves the SQL at "name = $1". A column of a table other than the
  // one in FROM is written with its table name, as in "actor.name".
  const Case cases[] = {
      {Eq(name, C(account, "api_key")), "name = api_key"},
      {NotEq(name, Param(SqlValue())), "name != $1"},
      {Gte(name, Param(SqlValue())), "name >= $1"},
      {Lt(name, Param(SqlValue())), "name < $1"},
      {Lte(name, Param(SqlValue())), "name <= $1"},
      {Like(name, Param(SqlValue::Text("a%"))), "name LIKE $1"},
      {NotIn(name, {Param(SqlValue()), C(account, "cert")}), "name NOT IN ($1, cert)"},
      {In(name, {}), "FALSE"},
      {NotIn(name, {}), "TRUE"},
      {And({}), "TRUE"},
      {Eq(Operand(name), Operand(std::string("it's; DROP TABLE account"))), "name = $1"},
      {Eq(C(ActorTable(), "name"), Operand(7)), "actor.name = $1"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Sql(SelectStmt(From(account)).SetColumns({Star()}).SetWhere(k.condition)),
              "SELECT *\nFROM account\nWHERE " + k.where);
  }
}

TEST(SelectTest, JoinsDeriveTheirConditionFromTheOneForeignKey) {
  const TableDef& account = AccountTable();
  const TableDef& actor = ActorTable();
  // Either direction: the referencing column comes first.
  for (const From& from :
       {From(account).Join(JoinKind::kInner, actor), From(actor).Join(JoinKind::kInner, account)}) {
    // The table after FROM changes with the starting side, but the ON text does not. Both selected
    // columns are qualified because the statement has a join.
    EXPECT_EQ(Sql(SelectStmt(from).SetColumns({C(account, "name"), C(actor, "name")})),
              "SELECT account.name, actor.name\nFROM " + from.table().name() + "\nINNER JOIN " +
                  (from.table().name() == "account" ? "actor" : "account") +
                  " ON actor.account_id = account.id");
  }

  // An explicit condition, numbered after the select list's parameters and before WHERE's.
  const From joined =
      From(EventTable())
          .Join(JoinKind::kLeftOuter, EnvelopeTable(),
                Eq(C(EnvelopeTable(), "status"), Param(SqlValue::Text("complete"))));
  // The select list binds 1 as $1, the join condition "complete" as $2 and WHERE a NULL as $3,
  // although the join was built first.
  const Compiled c = MustCompile(SelectStmt(joined)
                                     .SetColumns({C(EventTable(), "id"), Param(SqlValue::Int64(1))})
                                     .SetWhere(Eq(C(EventTable(), "status"), Param(SqlValue()))));
  EXPECT_EQ(c.sql(),
            "SELECT event.id, $1\nFROM event\nLEFT OUTER JOIN envelope ON envelope.status = $2\n"
            "WHERE event.status = $3");
  // Index 1 is $2, the value from the join condition; placeholders count from one, arguments from
  // zero.
  EXPECT_EQ(c.args().at(1), SqlValue::Text("complete"));

  EXPECT_EQ(Sql(SelectStmt(From(actor).Join(JoinKind::kRightOuter, account,
                                            Eq(C(actor, "id"), C(account, "id"))))
                    .SetColumns({Star()})),
            "SELECT *\nFROM actor\nRIGHT OUTER JOIN account ON actor.id = account.id");

  // Join throws while the From is being built, so the calls are wrapped in functions and run
  // inside the try block, not while the table is set up.
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string message;
  };
  // In the last case account and actor do share a single key, yet the second Join is refused
  // because its left side is already a join.
  const Case cases[] = {
      {"no foreign key", [&] { From(account).Join(JoinKind::kInner, EnvelopeTable()); },
       "sqlbuilder: no foreign key links tables account and envelope"},
      {"two foreign keys", [&] { From(TransferTable()).Join(JoinKind::kInner, account); },
       "sqlbuilder: more than one foreign key links tables transfer and account"},
      {"already a join",
       [&] { From(account).Join(JoinKind::kInner, actor).Join(JoinKind::kInner, actor); },
       "sqlbuilder: cannot derive the condition to join actor: the left side is already a join"},
  };
  for (const Case& k : cases) {
    try {
      k.run();
      ADD_FAILURE() << k.what << ": no error";
    } catch (const std::logic_error& e) {
      // Compares the full message, so a logic_error thrown for a different reason fails too.
      // Exceptions of other types are not caught here and fail the test.
      EXPECT_EQ(e.what(), k.message) << k.what;
    }
  }
}

TEST(SelectTest, ExistsAndCountWrapTheStatement) {
  const TableDef& actor = ActorTable();
  SelectStmt inner = SelectStmt(From(actor))
                         .SetColumns({LiteralOne()})
                         .SetWhere(Eq(C(actor, "name"), Param(SqlValue::Text("n"))))
                         .SetLimit(1);
  // The outer statement has no FROM. Inside EXISTS the column is written as "actor.name" although
  // the inner SELECT reads one table; outside it would be plain "name".
  const Compiled exists = MustCompile(SelectStmt().SetColumns({Exists(inner)}));
  EXPECT_EQ(exists.sql(), "SELECT EXISTS(SELECT 1\nFROM actor\nWHERE actor.name = $1\nLIMIT 1)");
  EXPECT_EQ(exists.args(), std::vector<SqlValue>{SqlValue::Text("n")});

  // SetColumns replaces the five columns from SelectAll and does not append to them.
  EXPECT_EQ(Sql(SelectAll(actor).SetColumns({Count(Star())})), "SELECT COUNT(*)\nFROM actor");

  // Composing from a statement leaves it as it was.
  const SelectStmt base = SelectAll(actor);
  // A copy shares no parts that a setter could change, so the condition and limit put on derived
  // must not show up in base.
  SelectStmt derived = base;
  derived.SetWhere(Eq(C(actor, "id"), Param(SqlValue()))).SetLimit(3);
  EXPECT_EQ(Sql(base), "SELECT name, account_id, kind, role, id\nFROM actor");
}

TEST(WriteTest, InsertUpdateDeleteUseDeclarationOrder) {
  const TableDef& event = EventTable();
  // Set in another order than declared; written in declaration order.
  InsertStmt insert(event);
  // The calls run status, envelope_id, checksum, status. Both status calls write the same slot, so
  // "error" replaces "complete" and three values remain, bound in the order envelope_id, status,
  // checksum.
  insert.Set("status", SqlValue::Text("complete"))
      .Set("envelope_id", SqlValue::Text("e"))
      .Set("checksum", SqlValue::Uint64(4294967295u))
      .Set("status", SqlValue::Text("error"))  // set twice: the last value counts
      .SetReturning({"id"});
  const Compiled ins = MustCompile(insert);
  EXPECT_EQ(ins.sql(),
            "INSERT INTO event (envelope_id, status, checksum) VALUES ($1, $2, $3) RETURNING id");
  EXPECT_EQ(ins.args(), (std::vector<SqlValue>{SqlValue::Text("e"), SqlValue::Text("error"),
                                               SqlValue::Uint64(4294967295u)}));
  // With no column set, the statement still compiles and leaves the row to the defaults; an UPDATE
  // in the same state is an error.
  EXPECT_EQ(Sql(InsertStmt(event)), "INSERT INTO event DEFAULT VALUES");

  const TableDef& account = AccountTable();
  UpdateStmt update(account);
  update.Set("name", SqlValue::Text("n"))
      .Set("id", SqlValue::Text("k"))
      .SetWhere(Eq(C(account, "id"), Param(SqlValue::Text("k"))));
  // The same text "k" is bound twice, as $2 in SET and $3 in WHERE: equal values do not share a
  // placeholder.
  EXPECT_EQ(Sql(update), "UPDATE account SET name = $1, id = $2 WHERE id = $3");

  EXPECT_EQ(Sql(DeleteStmt(account).SetWhere(Eq(C(account, "id"), Param(SqlValue::Text("k"))))),
            "DELETE FROM account WHERE id = $1");
  // The semicolon comes from the dialect's DROP TABLE text. ConstSql on the next line adds nothing
  // to what it was given.
  EXPECT_EQ(Sql(DropTableStmt(account)), "DROP TABLE account;");
  EXPECT_EQ(Sql(ConstSql("DROP TABLE job")), "DROP TABLE job");

  // Unknown columns throw in Set and SetReturning, before any compile.
  EXPECT_THROW(InsertStmt(event).Set("no_such", SqlValue()), std::logic_error);
  EXPECT_THROW(UpdateStmt(event).Set("no_such", SqlValue()), std::logic_error);
  EXPECT_THROW(InsertStmt(event).SetReturning({"no_such"}), std::logic_error);
}

// The statements are compiled while the case table is built, so an exception in place of an error
// result would end the test there. Bound values are covered in INSERT, in a condition and in
// ConstSql, which checks its arguments by a separate path.
TEST(WriteTest, ValuesTheDatabaseCannotTakeFailToCompile) {
  struct Case {
    const char* what;
    base::Result<Compiled> compiled;
    std::string error;
  };
  const TableDef& event = EventTable();
  // 1 shifted left by 63 is 9223372036854775808, one more than the largest signed 64-bit integer.
  // The text with a NUL is built with an explicit length of 3, because construction from the
  // literal alone would stop after "a".
  const Case cases[] = {
      {"update setting nothing", UpdateStmt(event).Compile(Postgres()),
       "sqlbuilder: UPDATE of table event sets no column"},
      {"unsigned above BIGINT",
       InsertStmt(event)
           .Set("item_count", SqlValue::Uint64(std::numeric_limits<uint64_t>::max()))
           .Compile(Postgres()),
       "sqlbuilder: unsigned value 18446744073709551615 does not fit a PostgreSQL BIGINT"},
      {"unsigned above BIGINT in a condition",
       SelectStmt(From(event))
           .SetWhere(Eq(C(event, "item_count"), Operand(uint64_t{1} << 63)))
           .Compile(Postgres()),
       "sqlbuilder: unsigned value 9223372036854775808 does not fit a PostgreSQL BIGINT"},
      {"NUL in a text",
       ConstSql("SELECT $1").Bind({SqlValue::Text(std::string("a\0b", 3))}).Compile(Postgres()),
       "sqlbuilder: a text value holds a NUL byte, which PostgreSQL text cannot store"},
  };
  for (const Case& c : cases) {
    // error() is read next, so a case that unexpectedly compiled has to stop the test here.
    ASSERT_FALSE(c.compiled.ok()) << c.what;
    EXPECT_EQ(c.compiled.error().Text(), c.error) << c.what;
  }
  // The largest unsigned value that fits.
  EXPECT_TRUE(InsertStmt(event)
                  .Set("item_count", SqlValue::Uint64(std::numeric_limits<int64_t>::max()))
                  .Compile(Postgres())
                  .ok());
}

TEST(WriteTest, ValuesOfSecretColumnsAreMarked) {
  const TableDef& account = AccountTable();
  const Compiled ins = MustCompile(InsertStmt(account)
                                       .Set("name", SqlValue::Text("n"))
                                       .Set("api_key", SqlValue::Text("k"))
                                       .Set("cert", SqlValue::Text("c")));
  EXPECT_EQ(ins.sql(), "INSERT INTO account (name, cert, api_key) VALUES ($1, $2, $3)");
  // secret(i) counts from zero like the arguments: 0 is name, 1 is cert and 2 is api_key, in the
  // order of the SQL and not of the Set calls.
  EXPECT_FALSE(ins.secret(0));
  EXPECT_TRUE(ins.secret(1));
  EXPECT_TRUE(ins.secret(2));

  const Compiled sel =
      MustCompile(SelectStmt(From(account))
                      .SetColumns({Star()})
                      .SetWhere(And({Eq(C(account, "api_key"), Param(SqlValue::Text("k"))),
                                     In(C(account, "csr"), {Param(SqlValue::Text("c"))}),
                                     Eq(C(account, "name"), Param(SqlValue::Text("n")))})));
  // Marks follow the column compared with: api_key and csr mark $1 and $2, including a value
  // inside an IN list, and the mark does not spill over to the name value at $3.
  EXPECT_TRUE(sel.secret(0));
  EXPECT_TRUE(sel.secret(1));
  EXPECT_FALSE(sel.secret(2));

  const Compiled upd = MustCompile(UpdateStmt(account)
                                       .Set("api_key", SqlValue::Text("k"))
                                       .SetWhere(Eq(C(account, "id"), Param(SqlValue::Text("i")))));
  // The mark on api_key at $1 must have ended by the time WHERE binds the id at $2.
  EXPECT_TRUE(upd.secret(0));
  EXPECT_FALSE(upd.secret(1));
}

TEST(WriteTest, SecretValuesAreMaskedOnWhicheverSideTheColumnStands) {
  const TableDef& account = AccountTable();
  const TableDef& actor = ActorTable();
  // Both parameters are reused across the cases; whether a value is masked depends on the column
  // it meets, not on the value itself.
  const Clause key = Param(SqlValue::Text("top-secret"));
  const Clause name = Param(SqlValue::Text("n"));
  struct Case {
    const char* what;
    SelectStmt stmt;
    std::string bindings;
  };
  // With the value first, it is written before the column that makes it secret. In the join case
  // ON precedes WHERE, so the masked value comes before n. The last case binds name twice and must
  // show it twice, unmasked.
  const Case cases[] = {
      {"column on the left", SelectStmt(From(account)).SetWhere(Eq(C(account, "api_key"), key)),
       "[<masked>]"},
      {"column on the right", SelectStmt(From(account)).SetWhere(Eq(key, C(account, "api_key"))),
       "[<masked>]"},
      {"join condition, value first",
       SelectStmt(From(actor).Join(JoinKind::kInner, account,
                                   And({Eq(C(actor, "account_id"), C(account, "id")),
                                        Eq(key, C(account, "api_key"))})))
           .SetWhere(Eq(C(actor, "name"), name)),
       "[<masked> n]"},
      {"value IN a list holding the column",
       SelectStmt(From(account)).SetWhere(In(key, {C(account, "api_key"), C(account, "cert")})),
       "[<masked>]"},
      {"other columns stay readable",
       SelectStmt(From(account))
           .SetWhere(And({Eq(name, C(account, "name")), Like(C(account, "name"), name)})),
       "[n n]"},
  };
  for (const Case& c : cases) {
    const Compiled compiled = MustCompile(c.stmt);
    // Bindings takes a pointer, so the Compiled is kept in a local variable while its text is
    // made.
    EXPECT_EQ(Bindings{&compiled}.String(), c.bindings) << c.what;
  }
}

TEST(WriteTest, ValuesLargerThanPostgresKeepsAreRefusedBySize) {
  // The size alone decides, so that no test has to hold gigabytes: 4 GiB + 5 once became a
  // 5-byte value and 2 GiB a negative length.
  constexpr size_t kMax = PostgresDialect::kMaxValueBytes;
  // The first size is one past the limit. The others exceed 32-bit ranges: cut to 32 bits, 2^32
  // would read as 0. The shifts start from size_t because shifting an int by 32 is undefined.
  const size_t refused[] = {kMax + 1, size_t{1} << 31, size_t{1} << 32, (size_t{1} << 32) + 5};
  for (size_t size : refused) {
    EXPECT_EQ(PostgresDialect::CheckValueSize("byte string", size).Text(),
              base::Format("sqlbuilder: a byte string of %d bytes is larger than the 1073741819 "
                           "bytes PostgreSQL keeps in one value",
                           size));
  }
  // The limit itself and an empty value are accepted, so the refusal starts exactly at kMax + 1.
  EXPECT_TRUE(PostgresDialect::CheckValueSize("text", kMax).ok());
  EXPECT_TRUE(PostgresDialect::CheckValueSize("text", 0).ok());
}

}  // namespace
}  // namespace sqlbuilder
