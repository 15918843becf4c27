/*
 * Checks the identifier rule, the PostgreSQL DDL rendered from table definitions, and the
 * builder's derived names, lookups and error messages. Definitions come from the shared sample
 * tables or are built on the spot where a test needs an unusual combination. Rendered SQL and
 * error messages are compared as whole strings, so a change in wording, clause order or whitespace
 * fails a test. The refusal cases run through a helper that turns a thrown std::logic_error into
 * its message.
 */
#include "sqlbuilder/table.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "sqlbuilder/dialect.h"
#include "sqlbuilder/testing/sample_tables.h"

namespace sqlbuilder {
namespace {

using testing::AccountTable;
using testing::EventTable;
using testing::ItemTable;

// The message of the std::logic_error that `f` throws, or "" when it throws none.
template <class F>
std::string LogicErrorOf(F&& f) {
  // Only std::logic_error is turned into text; an exception of another type passes through to the
  // calling test.
  try {
    f();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "";
}

// Calls the predicate at run time, because an Ident made from one of the bad names would not
// compile.
TEST(IdentifierTest, OnlyPlainIdentifiersPass) {
  struct Case {
    std::string text;
    bool plain;
  };
  // The 63 and 64 character names sit on either side of the length limit, and "_x9" against
  // "9lives" shows that a digit is allowed anywhere but first.
  const Case cases[] = {
      {"account", true},
      {"index_", true},
      {"_x9", true},
      {std::string(63, 'a'), true},
      {std::string(64, 'a'), false},  // PostgreSQL would cut it silently
      {"", false},
      {"9lives", false},
      {"Account", false},
      {"name;drop", false},
      {"a b", false},
      {"\"quoted\"", false},
      {"col-name", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlainIdentifier(c.text), c.plain) << c.text;
  }
}

TEST(CreateTableTest, RendersTheSchemaShapes) {
  // In the account table id is the only key column, so PRIMARY KEY stands on its own line even
  // though it is not the first column. updated_at shows the explicit NULL constraint, and the
  // unique key follows the columns under its derived name.
  const PostgresDialect& pg = Postgres();
  EXPECT_EQ(pg.CreateTableSql(AccountTable()),
            "CREATE TABLE account (\n"
            "\tname VARCHAR(255) NOT NULL,\n"
            "\ttype VARCHAR(255) NOT NULL,\n"
            "\tstatus VARCHAR(255) NOT NULL,\n"
            "\tcsr TEXT NOT NULL,\n"
            "\tcsr_origin VARCHAR(255) NOT NULL,\n"
            "\tcert TEXT NOT NULL,\n"
            "\tapi_key VARCHAR(255) NOT NULL,\n"
            "\tid UUID NOT NULL PRIMARY KEY,\n"
            "\tcreated_at TIMESTAMP NOT NULL,\n"
            "\tupdated_at TIMESTAMP NULL,\n"
            "\tCONSTRAINT u_account_name UNIQUE(name)\n"
            ");");
  // Auto-increment key without NOT NULL, unsigned types widened, the foreign key before the
  // unique key.
  EXPECT_EQ(pg.CreateTableSql(EventTable()),
            "CREATE TABLE event (\n"
            "\tid BIGSERIAL PRIMARY KEY,\n"
            "\tenvelope_id UUID NOT NULL,\n"
            "\tevent_id UUID NOT NULL,\n"
            "\tevent_type VARCHAR(255) NOT NULL,\n"
            "\tstatus VARCHAR(255) NOT NULL,\n"
            "\titem_count BIGINT NOT NULL,\n"
            "\tchecksum BIGINT NOT NULL,\n"
            "\tvalidator VARCHAR(255) NOT NULL,\n"
            "\tFOREIGN KEY(envelope_id) REFERENCES envelope(id) ON DELETE CASCADE,\n"
            "\tCONSTRAINT u_event_envelope_id_event_id UNIQUE(envelope_id, event_id)\n"
            ");");
  // The index is a separate statement after the table. Its name joins "i_", "event_id", "_" and
  // "index_", which gives i_event_id_index_ with the column's own trailing underscore kept.
  EXPECT_EQ(pg.CreateTableSql(ItemTable()),
            "CREATE TABLE item (\n"
            "\tid BIGSERIAL PRIMARY KEY,\n"
            "\tevent_id BIGINT NOT NULL,\n"
            "\tbatch BIGINT NOT NULL,\n"
            "\tindex_ BIGINT NOT NULL,\n"
            "\tdata bytea NOT NULL,\n"
            "\tFOREIGN KEY(event_id) REFERENCES event(id) ON DELETE CASCADE\n"
            ");\n"
            "CREATE INDEX i_event_id_index_ ON item(event_id, index_);");
  // No DROP INDEX is expected, as PostgreSQL removes a table's indexes together with the table.
  EXPECT_EQ(pg.DropTableSql(ItemTable()), "DROP TABLE item;");
}

TEST(CreateTableTest, CompositeKeysSerialsAndActions) {
  // Combines the less common shapes in one table. Column a is flagged NOT NULL, yet the expected
  // line is only SMALLSERIAL, since PostgreSQL's serial types imply NOT NULL. Unsigned types move
  // up one size: an unsigned SMALLINT reaches 65535, beyond the signed maximum of 32767, so d
  // becomes INT. The action arguments are ON DELETE first and ON UPDATE second, while the rendered
  // clause puts ON UPDATE first.
  const TableDef t = TableBuilder("pair")
                         .Column("a", ColumnType::SmallInt(), kAutoIncrement | kNotNull)
                         .Column("b", ColumnType::Int(), kAutoIncrement)
                         .Column("c", ColumnType::TinyInt().Unsigned())
                         .Column("d", ColumnType::SmallInt().Unsigned(), kNull)
                         .PrimaryKey({"a", "b"})
                         .ForeignKey({"c", "d"}, "other", {"x", "y"}, "no action", "Restrict")
                         .Index({"d"})
                         .Index({"c", "d"})
                         .Build();
  EXPECT_EQ(Postgres().CreateTableSql(t),
            "CREATE TABLE pair (\n"
            "\ta SMALLSERIAL,\n"
            "\tb SERIAL,\n"
            "\tc SMALLINT,\n"
            "\td INT NULL,\n"
            "\tPRIMARY KEY(a, b),\n"
            "\tFOREIGN KEY(c, d) REFERENCES other(x, y) ON UPDATE RESTRICT ON DELETE NO ACTION\n"
            ");\n"
            "CREATE INDEX i_d ON pair(d);\n"
            "CREATE INDEX i_c_d ON pair(c, d);");
  EXPECT_EQ(t.primary_key(), (std::vector<std::string>{"a", "b"}));
  // With two key columns neither is inline, which is why the key is rendered as a separate PRIMARY
  // KEY(a, b) line.
  EXPECT_FALSE(t.Column("a").inline_primary_key());
}

TEST(TableBuilderTest, NamesKeysAndKeepsDeclarationOrder) {
  const TableDef& item = ItemTable();
  ASSERT_EQ(item.columns().size(), 5u);
  EXPECT_EQ(item.columns()[3].name(), "index_");
  // Positions count from zero in declaration order, so the last of five columns is 4.
  EXPECT_EQ(item.ColumnIndex("data"), 4u);
  EXPECT_EQ(item.Column("data").table_name(), "item");
  EXPECT_TRUE(item.Column("id").inline_primary_key());
  EXPECT_EQ(item.FindColumn("nope"), nullptr);
  EXPECT_EQ(item.indexes().at(0).name, "i_event_id_index_");

  // A second unique key replaces the first; its name is always derived.
  const TableDef t = TableBuilder("t")
                         .Column("a", ColumnType::Text())
                         .Column("b", ColumnType::Text())
                         .Unique({"a"})
                         .Unique({"a", "b"})
                         .Build();
  // Fatal on failure, because the next line dereferences the optional.
  ASSERT_TRUE(t.unique_key().has_value());
  EXPECT_EQ(t.unique_key()->name, "u_t_a_b");

  // Copies share one definition.
  const TableDef copy = item;
  // Compares addresses, not contents: columns() returns a reference into the shared definition, so
  // the two match only if the copy did not duplicate it.
  EXPECT_EQ(&copy.columns(), &item.columns());

  Metadata meta;
  meta.AddTable(AccountTable());
  meta.AddTable(ItemTable());
  meta.AddTable(AccountTable());  // a table may be listed twice
  // Guards the subscript below; the count of three shows that the repeated account table was not
  // merged.
  ASSERT_EQ(meta.tables().size(), 3u);
  EXPECT_EQ(meta.tables()[1].name(), "item");
  EXPECT_EQ(meta.FindTable("item")->name(), "item");
  EXPECT_EQ(meta.FindTable("nope"), nullptr);
}

// Each case breaks one rule and expects the exact message. An empty result would mean that the
// definition was accepted.
TEST(TableBuilderTest, RefusesInconsistentDefinitions) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Each faulty
    // definition is built only when the loop calls run.
    std::string (*run)();
    std::string message;
  };
  const Case cases[] = {
      {"unknown cascading action",
       [] {
         // There is no Build() call: the action is rejected inside ForeignKey() itself, before
         // anyone checks that column a exists.
         return LogicErrorOf(
             [] { TableBuilder("t").ForeignKey({"a"}, "u", {"id"}, "SET DEFAULT"); });
       },
       "Invalid cascading action: SET DEFAULT"},
      {"unknown ON UPDATE action",
       [] {
         // The empty ON DELETE action is valid and means none, so the error comes from ON UPDATE.
         // The message keeps the lower-case "drop" as it was passed.
         return LogicErrorOf([] { TableBuilder("t").ForeignKey({"a"}, "u", {"id"}, "", "drop"); });
       },
       "Invalid cascading action: drop"},
      {"key columns and a key constraint",
       [] {
         return LogicErrorOf([] {
           TableBuilder("t")
               .Column("a", ColumnType::Int(), kPrimaryKey)
               .Column("b", ColumnType::Int())
               .PrimaryKey({"b"})
               .Build();
         });
       },
       "sqlbuilder: table t declares primary-key columns and a primary-key constraint"},
      {"duplicate column",
       [] {
         return LogicErrorOf([] {
           // The two declarations differ in type, which shows that the name alone makes a
           // duplicate.
           TableBuilder("t").Column("a", ColumnType::Int()).Column("a", ColumnType::Text()).Build();
         });
       },
       "sqlbuilder: table t: column \"a\" declared twice"},
      {"NULL and NOT NULL",
       [] {
         // The message names NULL first whatever the order of the flags, since they are combined
         // into one bit mask.
         return LogicErrorOf(
             [] { TableBuilder("t").Column("a", ColumnType::Int(), kNull | kNotNull).Build(); });
       },
       "sqlbuilder: table t: column \"a\" is both NULL and NOT NULL"},
      {"index of an unknown column",
       [] {
         return LogicErrorOf(
             [] { TableBuilder("t").Column("a", ColumnType::Int()).Index({"b"}).Build(); });
       },
       "sqlbuilder: table t: index names unknown column \"b\""},
      {"foreign key of an unknown column",
       [] {
         // The local columns are checked before the referenced names and the counts, so the
         // unknown b is what gets reported.
         return LogicErrorOf([] {
           TableBuilder("t").Column("a", ColumnType::Int()).ForeignKey({"b"}, "u", {"id"}).Build();
         });
       },
       "sqlbuilder: table t: foreign key names unknown column \"b\""},
      {"foreign key column counts differ",
       [] {
         // Column a exists and the referenced names are plain, so the definition gets as far as
         // the count comparison, one against two.
         return LogicErrorOf([] {
           TableBuilder("t")
               .Column("a", ColumnType::Int())
               .ForeignKey({"a"}, "u", {"x", "y"})
               .Build();
         });
       },
       "sqlbuilder: table t: foreign key to u has 1 columns and 2 referenced columns"},
      {"derived name too long",
       [] {
         // Each name is within the limit by itself, but the derived one has 2 + 41 + 1 + 17 + 1 +
         // 18 = 80 characters, more than the 63 allowed.
         return LogicErrorOf([] {
           TableBuilder("a_rather_long_table_name_for_a_unique_key")
               .Column("first_long_column", ColumnType::Int())
               .Column("second_long_column", ColumnType::Int())
               .Unique({"first_long_column", "second_long_column"})
               .Build();
         });
       },
       "sqlbuilder: table a_rather_long_table_name_for_a_unique_key: unique key name "
       "\"u_a_rather_long_table_name_for_a_unique_key_first_long_column_second_long_column\" is "
       "not a plain identifier"},
  };
  for (const Case& c : cases) {
    // Streaming what identifies the failing case, since all of them share this one assertion.
    EXPECT_EQ(c.run(), c.message) << c.what;
  }
  // Actions are accepted in any letter case and kept upper-cased.
  const TableDef ok = TableBuilder("t")
                          .Column("a", ColumnType::Uuid())
                          .ForeignKey({"a"}, "u", {"id"}, "set null", "Cascade")
                          .Build();
  // The fourth argument is ON DELETE and the fifth ON UPDATE; using different actions would expose
  // a swap of the two.
  EXPECT_EQ(ok.foreign_keys().at(0).on_delete, "SET NULL");
  EXPECT_EQ(ok.foreign_keys().at(0).on_update, "CASCADE");
}

}  // namespace
}  // namespace sqlbuilder
