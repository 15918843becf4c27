// The SQL builder and the postgres driver against a real server: DDL, every kind of bound
// value, transactions, the pool's limit, queries as rendered, prepared statements, and error
// texts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sqlbuilder/engine.h"
#include "sqlbuilder/postgres.h"
#include "sqlbuilder/testing/printers.h"
#include "sqlbuilder/testing/sample_tables.h"
#include "tests/postgres/postgres_fixture.h"

namespace sqlbuilder {
namespace {

using testing::AccountTable;
using testing::ActorTable;
using testing::AllTypesTable;
using testing::EnvelopeTable;
using testing::EventTable;
using testing::ItemTable;

// Runs the SQL builder through the postgres driver on a live server, comparing rows, catalog
// entries and exact error texts. Each test starts with an empty database and one engine on it,
// then creates the tables it needs. The helpers take an Executor, so the same calls run on the
// engine's pool or inside a transaction, and the difference between the two is often what is
// checked. Engines connect at their first statement, which the time zone and pool tests rely on.
// Tests that count or end server sessions open a second engine, because those queries leave out
// the session that runs them.
class SqlBuilderPostgresTest : public testutils::PostgresFixture {
 protected:
  void SetUp() override {
    PostgresFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // Open would run with no usable DSN.
    if (HasFatalFailure()) return;
    engine_ = Open();
  }

  // Each call gives a separate engine with a pool of its own. Failure is reported with EXPECT
  // because ASSERT cannot be used in a function that returns a value; the caller then gets null.
  std::unique_ptr<Engine> Open() {
    base::Result<std::unique_ptr<Engine>> e = Engine::Open("postgres", dsn());
    EXPECT_TRUE(e.ok());
    return e.ok() ? std::move(*e) : nullptr;
  }

  // Tables are created in list order, so a table must come after those its foreign keys refer to.
  // A failure stops this loop but not the calling test.
  void Create(std::initializer_list<const TableDef*> tables) {
    for (const TableDef* t : tables) {
      base::Result<ExecResult> r = engine_->Exec(CreateTableStmt(*t));
      ASSERT_TRUE(r.ok()) << r.error().Text();
    }
  }

  // The assertion leaves only this helper: a failed statement marks the test as failed, and the
  // test's next line still runs.
  void MustExec(Executor& ex, const Stmt& s) {
    base::Result<ExecResult> r = ex.Exec(s);
    ASSERT_TRUE(r.ok()) << r.error().Text();
  }

  int64_t CountRows(Executor& ex, const TableDef& t) {
    // Starting at -1 keeps a failed query from passing for an empty table.
    int64_t n = -1;
    base::Error err = ex.QueryRow(SelectStmt(From(t)).SetColumns({Count(Star())})).Scan(&n);
    EXPECT_FALSE(err) << err.Text();
    return n;
  }

  // Ends every other session of this test's database, as a server restart does, and waits
  // until their processes are gone.
  void EndOtherSessions(Engine& admin) {
    // pg_terminate_backend only signals a process and does not wait for it to end, hence the
    // polling below. Leaving out pg_backend_pid() keeps the admin session itself alive.
    MustExec(admin, ConstSql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                             "WHERE datname = current_database() AND pid <> pg_backend_pid()"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Any value but 0 will do here: it makes the loop ask the server at least once.
    int64_t left = -1;
    while (left != 0 && std::chrono::steady_clock::now() < deadline) {
      ASSERT_FALSE(admin
                       .QueryRow(ConstSql("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                          "current_database() AND pid <> pg_backend_pid()"))
                       .Scan(&left));
      if (left != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Reached with a non-zero count only when the 30 seconds ran out.
    ASSERT_EQ(left, 0);
  }

  // The error text of running `s` (empty when it succeeds).
  std::string ExecError(Executor& ex, const Stmt& s) {
    base::Result<ExecResult> r = ex.Exec(s);
    return r.ok() ? "" : r.error().Text();
  }

  // Still open when the fixture's TearDown drops the database, since members are destroyed after
  // TearDown; the drop has to close these sessions itself.
  std::unique_ptr<Engine> engine_;
};

Clause C(const TableDef& t, std::string_view column) { return Col(t.Column(column)); }

// The same ids serve as keys in several tables, which is no clash because uniqueness holds per
// table.
constexpr const char* kEnvelopeId = "0a0b0c0d-0000-4000-8000-000000000001";
constexpr const char* kAccountId = "0a0b0c0d-0000-4000-8000-0000000000aa";

// Only the name and the id vary, so a test can choose which of the two collides with an earlier
// account.
InsertStmt NewAccount(const std::string& name, const std::string& id) {
  return InsertStmt(AccountTable())
      .Set("name", SqlValue::Text(name))
      .Set("type", SqlValue::Text("ACTOR"))
      .Set("status", SqlValue::Text("ENABLED"))
      .Set("csr", SqlValue::Text(""))
      .Set("csr_origin", SqlValue::Text("CLIENT"))
      .Set("cert", SqlValue::Text(""))
      .Set("api_key", SqlValue::Text("k"))
      .Set("id", SqlValue::Text(id))
      .Set("created_at", SqlValue::Time(Timestamp{0, 0}));
}

TEST_F(SqlBuilderPostgresTest, OurDdlCreatesKeysIndexesAndCascades) {
  Create({&AccountTable(), &ActorTable(), &EnvelopeTable(), &EventTable(), &ItemTable()});

  // The constraint and index names are those of the definitions.
  std::string name;
  // The backslash makes the underscore literal in LIKE. A bare 'i_%' would match any name of two
  // or more characters starting with i, including one that merely begins with the table name
  // "item".
  ASSERT_FALSE(engine_
                   ->QueryRow(ConstSql("SELECT indexname FROM pg_indexes WHERE tablename = $1 "
                                       "AND indexname LIKE 'i\\_%'")
                                  .Bind({SqlValue::Text("item")}))
                   .Scan(&name));
  EXPECT_EQ(name, "i_event_id_index_");
  // contype 'u' selects unique constraints, and the regclass cast turns the table name into the
  // object id that conrelid holds.
  ASSERT_FALSE(engine_
                   ->QueryRow(ConstSql("SELECT conname FROM pg_constraint WHERE contype = 'u' "
                                       "AND conrelid = 'event'::regclass"))
                   .Scan(&name));
  EXPECT_EQ(name, "u_event_envelope_id_event_id");

  // envelope -> event -> item cascade on delete.
  MustExec(*engine_, InsertStmt(EnvelopeTable())
                         .Set("status", SqlValue::Text("complete"))
                         .Set("id", SqlValue::Text(kEnvelopeId)));
  int64_t event_id = 0;
  // RETURNING brings back the id the server generated, which the item below needs as its parent.
  // The checksum is the largest uint32, beyond the 2147483647 of a 32-bit INTEGER column.
  base::Error err = engine_
                        ->QueryRow(InsertStmt(EventTable())
                                       .Set("envelope_id", SqlValue::Text(kEnvelopeId))
                                       .Set("event_id", SqlValue::Text(kEnvelopeId))
                                       .Set("event_type", SqlValue::Text("t"))
                                       .Set("status", SqlValue::Text("complete"))
                                       .Set("item_count", SqlValue::Uint64(1))
                                       .Set("checksum", SqlValue::Uint64(4294967295u))
                                       .Set("validator", SqlValue::Text(""))
                                       .SetReturning({"id"}))
                        .Scan(&event_id);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_GT(event_id, 0);
  MustExec(*engine_, InsertStmt(ItemTable())
                         .Set("event_id", SqlValue::Int64(event_id))
                         .Set("batch", SqlValue::Uint64(0))
                         .Set("index_", SqlValue::Int64(1))
                         .Set("data", SqlValue::Blob({1, 2, 3})));
  base::Result<ExecResult> deleted = engine_->Exec(
      DeleteStmt(EnvelopeTable()).SetWhere(Eq(C(EnvelopeTable(), "id"), Operand(kEnvelopeId))));
  ASSERT_TRUE(deleted.ok());
  // The count covers the envelope alone; rows removed by the cascade are not included, so the two
  // tables are counted separately.
  EXPECT_EQ(*deleted->RowsAffected(), 1);
  EXPECT_EQ(CountRows(*engine_, EventTable()), 0);
  EXPECT_EQ(CountRows(*engine_, ItemTable()), 0);

  // actor.account_id is set to NULL when its account goes; the unique key refuses a second
  // account of the same name, with the server's words and a detail to test.
  MustExec(*engine_, NewAccount("acc", kAccountId));
  MustExec(*engine_, InsertStmt(ActorTable())
                         .Set("name", SqlValue::Text("act"))
                         .Set("account_id", SqlValue::Text(kAccountId))
                         .Set("kind", SqlValue::Text("EMITTER"))
                         .Set("role", SqlValue::Text(""))
                         .Set("id", SqlValue::Text(kEnvelopeId)));
  // The id differs from the first account's, which leaves the name as the only possible conflict.
  base::Result<ExecResult> dup = engine_->Exec(NewAccount("acc", kEnvelopeId));
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error().Text(),
            "ERROR: duplicate key value violates unique constraint \"u_account_name\" (SQLSTATE "
            "23505)");
  // The typed detail lets a caller branch on the SQLSTATE or the constraint without parsing the
  // message.
  const PgErrorDetail* detail = dup.error().Detail<PgErrorDetail>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->sqlstate, "23505");
  EXPECT_EQ(detail->constraint, "u_account_name");
  MustExec(*engine_, DeleteStmt(AccountTable()));
  // Starts with a value so that an empty optional afterwards proves that Scan stored the NULL.
  std::optional<std::string> account_id = "not read";
  ASSERT_FALSE(
      engine_->QueryRow(SelectStmt(From(ActorTable())).SetColumns({C(ActorTable(), "account_id")}))
          .Scan(&account_id));
  EXPECT_EQ(account_id, std::nullopt);
}

// Sets an environment variable for the scope's duration.
class ScopedEnv {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. The
  // name is kept as a bare pointer and must outlive the object; string literals do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
    // Makes the C library take up the new TZ at once instead of keeping the zone it has already
    // loaded.
    tzset();
  }
  ~ScopedEnv() {
    // A variable that was set to an empty string is put back as empty; only one that did not exist
    // is removed.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    tzset();
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(SqlBuilderPostgresTest, EveryBoundKindRoundTrips) {
  // Neither the machine's zone nor a zone asked of the server must matter: timestamps are
  // stored and read as UTC. (The engine connects at its first statement, below.)
  const ScopedEnv tz("TZ", "Asia/Kathmandu");
  // libpq reads PGTZ when it connects and asks the server for that session time zone, so it must
  // be set before the first statement. The zone's present offset is 5:45, so a slip into local
  // time would show as an odd shift.
  const ScopedEnv pgtz("PGTZ", "Asia/Kathmandu");

  Create({&AllTypesTable()});
  const TableDef& t = AllTypesTable();
  Bytes all_bytes;
  // Covers each byte value once, including 0 and the quote and backslash characters that a textual
  // encoding would have to escape.
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<uint8_t>(i));
  struct Case {
    const char* what;
    std::string uuid;
    std::string text;
    int64_t big;
    Timestamp time;
    Bytes blob;
  };
  // The fractions are whole microseconds, the finest step a PostgreSQL timestamp keeps; finer
  // digits could not come back equal. The first UUID is in upper case to show how the server
  // normalizes it, and the second text holds quotes, a backslash and "$1", which must travel as
  // data. The third integer is looked up again further down.
  const Case cases[] = {
      {"year 1 and the smallest integer",
       "0A0B0C0D-0000-4000-8000-000000000001",
       "plain",
       std::numeric_limits<int64_t>::min(),
       Timestamp::FromCivil(1, 1, 1),
       {}},
      {"year 9999 and the largest integer", "ffffffff-ffff-4fff-bfff-ffffffffffff",
       "it's \"quoted\" \\ 100% $1 -- ;", std::numeric_limits<int64_t>::max(),
       Timestamp::FromCivil(9999, 12, 31, 23, 59, 59, 999999000), all_bytes},
      {"microseconds before 1970",
       "00000000-0000-0000-0000-000000000000",
       "Grüße, 世界, 🙂",
       4294967295,
       Timestamp::FromCivil(1969, 12, 31, 23, 59, 59, 123456000),
       {0}},
  };
  // The rows are inserted in order, so their ids ascend; the OFFSET query below counts on there
  // being exactly three. bool_col comes out false for the first case and true for the other two.
  for (const Case& c : cases) {
    int64_t id = 0;
    base::Error err = engine_
                          ->QueryRow(InsertStmt(t)
                                         .Set("uuid_col", SqlValue::Text(c.uuid))
                                         .Set("text_col", SqlValue::Text(c.text))
                                         .Set("varchar_col", SqlValue::Text(c.text))
                                         .Set("bigint_col", SqlValue::Int64(c.big))
                                         .Set("int_col", SqlValue::Int64(-7))
                                         .Set("bool_col", SqlValue::Bool(c.big > 0))
                                         .Set("time_col", SqlValue::Time(c.time))
                                         .Set("blob_col", SqlValue::Blob(c.blob))
                                         .SetReturning({"id"}))
                          .Scan(&id);
    ASSERT_FALSE(err) << c.what << ": " << err.Text();

    std::string uuid, text, varchar;
    int64_t big = 0;
    int32_t small = 0;
    bool flag = false;
    Timestamp time;
    // Holds a byte beforehand, so the first case's empty blob must really clear the target.
    Bytes blob = {42};
    // The INSERT above never sets this last column, so NULL is expected in place of this text.
    std::optional<std::string> secret = "not read";
    std::vector<Clause> columns;
    // Columns are taken in definition order without the id. The targets given to Scan below must
    // follow the same order.
    for (const ColumnDef& col : t.columns()) {
      if (col.name() != "id") columns.push_back(Col(col));
    }
    err = engine_
              ->QueryRow(
                  SelectStmt(From(t)).SetColumns(columns).SetWhere(Eq(C(t, "id"), Operand(id))))
              .Scan(&uuid, &text, &varchar, &big, &small, &flag, &time, &blob, &secret);
    ASSERT_FALSE(err) << c.what << ": " << err.Text();
    // The server prints UUIDs in lower case whatever case they were sent in, so the expected text
    // is lowered first.
    std::string lower = c.uuid;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(uuid, lower) << c.what;
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(varchar, c.text) << c.what;
    EXPECT_EQ(big, c.big) << c.what;
    EXPECT_EQ(small, -7) << c.what;
    EXPECT_EQ(flag, c.big > 0) << c.what;
    EXPECT_EQ(time, c.time) << c.what << ": " << time.IsoText();
    EXPECT_EQ(blob, c.blob) << c.what;
    EXPECT_EQ(secret, std::nullopt) << c.what;
  }

  // uint32 at its limit lives in a BIGINT; NULL reaches every column and reads back as such.
  uint32_t checksum = 0;
  // Finds the third case's row: 4294967295 is bound from a uint32, compared as a BIGINT and read
  // back into a uint32 without loss.
  ASSERT_FALSE(engine_
                   ->QueryRow(SelectStmt(From(t))
                                  .SetColumns({C(t, "bigint_col")})
                                  .SetWhere(Eq(C(t, "bigint_col"), Operand(uint32_t{4294967295u}))))
                   .Scan(&checksum));
  EXPECT_EQ(checksum, 4294967295u);
  InsertStmt nulls(t);
  // The id is left out so that the server still generates it; each other column is bound to NULL
  // explicitly.
  for (const ColumnDef& col : t.columns()) {
    if (col.name() != "id") nulls.Set(col.name(), SqlValue());
  }
  MustExec(*engine_, nulls);
  // All three targets start with non-NULL values, so what each holds later shows whether Scan
  // wrote to it.
  std::optional<Timestamp> no_time = Timestamp{};
  SqlValue no_uuid = SqlValue::Int64(1);
  std::string no_text = "kept";
  // Comparing with NULL yields NULL, not true, so even the all-NULL row is not selected. The
  // missing row is reported by Scan, not by QueryRow.
  Row row =
      engine_->QueryRow(SelectStmt(From(t))
                            .SetColumns({C(t, "time_col"), C(t, "uuid_col"), C(t, "text_col")})
                            .SetWhere(Eq(C(t, "bool_col"), Operand(std::nullopt))));
  EXPECT_TRUE(row.Scan(&no_time, &no_uuid, &no_text).Is(ErrNoRows()));  // = NULL matches nothing
  // Ordered by id, OFFSET 3 skips the three case rows and lands on the all-NULL one.
  base::Error err =
      engine_
          ->QueryRow(SelectStmt(From(t))
                         .SetColumns({C(t, "time_col"), C(t, "uuid_col"), C(t, "text_col")})
                         .SetOrderBy({C(t, "id")})
                         .SetOffset(3))
          .Scan(&no_time, &no_uuid, &no_text);
  // Column indexes count from 0. Targets are filled from left to right, so the first two already
  // hold their NULLs when the plain string refuses its own and keeps its text.
  EXPECT_EQ(err.Text(),
            "sqlbuilder: Scan error on column index 2, name \"text_col\": converting NULL to "
            "string is unsupported");
  EXPECT_EQ(no_time, std::nullopt);
  EXPECT_TRUE(no_uuid.is_null());
  EXPECT_EQ(no_text, "kept");

  // A timestamptz is the same instant too.
  Timestamp back;
  // Bound as UTC and cast to timestamptz while the session runs in the Kathmandu zone; the instant
  // must not move.
  const Timestamp noon = Timestamp::FromCivil(2024, 6, 1, 12, 0, 0, 250000000);
  ASSERT_FALSE(engine_->QueryRow(ConstSql("SELECT $1::timestamptz").Bind({SqlValue::Time(noon)}))
                   .Scan(&back));
  EXPECT_EQ(back, noon);

  // Values PostgreSQL cannot store are refused before they are sent; nothing is written.
  const int64_t before = CountRows(*engine_, t);
  // 2^63 is one more than the largest BIGINT, 9223372036854775807. The missing "ERROR:" prefix
  // shows that the text is the driver's own.
  EXPECT_EQ(
      ExecError(*engine_, InsertStmt(t).Set("bigint_col", SqlValue::Uint64(uint64_t{1} << 63))),
      "sqlbuilder: unsigned value 9223372036854775808 does not fit a PostgreSQL BIGINT");
  // The explicit length 3 is needed: built from the literal alone, the string would end at the NUL
  // and hold just "a".
  EXPECT_EQ(
      ExecError(*engine_, InsertStmt(t).Set("text_col", SqlValue::Text(std::string("a\0b", 3)))),
      "sqlbuilder: a text value holds a NUL byte, which PostgreSQL text cannot store");
  EXPECT_EQ(CountRows(*engine_, t), before);
}

TEST_F(SqlBuilderPostgresTest, TransactionsCommitRollBackAndLock) {
  Create({&AccountTable()});
  const TableDef& account = AccountTable();
  {
    base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
    ASSERT_TRUE(tx.ok()) << tx.error().Text();
    MustExec(**tx, NewAccount("a", kAccountId));
    // The same count on two connections: the transaction sees its own insert, the engine's other
    // connection does not.
    EXPECT_EQ(CountRows(**tx, account), 1);
    EXPECT_EQ(CountRows(*engine_, account), 0);  // not visible outside before COMMIT
    EXPECT_FALSE((*tx)->Commit());
  }
  EXPECT_EQ(CountRows(*engine_, account), 1);
  {
    base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
    ASSERT_TRUE(tx.ok());
    MustExec(**tx, DeleteStmt(account));
    EXPECT_FALSE((*tx)->Rollback());
  }
  {
    base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
    ASSERT_TRUE(tx.ok());
    // The transaction is destroyed here still open, which must roll it back; the count after the
    // block finds the account again.
    MustExec(**tx, DeleteStmt(account));
  }  // dropped without COMMIT
  EXPECT_EQ(CountRows(*engine_, account), 1);
  {
    // A failed statement dooms the transaction: COMMIT reports it, nothing is kept.
    base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
    ASSERT_TRUE(tx.ok());
    MustExec(**tx, NewAccount("b", kEnvelopeId));
    // Repeats the name and id just inserted, so the statement fails and the server marks the
    // transaction as aborted.
    EXPECT_NE(ExecError(**tx, NewAccount("b", kEnvelopeId)), "");
    // PostgreSQL answers COMMIT in an aborted transaction with a rollback and no error; the driver
    // must turn that into one, or the caller would believe the data was saved.
    EXPECT_EQ((*tx)->Commit().Text(),
              "sqlbuilder: the transaction was rolled back: a statement in it had failed");
  }
  EXPECT_EQ(CountRows(*engine_, account), 1);
  // Each way of ending a transaction above, including the failed COMMIT and the destructor, must
  // have given its connection back.
  EXPECT_EQ(engine_->Stats().in_use, 0);

  // SELECT ... FOR UPDATE holds the row until the transaction ends.
  base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
  ASSERT_TRUE(tx.ok());
  base::Result<Rows> locked = (*tx)->Query(SelectStmt(From(account))
                                               .SetColumns({C(account, "id")})
                                               .SetWhere(Eq(C(account, "name"), Operand("a")))
                                               .SetForUpdate({account}));
  ASSERT_TRUE(locked.ok()) << locked.error().Text();
  // NOWAIT makes the server refuse at once. A plain FOR UPDATE would hang, because the transaction
  // holding the lock is ended by this same thread.
  const ConstSql nowait = ConstSql("SELECT id FROM account WHERE name = $1 FOR UPDATE NOWAIT")
                              .Bind({SqlValue::Text("a")});
  base::Result<Rows> blocked = engine_->Query(nowait);
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().Text(),
            "ERROR: could not obtain lock on row in relation \"account\" (SQLSTATE 55P03)");
  EXPECT_FALSE((*tx)->Commit());
  // The same statement now succeeds, which shows that COMMIT released the row.
  EXPECT_TRUE(engine_->Query(nowait).ok());
}

TEST_F(SqlBuilderPostgresTest, PoolNeverOpensMoreThanItsLimit) {
  engine_->SetMaxOpenConns(2);
  // Has a pool of its own, so it takes no slot from the engine under test. The query excludes its
  // session, and the database belongs to this test alone, so the count is the engine's
  // connections.
  std::unique_ptr<Engine> observer = Open();
  const auto server_connections = [&] {
    int64_t n = -1;
    base::Error err =
        observer
            ->QueryRow(ConstSql("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND "
                                "pid <> pg_backend_pid()")
                           .Bind({SqlValue::Text(dbname())}))
            .Scan(&n);
    EXPECT_FALSE(err) << err.Text();
    return n;
  };
  EXPECT_EQ(server_connections(), 0);  // nothing connected before the first statement

  // An open transaction keeps its connection until it ends, so these two use up the limit.
  base::Result<std::unique_ptr<Tx>> a = engine_->Begin();
  base::Result<std::unique_ptr<Tx>> b = engine_->Begin();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(server_connections(), 2);
  // With both connections taken, this query can only wait in the pool. It runs on a thread of its
  // own because the main thread must free a connection for it.
  std::thread waiting([&] {
    int64_t one = 0;
    EXPECT_FALSE(engine_->QueryRow(ConstSql("SELECT 1")).Scan(&one));
  });
  while (engine_->Stats().wait_count == 0) std::this_thread::yield();
  // Checked once the pool has counted a waiter, so it shows that waiting did not open a third
  // connection.
  EXPECT_EQ(server_connections(), 2);
  // Frees the connection the waiting query needs; joining before this would never return.
  EXPECT_FALSE((*a)->Commit());
  waiting.join();
  EXPECT_FALSE((*b)->Commit());
  // Released connections stay open and idle in the pool rather than being closed.
  EXPECT_EQ(server_connections(), 2);
  EXPECT_EQ(engine_->Stats().open, 2);

  ASSERT_FALSE(engine_->Close());
  EXPECT_EQ(engine_->Stats().open, 0);
}

TEST_F(SqlBuilderPostgresTest, QueriesRunAsRendered) {
  Create({&AccountTable(), &ActorTable()});
  const TableDef& account = AccountTable();
  const TableDef& actor = ActorTable();
  MustExec(*engine_, NewAccount("acc", kAccountId));
  // Inserted out of alphabetical order so that ORDER BY has work to do; only "c_actor" lacks a
  // hyphen, which the LIKE test below uses.
  for (const char* name : {"b-actor", "a-actor", "c_actor"}) {
    std::string id = std::string(kAccountId);
    // The first letter of each name replaces the last digit of the id. The names must therefore
    // start with a hexadecimal digit, and with different ones, for the ids to be valid and unique.
    id.back() = name[0];
    MustExec(*engine_, InsertStmt(actor)
                           .Set("name", SqlValue::Text(name))
                           .Set("account_id", SqlValue::Text(kAccountId))
                           .Set("kind", SqlValue::Text("EMITTER"))
                           .Set("role", SqlValue::Text(""))
                           .Set("id", SqlValue::Text(id)));
  }
  const auto names = [&](const SelectStmt& s) {
    std::vector<std::string> out;
    base::Result<Rows> rows = engine_->Query(s);
    EXPECT_TRUE(rows.ok()) << rows.error().Text();
    // EXPECT does not leave the function, so this return keeps a failed result from being read.
    if (!rows.ok()) return out;
    while (rows->Next()) {
      std::string n;
      EXPECT_FALSE(rows->Scan(&n));
      out.push_back(n);
    }
    return out;
  };
  // A join on the derived condition, ordered, limited, offset.
  const SelectStmt joined = SelectStmt(From(account).Join(JoinKind::kInner, actor))
                                .SetColumns({C(actor, "name")})
                                .SetWhere(Eq(C(account, "name"), Operand("acc")))
                                .SetOrderBy({C(actor, "name")});
  EXPECT_EQ(names(joined), (std::vector<std::string>{"a-actor", "b-actor", "c_actor"}));
  // Offset 1 skips "a-actor" and limit 1 keeps "b-actor". Each variant is built on a copy, so the
  // joined statement stays as it was.
  EXPECT_EQ(names(SelectStmt(joined).SetLimit(1).SetOffset(1)),
            (std::vector<std::string>{"b-actor"}));
  // IN keeps "a-actor" and "c_actor"; the pattern then demands a hyphen, which leaves only
  // "a-actor".
  EXPECT_EQ(names(SelectStmt(joined).SetWhere(
                And({In(C(actor, "name"), {Operand("a-actor"), Operand("c_actor")}),
                     Like(C(actor, "name"), Operand("%-%"))}))),
            (std::vector<std::string>{"a-actor"}));
  // SQL has no empty IN list, so the builder must render something else that matches no row; the
  // negated form below must match all three.
  EXPECT_EQ(names(SelectStmt(joined).SetWhere(In(C(actor, "name"), {}))),
            std::vector<std::string>{});
  EXPECT_EQ(names(SelectStmt(joined).SetWhere(NotIn(C(actor, "name"), {}))).size(), 3u);

  // EXISTS over an inner statement, and COUNT(*).
  const auto exists = [&](const char* name) {
    bool found = true;
    SelectStmt inner = SelectStmt(From(actor))
                           .SetColumns({LiteralOne()})
                           .SetWhere(Eq(C(actor, "name"), Operand(name)))
                           .SetLimit(1);
    base::Error err = engine_->QueryRow(SelectStmt().SetColumns({Exists(inner)})).Scan(&found);
    EXPECT_FALSE(err) << err.Text();
    return found;
  };
  EXPECT_TRUE(exists("a-actor"));
  EXPECT_FALSE(exists("nobody"));
  EXPECT_EQ(CountRows(*engine_, actor), 3);

  // An UPDATE reports how many rows it changed.
  base::Result<ExecResult> updated =
      engine_->Exec(UpdateStmt(actor)
                        .Set("role", SqlValue::Text("r"))
                        .SetWhere(Like(C(actor, "name"), Operand("%actor"))));
  ASSERT_TRUE(updated.ok());
  // The pattern '%actor' ends after the separator, so it matches the hyphenated names and
  // "c_actor" alike.
  EXPECT_EQ(*updated->RowsAffected(), 3);
  EXPECT_EQ(updated->LastInsertId().error().Text(),
            "sqlbuilder: LastInsertId is not supported by the postgres driver (use RETURNING)");
}

TEST_F(SqlBuilderPostgresTest, ConnectionsTheServerEndedAreReplacedBeforeUse) {
  // Two idle connections in the pool, then the server ends them, as a restart does.
  {
    // Both transactions are open at the same time, which forces two connections; one after the
    // other they could share a single one.
    base::Result<std::unique_ptr<Tx>> a = engine_->Begin();
    base::Result<std::unique_ptr<Tx>> b = engine_->Begin();
    ASSERT_TRUE(a.ok() && b.ok());
    ASSERT_FALSE((*a)->Commit());
    ASSERT_FALSE((*b)->Commit());
  }
  ASSERT_EQ(engine_->Stats().idle, 2);
  std::unique_ptr<Engine> admin = Open();
  EndOtherSessions(*admin);
  // Three runs outnumber the two dead connections, so neither can stay unnoticed; not one of the
  // statements may fail.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ExecError(*engine_, ConstSql("SELECT 1")), "") << i;
  int64_t n = 0;
  EXPECT_FALSE(engine_->QueryRow(ConstSql("SELECT 2")).Scan(&n));
  EXPECT_EQ(n, 2);
  // Both dead connections are gone and a single replacement has served all the statements.
  EXPECT_EQ(engine_->Stats().open, 1);
}

TEST_F(SqlBuilderPostgresTest, ErrorsAreClearAndBrokenConnectionsAreReplaced) {
  Create({&AccountTable()});
  struct Case {
    const char* what;
    std::string error;
  };
  // The statements run while this array is being filled, each outside a transaction, so one
  // failure does not affect the next. The long name has 256 characters, one more than the column
  // allows.
  const Case cases[] = {
      {"missing table", ExecError(*engine_, ConstSql("DROP TABLE job"))},
      {"syntax", ExecError(*engine_, ConstSql("SELEC 1"))},
      {"too long for VARCHAR(255)",
       ExecError(*engine_, NewAccount(std::string(256, 'x'), kAccountId))},
      {"not a UUID", ExecError(*engine_, NewAccount("n", "nope"))},
      {"NOT NULL",
       ExecError(*engine_, InsertStmt(AccountTable()).Set("name", SqlValue::Text("n")))},
  };
  // Matched to the cases by position, so both arrays must keep the same order and length.
  const std::string expected[] = {
      "ERROR: table \"job\" does not exist (SQLSTATE 42P01)",
      "ERROR: syntax error at or near \"SELEC\" (SQLSTATE 42601)",
      "ERROR: value too long for type character varying(255) (SQLSTATE 22001)",
      "ERROR: invalid input syntax for type uuid: \"nope\" (SQLSTATE 22P02)",
      "ERROR: null value in column \"type\" of relation \"account\" violates not-null "
      "constraint (SQLSTATE 23502)",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].error, expected[i]) << cases[i].what;
  }

  // A session the server ended under a transaction: the statement fails with the server's
  // reason (it may have reached the server, so it is not run again), and the broken
  // connection is closed.
  base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
  ASSERT_TRUE(tx.ok());
  std::unique_ptr<Engine> admin = Open();
  EndOtherSessions(*admin);
  EXPECT_EQ(ExecError(**tx, ConstSql("SELECT 1")),
            "FATAL: terminating connection due to administrator command (SQLSTATE 57P01)");
  // Destroying the transaction hands back its broken connection, which must be dropped and not
  // reused by the next statement.
  tx->reset();
  EXPECT_EQ(ExecError(*engine_, ConstSql("SELECT 1")), "");
  EXPECT_EQ(engine_->Stats().open, 1);
  // Open succeeds because it does not connect; the unknown database is reported by the first
  // statement. The exact comparison also shows that the password in the DSN stays out of the
  // message.
  base::Result<std::unique_ptr<Engine>> unknown_db =
      Engine::Open("postgres", cluster().Dsn("no_such_database") + " password=hunter2");
  ASSERT_TRUE(unknown_db.ok());
  EXPECT_EQ(ExecError(**unknown_db, ConstSql("SELECT 1")),
            base::Format("sqlbuilder: cannot connect: connection to server at \"127.0.0.1\", "
                         "port %d failed: FATAL: database \"no_such_database\" does not exist",
                         cluster().port));
}

TEST_F(SqlBuilderPostgresTest, StatementsWithValuesArePreparedOncePerConnection) {
  engine_->SetMaxOpenConns(1);  // one session: every statement below runs on it
  // This query binds no values, so it is not prepared itself and does not add to the count it
  // reads.
  const auto prepared = [&] {
    int64_t n = -1;
    EXPECT_FALSE(
        engine_->QueryRow(ConstSql("SELECT count(*) FROM pg_prepared_statements")).Scan(&n));
    return n;
  };
  const auto twice = [](Executor& ex, int64_t v) -> base::Result<int64_t> {
    int64_t got = 0;
    base::Error err =
        ex.QueryRow(ConstSql("SELECT $1::bigint * 2").Bind({SqlValue::Int64(v)})).Scan(&got);
    if (err) return err;
    return got;
  };
  // "SELECT $1 IN ($2, ..., $k+1)": a text of its own for each k, true when it runs right.
  const auto member = [&](int k) {
    // Binds the values 0 to k-1 and looks for k-1, the last of them. With k = 3 the text is
    // "SELECT $1 IN ($2, $3, $4)", asking for 2 among 0, 1 and 2.
    std::vector<Clause> items;
    for (int i = 0; i < k; ++i) items.push_back(Operand(SqlValue::Int64(i)));
    bool in = false;
    base::Error err =
        engine_->QueryRow(SelectStmt().SetColumns({In(Operand(SqlValue::Int64(k - 1)), items)}))
            .Scan(&in);
    return err ? err.Text() : in ? "" : "not a member";
  };

  for (int64_t v = 0; v < 3; ++v) {
    base::Result<int64_t> r = twice(*engine_, v);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(*r, 2 * v);
  }
  // Three runs with different values share one text and so one prepared statement.
  EXPECT_EQ(prepared(), 1);

  // The same text with a byte string where a NULL was: prepared apart, as the types differ.
  for (const SqlValue& v : {SqlValue(), SqlValue::Blob({0xff, 0x00})}) {
    SqlValue got = SqlValue::Text("unset");
    ASSERT_FALSE(engine_->QueryRow(ConstSql("SELECT $1").Bind({v})).Scan(&got)) << v.String();
    EXPECT_EQ(got, v);
  }

  // More texts than a connection keeps: the least recently used make room.
  for (int k = 1; k <= 100; ++k) ASSERT_EQ(member(k), "") << k;
  // Well over 64 different texts have run on this connection by now, yet only 64 remain prepared.
  EXPECT_EQ(prepared(), 64);
  // The statement for k = 1 was pushed out long ago; it must be prepared again and displace
  // another, so the count stays at 64.
  EXPECT_EQ(member(1), "");
  EXPECT_EQ(prepared(), 64);

  // A table changed under a prepared statement: prepared again. Inside a transaction the
  // failure ends it; afterwards the statement runs again.
  MustExec(*engine_, ConstSql("CREATE TABLE counter (v integer)"));
  MustExec(*engine_, ConstSql("INSERT INTO counter VALUES (7)"));
  const auto read = [](Executor& ex) -> std::string {
    int64_t v = 0;
    base::Error err =
        ex.QueryRow(ConstSql("SELECT v FROM counter WHERE v > $1").Bind({SqlValue::Int64(0)}))
            .Scan(&v);
    return err ? err.Text() : std::to_string(v);
  };
  // Prepares the statement while the column is an integer; the type changes below make that plan
  // stale.
  EXPECT_EQ(read(*engine_), "7");
  MustExec(*engine_, ConstSql("ALTER TABLE counter ALTER COLUMN v TYPE bigint"));
  // Outside a transaction the driver can prepare the statement afresh and run it again, so the
  // caller sees no error.
  EXPECT_EQ(read(*engine_), "7");
  // Changes the type once more, so the statement just prepared is stale when the transaction uses
  // it.
  MustExec(*engine_, ConstSql("ALTER TABLE counter ALTER COLUMN v TYPE integer"));
  {
    // The transaction holds the engine's only connection, so until it ends each statement must go
    // through it; one sent through the engine would wait forever.
    base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
    ASSERT_TRUE(tx.ok());
    // The server aborts the transaction on this error, so a retry inside it could not succeed and
    // the error goes to the caller.
    EXPECT_EQ(read(**tx), "ERROR: cached plan must not change result type (SQLSTATE 0A000)");
    // A failed transaction runs nothing, prepared or not.
    EXPECT_EQ(twice(**tx, 1).error().Text(),
              "ERROR: current transaction is aborted, commands ignored until end of transaction "
              "block (SQLSTATE 25P02)");
    ASSERT_FALSE((*tx)->Rollback());
  }
  EXPECT_EQ(read(*engine_), "7");

  // The statements go with their connection; a new one prepares anew.
  std::unique_ptr<Engine> admin = Open();
  EndOtherSessions(*admin);
  base::Result<int64_t> r = twice(*engine_, 21);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(*r, 42);
  // The new session starts with nothing prepared, so only the statement just run is counted, not
  // the 64 of the old one.
  EXPECT_EQ(prepared(), 1);
}

}  // namespace
}  // namespace sqlbuilder
