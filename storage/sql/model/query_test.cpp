// Queries and writes through the mapper over a recording driver: the exact statements, and
// the write paths PostgreSQL cannot produce (counts of affected rows, a second returned key).

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sqlbuilder/driver.h"
#include "sqlbuilder/engine.h"
#include "sqlbuilder/testing/printers.h"
#include "storage/sql/model/model.h"

namespace storage::sql::model {
namespace {

using sqlbuilder::Compiled;
using sqlbuilder::ExecResult;
using sqlbuilder::Rows;
using sqlbuilder::SqlValue;
using vesk::api::MustUUIDFromString;

const UUID kId = MustUUIDFromString("11111111-2222-4333-8444-555555555555");

// What the recording driver saw, and what it answers next.
struct Script {
  // Exec, Query and Statements() hold this while they touch the lists below.
  std::mutex mu;
  std::vector<std::string> statements;
  // args[i] holds the bound values of statements[i], as Record appends to both.
  std::vector<std::vector<SqlValue>> args;
  // A queued error is reported by the result's row count; Exec itself still succeeds.
  std::deque<base::Result<int64_t>> affected;  // answers of Exec (default 1)
  std::deque<Rows> results;                    // answers of Query (default: no row)
};

// Stands in for a server connection: it notes each statement and replies with the next queued
// answer. Connections of one driver share the Script, so statements stay in one list whichever
// pooled connection runs them.
class RecordingConn final : public sqlbuilder::Conn {
 public:
  explicit RecordingConn(std::shared_ptr<Script> s) : s_(std::move(s)) {}
  base::Result<ExecResult> Exec(const Compiled& c) override {
    std::lock_guard lock(s_->mu);
    Record(c);
    base::Result<int64_t> n = int64_t{1};
    if (!s_->affected.empty()) {
      // An answer is used once; after it the default of one affected row applies again.
      n = s_->affected.front();
      s_->affected.pop_front();
    }
    // The insert id is an error in every result, which the test of the other dialect relies on.
    return ExecResult(n, base::Error::New("no last insert id"));
  }
  base::Result<Rows> Query(const Compiled& c) override {
    std::lock_guard lock(s_->mu);
    Record(c);
    // With nothing queued the caller sees an empty result, so a read ends as "record not found"
    // and not as a driver failure.
    if (s_->results.empty()) return Rows::FromValues({"x"}, {});
    // The rows are moved out before pop_front destroys the element.
    Rows r = std::move(s_->results.front());
    s_->results.pop_front();
    return r;
  }
  // Transaction calls succeed without a trace, so Statements() lists just what went through Exec
  // and Query.
  base::Error Begin() override { return {}; }
  base::Error Commit() override { return {}; }
  base::Error Rollback() override { return {}; }
  bool IsBroken() const override { return false; }

 private:
  // The caller must hold mu: std::mutex is not recursive, so locking again here would be undefined
  // behaviour.
  void Record(const Compiled& c) {
    s_->statements.push_back(c.sql());
    s_->args.push_back(c.args());
  }
  std::shared_ptr<Script> s_;
};

// A dialect like PostgreSQL's under another driver name: inserts then take the plain path.
class OtherDialect final : public sqlbuilder::PostgresDialect {
 public:
  std::string_view DriverName() const override { return "otherdb"; }
};

class RecordingDriver final : public sqlbuilder::Driver {
 public:
  // The dialect is kept by reference and must outlive the driver.
  RecordingDriver(std::shared_ptr<Script> s, const sqlbuilder::Dialect& d)
      : s_(std::move(s)), dialect_(d) {}
  const sqlbuilder::Dialect& GetDialect() const override { return dialect_; }
  // The connection string is ignored, which lets Open pass an empty one.
  base::Result<std::unique_ptr<sqlbuilder::Conn>> Connect(const std::string&) override {
    return std::unique_ptr<sqlbuilder::Conn>(std::make_unique<RecordingConn>(s_));
  }

 private:
  std::shared_ptr<Script> s_;
  const sqlbuilder::Dialect& dialect_;
};

// Registers a driver under a name of its own (recording-0, recording-1 and so on), so that NewDB,
// which finds drivers by name, reaches the Script of the calling test.
std::string RegisterRecording(std::shared_ptr<Script> s, const sqlbuilder::Dialect& d) {
  static std::atomic<int> counter{0};
  const std::string name = "recording-" + std::to_string(counter++);
  sqlbuilder::RegisterDriver(name, std::make_shared<RecordingDriver>(std::move(s), d));
  return name;
}

// Gives each test a fresh script, model and handle. Tests queue answers in script_, run calls
// through db_ and then compare what was recorded.
class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override { Open(sqlbuilder::Postgres()); }
  // Can be called again within a test to change the dialect; script_, m_ and db_ are then all
  // replaced, and the recorded statements start from empty.
  void Open(const sqlbuilder::Dialect& d) {
    script_ = std::make_shared<Script>();
    base::Result<OpenedDB> o =
        NewDB(RegisterRecording(script_, d), "", 2, std::make_shared<NoLogger>(), 0);
    // A failed assertion leaves just this function; when SetUp is the caller, gtest then skips the
    // test body.
    ASSERT_TRUE(o.ok()) << o.error().Text();
    // Model has no default constructor, because its table models need a mapper, so the fixture
    // holds it by pointer until Open has one.
    m_ = std::make_unique<Model>(std::move(o->model));
    db_ = std::move(o->db);
  }
  // Compiles the query without running it, so nothing reaches the recording driver.
  std::string Sql(const zorv::Query& q) {
    return q.SelectStmt().Compile(sqlbuilder::Postgres())->sql();
  }
  // Returns a copy, so the caller can compare it after the lock is released.
  std::vector<std::string> Statements() {
    std::lock_guard lock(script_->mu);
    return script_->statements;
  }

  struct NoLogger final : vesk::Logger {
    bool Enabled(vesk::LogLevel) const override { return false; }
    void Log(vesk::LogLevel, std::string_view, base::FormatArgs) override {}
  };

  std::shared_ptr<Script> script_;
  std::unique_ptr<Model> m_;
  std::unique_ptr<zorv::DB> db_;
};

TEST_F(RecordingTest, StatementShapes) {
  const Model& m = *m_;
  const zorv::Query base = db_->Query(m.Actor);
  // The mapper's column order, the same as the field order of ActorModel; a new actor column has
  // to be added here too.
  const std::string cols =
      "name, account_id, kind, role, status, online, unresponsive, last_seen, config, id, "
      "created_at, updated_at";
  struct Case {
    zorv::Query q;
    std::string sql;
  };
  // The cases pin how calls combine. A second Where replaces the first, leaving only role = $1,
  // while Filter joins its condition to the present one with AND. Limit and Offset may come in
  // either order. Columns gain their table's name once a join is present. A join without a
  // condition uses the foreign key, and a field paired with a plain value binds that value as $1.
  const Case cases[] = {
      {base, "SELECT " + cols + "\nFROM actor"},
      {base.Where(m.Actor.Name.Eq("a")).Where(m.Actor.Role.Eq("b")),
       "SELECT " + cols + "\nFROM actor\nWHERE role = $1"},
      {base.Filter(m.Actor.Name.Eq("a")), "SELECT " + cols + "\nFROM actor\nWHERE name = $1"},
      {base.Where(m.Actor.Name.Eq("a"), m.Actor.Role.Eq("b")).Filter(m.Actor.Online.Eq(true)),
       "SELECT " + cols + "\nFROM actor\nWHERE ((name = $1 AND role = $2) AND online = $3)"},
      {base.Select(m.Actor.Name).OrderBy(m.Actor.Name, m.Actor.Role).LimitOffset(10, 20),
       "SELECT name\nFROM actor\nORDER BY name, role ASC\nLIMIT 10 OFFSET 20"},
      {base.Select(m.Actor.Name).Offset(5).Limit(3), "SELECT name\nFROM actor\nLIMIT 3 OFFSET 5"},
      {base.Select(m.Actor.Name).ForUpdate(), "SELECT name\nFROM actor\nFOR UPDATE"},
      {base.Select(m.Actor.Name).ForUpdate(m.Account, m.Actor),
       "SELECT name\nFROM actor\nFOR UPDATE OF account, actor"},
      {base.Select(m.Actor.Name, m.Account.Name).InnerJoin(m.Account),
       "SELECT actor.name, account.name\nFROM actor\nINNER JOIN account ON actor.account_id = "
       "account.id"},
      {db_->Query(m.Account).Select(m.Account.Name).LeftJoin(m.Actor, m.Actor.Role, "r"),
       "SELECT account.name\nFROM account\nLEFT OUTER JOIN actor ON actor.role = $1"},
      {db_->Query(m.Event)
           .Select(m.Event.ID)
           .RightJoin(m.Envelope, m.Envelope.ID.Eq(m.Event.EnvelopeID)),
       "SELECT event.id\nFROM event\nRIGHT OUTER JOIN envelope ON envelope.id = event.envelope_id"},
  };
  for (const Case& c : cases) EXPECT_EQ(Sql(c.q), c.sql);

  // Composing leaves the base query as it was.
  EXPECT_EQ(Sql(base), "SELECT " + cols + "\nFROM actor");
}

TEST_F(RecordingTest, ProgrammingErrorsOfComposition) {
  const Model& m = *m_;
  const zorv::Query q = db_->Query(m.Actor);
  // A try block, not EXPECT_THROW, because the message is checked too. Status is refused where
  // Name is accepted: FieldOf wraps a column stored as an enumeration's text in a
  // MarshaledScalarField.
  try {
    (void)q.OrderBy(m.Actor.Status);
    FAIL() << "no throw";
  } catch (const zorv::ProgrammingError& e) {
    EXPECT_STREQ(e.what(), "OrderBy only accepts ScalarField and column arguments");
  }
  // A condition is not a sort key, even when it is built from a sortable field.
  EXPECT_THROW((void)q.OrderBy(m.Actor.Name.Eq("x")), zorv::ProgrammingError);
  // Three join arguments leave the last field without a partner to compare with.
  EXPECT_THROW((void)q.InnerJoin(m.Account, m.Actor.Name, m.Account.Name, m.Actor.Role),
               zorv::ProgrammingError);
  EXPECT_THROW((void)q.InnerJoin(m.Pipeline), std::logic_error);  // no foreign key
  // The join to account resolves by itself, as in StatementShapes, so it is the added process that
  // throws.
  EXPECT_THROW((void)q.InnerJoin(m.Account).InnerJoin(m.Process), std::logic_error);
}

TEST_F(RecordingTest, TerminalsRunTheirStatements) {
  const Model& m = *m_;
  int64_t n = -1;
  // No answer is queued, so the count query returns no row at all; that is reported as an error
  // and not as a count of zero.
  EXPECT_TRUE(
      db_->Query(m.Actor).Where(m.Actor.Name.Eq("a")).Count(n).Is(zorv::ErrRecordNotFound()));
  // Must be queued before Exists runs. The row holds false, which shows that the value is read and
  // not the mere presence of a row.
  script_->results.push_back(Rows::FromValues({"exists"}, {{SqlValue::Bool(false)}}));
  base::Result<bool> found = db_->Query(m.Actor).Where(m.Actor.Name.Eq("a")).Exists();
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(*found);
  Account a;
  // Get replaces the earlier Where by the primary key: the recorded statement below has id = $1
  // and no condition on name.
  EXPECT_TRUE(db_->Query(m.Account)
                  .Where(m.Account.Name.Eq("x"))
                  .Get(a, kId)
                  .Is(zorv::ErrRecordNotFound()));
  EXPECT_EQ(Statements(),
            (std::vector<std::string>{
                "SELECT COUNT(*)\nFROM actor\nWHERE name = $1",
                "SELECT EXISTS(SELECT 1\nFROM actor\nWHERE actor.name = $1\nLIMIT 1)",
                "SELECT name, type, status, csr, csr_origin, cert, api_key, id, created_at, "
                "updated_at\nFROM account\nWHERE id = $1"}));
  // The key is the only bound value, sent as text; "x" from the dropped condition is not bound.
  EXPECT_EQ(script_->args.back(), std::vector<SqlValue>{SqlValue::Text(kId.String())});
}

TEST_F(RecordingTest, WritesAndTheirCounts) {
  const Model& m = *m_;
  // A UUID key: one INSERT, no key read back.
  Envelope env;
  env.ID = kId;
  ASSERT_TRUE(db_->Insert(env).ok());
  // A generated key on PostgreSQL: INSERT ... RETURNING.
  Event ev;
  // INSERT with RETURNING goes through Query, so its answer belongs in results, not in affected.
  script_->results.push_back(Rows::FromValues({"id"}, {{SqlValue::Int64(9)}}));
  ASSERT_TRUE(db_->Insert(ev).ok());
  EXPECT_EQ(ev.ID, 9);
  // Exactly two statements: neither insert is followed by a separate read of the key.
  ASSERT_EQ(Statements().size(), 2u);
  EXPECT_EQ(Statements()[0],
            "INSERT INTO envelope (types_known, status, error, id, created_at, updated_at) VALUES "
            "($1, $2, $3, $4, $5, $6)");
  EXPECT_EQ(Statements()[1],
            "INSERT INTO event (envelope_id, event_id, event_type, status, item_count, checksum, "
            "validator) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id");

  script_->affected.push_back(int64_t{0});
  EXPECT_EQ(db_->Insert(env).Text(), "Update Insert. More than 1 row where affected");
  // The statement itself succeeds; the error appears when Insert asks for the number of affected
  // rows.
  script_->affected.push_back(base::Error::New("lost"));
  EXPECT_EQ(db_->Insert(env).Text(), "zorv Insert: RowsAffected() failed with 'lost'");

  // One insert must return one key: two rows give ErrMultipleRecords, and no row gives an error of
  // its own.
  script_->results.push_back(
      Rows::FromValues({"id"}, {{SqlValue::Int64(1)}, {SqlValue::Int64(2)}}));
  EXPECT_TRUE(db_->Insert(ev).Is(zorv::ErrMultipleRecords()));
  script_->results.push_back(Rows::FromValues({"id"}, {}));
  EXPECT_EQ(db_->Insert(ev).Text(), "zorv Insert: No row returned by insert");
  // A text cannot be scanned into the integer key. rfind with position 0 tests for the prefix,
  // leaving the scanner's own wording open.
  script_->results.push_back(Rows::FromValues({"id"}, {{SqlValue::Text("x")}}));
  EXPECT_EQ(db_->Insert(ev).Text().rfind("zorv Insert: Error scanning the returned pkey: ", 0), 0u);

  // Delete expects exactly one row: two give a text with the count, none gives ErrRecordNotFound.
  // Update reports two rows as ErrMultipleRecords instead.
  script_->affected.push_back(int64_t{2});
  EXPECT_EQ(db_->Delete(env).Text(), "Wrong number of rows affected. Expected 1, got 2");
  script_->affected.push_back(int64_t{0});
  EXPECT_TRUE(db_->Delete(env).Is(zorv::ErrRecordNotFound()));
  script_->affected.push_back(int64_t{2});
  EXPECT_TRUE(db_->Update(env).Is(zorv::ErrMultipleRecords()));
  script_->affected.push_back(base::Error::New("lost"));
  EXPECT_EQ(db_->Update(env).Text(), "zorv Update: RowsAffected() failed with 'lost'");
  // Delete passes the row count's error on unchanged, whereas Insert and Update put their own
  // prefix before it.
  script_->affected.push_back(base::Error::New("lost"));
  EXPECT_EQ(db_->Delete(env).Text(), "lost");

  Account acc;
  acc.ID = kId;
  acc.Name = "n";
  // Nothing is queued, so the default of one affected row makes the update succeed.
  ASSERT_TRUE(db_->Update(acc, {"Name"}).ok());
  // Naming one field limits the SET list, but the key is still written: id is bound as $2 there
  // and again as $3 in the WHERE clause.
  EXPECT_EQ(Statements().back(), "UPDATE account SET name = $1, id = $2 WHERE id = $3");
  (void)m;
}

TEST_F(RecordingTest, OtherDriversReadTheGeneratedKeyFromTheResult) {
  Open(*new OtherDialect());  // lives as long as the driver registered with it
  Item item;
  // Under this driver name the insert runs through Exec and then asks the result for the key,
  // which RecordingConn refuses.
  EXPECT_EQ(db_->Insert(item).Text(),
            "zorv Insert: LastInsertId() failed with 'no last insert id'");
  // The statement was still sent, without a RETURNING clause and without the id column.
  EXPECT_EQ(Statements(), std::vector<std::string>{
                              "INSERT INTO item (event_id, batch, index_, data) VALUES ($1, $2, "
                              "$3, $4)"});
}

}  // namespace
}  // namespace storage::sql::model
