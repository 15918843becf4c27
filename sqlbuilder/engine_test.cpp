// The engine's pool, transactions and statement log over a recording driver; and the
// postgres driver's connection errors against a port where nothing listens.

#include "sqlbuilder/engine.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sqlbuilder/postgres.h"
#include "sqlbuilder/testing/sample_tables.h"

namespace sqlbuilder {
namespace {

// What the recording driver saw; shared by the driver and its connections.
struct FakeState {
  // Guards the fields below once connections run on several threads. Record and Calls lock it
  // themselves, and std::mutex is not recursive, so neither may be called with it held.
  std::mutex mu;
  std::vector<std::string> calls;  // "connect", statements, "BEGIN", "COMMIT", "ROLLBACK", "close"
  int live = 0;
  int max_live = 0;
  // Connect still records its "connect" before it refuses, so failed attempts count in calls.
  bool fail_connect = false;
  // The statement itself succeeds; only afterwards does IsBroken() turn true.
  bool break_after_statement = false;
  int server_restarts = 0;  // connections made before the last restart are ended
  int unsent = 0;           // so many statements find their connection already lost
  // Exec records the statement and then fails, with an error that does not wrap ErrNotSent.
  bool lost_after_send = false;

  void Record(std::string call) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(call));
  }
  // Returns a copy, so the caller can compare it while other threads go on recording.
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
};

class FakeConn final : public Conn {
 public:
  explicit FakeConn(std::shared_ptr<FakeState> s) : s_(std::move(s)) {
    std::lock_guard lock(s_->mu);
    // The increment comes before the comparison, so the peak includes this connection: live 0
    // becomes 1 and max_live follows.
    s_->max_live = std::max(s_->max_live, ++s_->live);
    // Remembers which server run this connection belongs to; StillUsable compares it with the
    // current count.
    generation_ = s_->server_restarts;
  }
  ~FakeConn() override {
    {
      // The inner scope drops the lock before Record takes it again; without it the destructor
      // would deadlock.
      std::lock_guard lock(s_->mu);
      --s_->live;
    }
    s_->Record("close");
  }
  base::Result<ExecResult> Exec(const Compiled& c) override {
    // Checked before Ran, so a statement that was never sent leaves no entry in calls.
    if (base::Error err = Unsent()) return err;
    // Must come before the lock below, as Ran locks the same mutex.
    Ran(c);
    std::lock_guard lock(s_->mu);
    if (s_->lost_after_send) {
      broken_ = true;
      return base::Error::New("sqlbuilder: server closed the connection unexpectedly");
    }
    return ExecResult(int64_t{1}, base::Error::New("no id"));
  }
  base::Result<Rows> Query(const Compiled& c) override {
    // Queries ignore unsent and lost_after_send; only break_after_statement, applied in Ran,
    // affects them.
    Ran(c);
    return Rows::FromValues({"n"}, {{SqlValue::Int64(1)}});
  }
  base::Error Begin() override {
    if (base::Error err = Unsent()) return err;
    return Tx("BEGIN");
  }
  base::Error Commit() override { return Tx("COMMIT"); }
  base::Error Rollback() override { return Tx("ROLLBACK"); }
  bool IsBroken() const override { return broken_; }
  bool StillUsable() override {
    std::lock_guard lock(s_->mu);
    // With server_restarts raised from 0 to 1, a connection made at generation 0 is refused while
    // one made afterwards passes.
    return !broken_ && generation_ == s_->server_restarts;
  }

 private:
  // The connection was found lost before the statement could be sent.
  base::Error Unsent() {
    std::lock_guard lock(s_->mu);
    if (s_->unsent == 0) return {};
    // The count lives in the shared state, not in the connection, so a retry on a fresh connection
    // uses up the next one.
    --s_->unsent;
    broken_ = true;
    // The wrapped ErrNotSent sets this failure apart from a connection lost after sending, where
    // the statement may already have run.
    return base::Error::Wrap("sqlbuilder: the statement was not sent: gone", ErrNotSent());
  }
  void Ran(const Compiled& c) {
    s_->Record(c.sql());
    std::lock_guard lock(s_->mu);
    if (s_->break_after_statement) broken_ = true;
  }
  base::Error Tx(std::string word) {
    s_->Record(std::move(word));
    return {};
  }
  std::shared_ptr<FakeState> s_;
  bool broken_ = false;
  int generation_ = 0;
};

class FakeDriver final : public Driver {
 public:
  explicit FakeDriver(std::shared_ptr<FakeState> s) : s_(std::move(s)) {}
  const Dialect& GetDialect() const override { return Postgres(); }
  base::Result<std::unique_ptr<Conn>> Connect(const std::string&) override {
    // Recorded before the lock is taken and before the refusal, so the tests can count every
    // attempt.
    s_->Record("connect");
    {
      std::lock_guard lock(s_->mu);
      if (s_->fail_connect) return base::Error::New("refused");
    }
    return std::unique_ptr<Conn>(std::make_unique<FakeConn>(s_));
  }

 private:
  std::shared_ptr<FakeState> s_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { Reopen(); }

  // A new engine over a new recording driver.
  void Reopen() {
    // Shared by all tests in the process: a driver name can be registered only once, so each
    // engine needs a fresh one.
    static std::atomic<int> counter{0};
    const std::string name = "fake-" + std::to_string(counter++);
    // Replaces the recorder rather than clearing it. Connections of the previous engine hold their
    // own reference to the old state, so their "close" entries cannot reach the new one.
    state_ = std::make_shared<FakeState>();
    RegisterDriver(name, std::make_shared<FakeDriver>(state_));
    base::Result<std::unique_ptr<Engine>> e = Engine::Open(name, "dsn");
    ASSERT_TRUE(e.ok()) << e.error().Text();
    engine_ = std::move(*e);
  }

  std::shared_ptr<FakeState> state_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(EngineTest, ConnectsLazilyAndReusesConnections) {
  // SetUp has already opened the engine, so an empty list shows that Open alone makes no
  // connection.
  EXPECT_TRUE(state_->Calls().empty());
  EXPECT_TRUE(engine_->Exec(ConstSql("SELECT 1")).ok());
  EXPECT_TRUE(engine_->Query(ConstSql("SELECT 2")).ok());
  EXPECT_EQ(state_->Calls(), (std::vector<std::string>{"connect", "SELECT 1", "SELECT 2"}));
  EXPECT_EQ(engine_->Stats().open, 1);
  EXPECT_EQ(engine_->Stats().idle, 1);
}

TEST_F(EngineTest, FailedConnectionsAndBrokenOnesFreeTheirPlace) {
  // With room for one connection, a place that was not given back would leave the next statement
  // waiting instead of connecting.
  engine_->SetMaxOpenConns(1);
  state_->fail_connect = true;
  base::Result<ExecResult> r = engine_->Exec(ConstSql("SELECT 1"));
  EXPECT_EQ(r.error().Text(), "refused");
  EXPECT_EQ(engine_->Stats().open, 0);

  state_->fail_connect = false;
  state_->break_after_statement = true;
  EXPECT_TRUE(engine_->Exec(ConstSql("SELECT 1")).ok());
  EXPECT_EQ(engine_->Stats().open, 0);  // the broken connection was closed
  EXPECT_TRUE(engine_->Exec(ConstSql("SELECT 1")).ok());
  // The first "connect" is the refused one, which is why no statement or "close" follows it.
  EXPECT_EQ(state_->Calls(), (std::vector<std::string>{"connect", "connect", "SELECT 1", "close",
                                                       "connect", "SELECT 1", "close"}));
}

TEST_F(EngineTest, StatementsWaitWhileEveryConnectionIsBusy) {
  engine_->SetMaxOpenConns(1);
  base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
  ASSERT_TRUE(tx.ok());
  // The transaction holds the only connection allowed, so this statement cannot start until the
  // commit.
  std::thread other([&] { EXPECT_TRUE(engine_->Exec(ConstSql("SELECT 'other'")).ok()); });
  while (engine_->Stats().wait_count == 0) std::this_thread::yield();
  // The loop above ends once the other thread is counted as waiting, which fixes the order of the
  // recorded calls.
  EXPECT_TRUE((*tx)->Exec(ConstSql("SELECT 'tx'")).ok());
  // An Error is true when it holds a failure, so EXPECT_FALSE means success. The commit gives the
  // connection back and the waiting thread runs on it, without a second "connect".
  EXPECT_FALSE((*tx)->Commit());
  // Joined first because max_live is read below without the lock.
  other.join();
  EXPECT_EQ(state_->max_live, 1);
  EXPECT_EQ(state_->Calls(), (std::vector<std::string>{"connect", "BEGIN", "SELECT 'tx'", "COMMIT",
                                                       "SELECT 'other'"}));

  // Lowering the limit closes idle connections above it; 0 lifts it.
  engine_->SetMaxOpenConns(0);
  // Two transactions open at once need a connection each, so the pool has to grow beyond the one
  // it holds.
  base::Result<std::unique_ptr<Tx>> a = engine_->Begin();
  base::Result<std::unique_ptr<Tx>> b = engine_->Begin();
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(engine_->Stats().in_use, 2);
  EXPECT_FALSE((*a)->Rollback());
  EXPECT_FALSE((*b)->Rollback());
  // Both connections are idle after the rollbacks, so one of them is closed and open goes from 2
  // to 1.
  engine_->SetMaxOpenConns(1);
  EXPECT_EQ(engine_->Stats().open, 1);
}

TEST_F(EngineTest, IdleConnectionsTheServerEndedAreClosedBeforeUse) {
  {
    // The transactions overlap on purpose: run one after the other, they would share a single
    // connection.
    base::Result<std::unique_ptr<Tx>> a = engine_->Begin();
    base::Result<std::unique_ptr<Tx>> b = engine_->Begin();
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_FALSE((*a)->Commit());
    EXPECT_FALSE((*b)->Commit());
  }
  ASSERT_EQ(engine_->Stats().idle, 2);
  // Drops the calls of the setup, so the expected list starts at the restart.
  state_->calls.clear();
  // Both idle connections were made at generation 0, so StillUsable now returns false for each.
  state_->server_restarts = 1;
  EXPECT_TRUE(engine_->Exec(ConstSql("SELECT 1")).ok());
  // Both stale connections go before the new one is made, and the statement is recorded only once.
  EXPECT_EQ(state_->Calls(), (std::vector<std::string>{"close", "close", "connect", "SELECT 1"}));
  EXPECT_EQ(engine_->Stats().open, 1);
}

TEST_F(EngineTest, OnlyAStatementThatWasNotSentRunsAgainOnce) {
  struct Case {
    // Names the case in the failure output.
    const char* what;
    int unsent;
    bool lost_after_send;
    std::string error;  // empty: success
    std::vector<std::string> calls;
  };
  const std::string unsent = "sqlbuilder: the statement was not sent: gone";
  // With unsent = 2, the first connection takes the count to 1 and the second to 0; both are
  // closed and the error is returned without a third attempt. With lost_after_send the statement
  // is in calls once, since repeating it could run it twice.
  const Case cases[] = {
      {"not sent once", 1, false, "", {"connect", "close", "connect", "SELECT 1"}},
      {"not sent twice", 2, false, unsent, {"connect", "close", "connect", "close"}},
      {"lost after it was sent",
       0,
       true,
       "sqlbuilder: server closed the connection unexpectedly",
       {"connect", "SELECT 1", "close"}},
  };
  for (const Case& c : cases) {
    // Each case needs an empty recorder and a pool without connections, or the first expected
    // "connect" would be missing.
    Reopen();
    state_->unsent = c.unsent;
    state_->lost_after_send = c.lost_after_send;
    base::Result<ExecResult> r = engine_->Exec(ConstSql("SELECT 1"));
    EXPECT_EQ(r.ok() ? "" : r.error().Text(), c.error) << c.what;
    EXPECT_EQ(state_->Calls(), c.calls) << c.what;
  }
  // So does a BEGIN.
  Reopen();
  state_->unsent = 1;
  base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
  ASSERT_TRUE(tx.ok()) << tx.error().Text();
  // The lost attempt records no "BEGIN", so the word appears once, on the second connection.
  EXPECT_EQ(state_->Calls(), (std::vector<std::string>{"connect", "close", "connect", "BEGIN"}));
}

TEST_F(EngineTest, TransactionsEndOnceAndRollBackWhenDropped) {
  {
    base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
    ASSERT_TRUE(tx.ok());
    EXPECT_FALSE((*tx)->Commit());
    const std::string done = "sqlbuilder: transaction has already been committed or rolled back";
    // A finished transaction answers every further call with the same error, and nothing reaches
    // the connection: the list at the end holds one "COMMIT" and no "SELECT 1".
    EXPECT_EQ((*tx)->Commit().Text(), done);
    EXPECT_EQ((*tx)->Rollback().Text(), done);
    EXPECT_EQ((*tx)->Exec(ConstSql("SELECT 1")).error().Text(), done);
    EXPECT_EQ((*tx)->Query(ConstSql("SELECT 1")).error().Text(), done);
  }
  {
    base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
    ASSERT_TRUE(tx.ok());
    EXPECT_EQ(engine_->Stats().in_use, 1);
  }  // dropped while open
  // Dropping the handle rolled back and returned the connection, though nobody called Rollback.
  EXPECT_EQ(engine_->Stats().in_use, 0);
  // A single "connect" shows that the second transaction reused the connection of the first.
  EXPECT_EQ(state_->Calls(),
            (std::vector<std::string>{"connect", "BEGIN", "COMMIT", "BEGIN", "ROLLBACK"}));
}

TEST_F(EngineTest, ClosedEngineRefusesStatements) {
  ASSERT_TRUE(engine_->Exec(ConstSql("SELECT 1")).ok());
  // Takes over the connection that Exec left idle, so only one is live.
  base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
  ASSERT_TRUE(tx.ok());
  // Close succeeds without waiting for the open transaction, which may still finish.
  EXPECT_FALSE(engine_->Close());
  EXPECT_EQ(engine_->Exec(ConstSql("SELECT 1")).error().Text(), "sqlbuilder: database is closed");
  EXPECT_EQ(engine_->Begin().error().Text(), "sqlbuilder: database is closed");
  EXPECT_EQ(state_->live, 1);  // the transaction's connection is still in use
  EXPECT_FALSE((*tx)->Commit());
  // On a closed engine the returned connection is closed instead of being kept idle.
  EXPECT_EQ(state_->live, 0);
  // Closing a second time is not an error.
  EXPECT_FALSE(engine_->Close());
}

// Keeps every line the engine logs.
class RecordingLogger final : public Logger {
 public:
  // Statement logging must go through Println alone; any other output method fails the test.
  void Fatal(base::FormatArgs) override { ADD_FAILURE(); }
  void Fatalf(std::string_view, base::FormatArgs) override { ADD_FAILURE(); }
  void Fatalln(base::FormatArgs) override { ADD_FAILURE(); }
  uint64_t LogFlags() const override { return flags; }
  void Panic(base::FormatArgs) override { ADD_FAILURE(); }
  void Panicf(std::string_view, base::FormatArgs) override { ADD_FAILURE(); }
  void Panicln(base::FormatArgs) override { ADD_FAILURE(); }
  void Print(base::FormatArgs) override { ADD_FAILURE(); }
  void Printf(std::string_view, base::FormatArgs) override { ADD_FAILURE(); }
  // Keeps the final newline that Sprintln adds, so the expected lines end in "\n".
  void Println(base::FormatArgs values) override { lines.push_back(Sprintln(values)); }
  void SetLogFlags(uint64_t f) override { flags = f; }

  uint64_t flags = 0;
  std::vector<std::string> lines;
};

TEST_F(EngineTest, LogsStatementsAsTheFlagsAskMaskingSecrets) {
  auto logger = std::make_shared<RecordingLogger>();
  engine_->SetLogger(logger);
  const TableDef& account = testing::AccountTable();
  // The values cover the hard cases: a percent sign that must not act as a format, a secret, an
  // empty text and the zero time. api_key is set before cert, yet the expected SQL lists cert
  // first, so the order of the Set calls does not decide the column order.
  const InsertStmt insert = InsertStmt(account)
                                .Set("name", SqlValue::Text("100%d"))
                                .Set("api_key", SqlValue::Text("key"))
                                .Set("cert", SqlValue::Text(""))
                                .Set("created_at", SqlValue::Time(Timestamp{0, 0}));
  const std::string sql =
      "INSERT INTO account (name, cert, api_key, created_at) VALUES ($1, $2, $3, $4)";
  // The two spaces after 100%d surround the empty cert, which prints as nothing; only api_key is
  // replaced by the mask.
  const std::string bindings =
      "Bindings: [100%d  " + std::string(kSecretMask) + " 1970-01-01 00:00:00 +0000 UTC]\n";
  struct Case {
    uint64_t flags;
    std::vector<std::string> lines;
  };
  // The flags are bits and combine: with both set, one statement gives two lines, the SQL before
  // the bindings.
  const Case cases[] = {
      {0, {}},
      {kLogSql, {"SQL: " + sql + "\n"}},
      {kLogBindings, {bindings}},
      {kLogSql | kLogBindings, {"SQL: " + sql + "\n", bindings}},
  };
  for (const Case& c : cases) {
    engine_->SetLogFlags(c.flags);
    // The engine keeps no separate setting here: the flags arrive at the logger it was given.
    EXPECT_EQ(logger->LogFlags(), c.flags);
    logger->lines.clear();
    ASSERT_TRUE(engine_->Exec(insert).ok());
    EXPECT_EQ(logger->lines, c.lines) << c.flags;
  }
  // A transaction logs through the same logger.
  logger->lines.clear();
  // Both flags are still set from the last case. BEGIN itself adds no line, as the expected list
  // shows.
  base::Result<std::unique_ptr<Tx>> tx = engine_->Begin();
  ASSERT_TRUE(tx.ok());
  ASSERT_TRUE((*tx)->Query(ConstSql("SELECT 1")).ok());
  EXPECT_EQ(logger->lines, (std::vector<std::string>{"SQL: SELECT 1\n", "Bindings: []\n"}));
}

TEST(DriverRegistryTest, UnknownAndDuplicateNames) {
  base::Result<std::unique_ptr<Engine>> e = Engine::Open("nope", "dsn");
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().Text(), "sqlbuilder: unknown driver \"nope\"");
  // The postgres name is already taken, so registering it again throws; the lookups below show
  // that it still resolves.
  EXPECT_THROW(RegisterDriver("postgres", NewPostgresDriver()), std::logic_error);
  ASSERT_TRUE(LookupDriver("postgres").ok());
  EXPECT_EQ((*LookupDriver("postgres"))->GetDialect().DriverName(), "postgres");
}

TEST(PrintTest, JoiningRules) {
  const int one = 1, two = 2;
  const std::string_view a = "a", b = "b";
  const base::FormatArg numbers[] = {base::FormatArg(one), base::FormatArg(two)};
  const base::FormatArg texts[] = {base::FormatArg(a), base::FormatArg(b)};
  const base::FormatArg mixed[] = {base::FormatArg(a), base::FormatArg(one), base::FormatArg(two),
                                   base::FormatArg(b)};
  EXPECT_EQ(Sprint(numbers), "1 2");
  EXPECT_EQ(Sprint(texts), "ab");
  // Sprint puts a space only between two neighbours that are both not strings: none between a and
  // 1, one between 1 and 2, none between 2 and b.
  EXPECT_EQ(Sprint(mixed), "a1 2b");
  EXPECT_EQ(Sprintln(mixed), "a 1 2 b\n");
}

// A loopback port where nothing listens (taken from the system, then released).
int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed sin_port makes bind pick a free port.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  // Reads back the port that was picked, in network byte order, hence the ntohs below.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(PostgresDriverTest, ConnectionErrorsComeAtTheFirstStatementWithoutTheDsn) {
  const int port = UnusedPort();
  base::Result<std::unique_ptr<Engine>> e = Engine::Open(
      "postgres", "host=127.0.0.1 port=" + std::to_string(port) + " user=u password=hunter2");
  ASSERT_TRUE(e.ok());  // nothing is connected yet
  base::Result<ExecResult> r = (*e)->Exec(ConstSql("SELECT 1"));
  ASSERT_FALSE(r.ok());
  // Comparing the whole text also shows that neither the user nor the password gets into the
  // message.
  EXPECT_EQ(r.error().Text(),
            base::Format("sqlbuilder: cannot connect: connection to server at \"127.0.0.1\", "
                         "port %d failed: Connection refused; Is the server running on that host "
                         "and accepting TCP/IP connections?",
                         port));

  // The word oops has no "=", so this is not a list of key=value pairs. Open accepts it all the
  // same, and the first statement reports it without quoting the string.
  base::Result<std::unique_ptr<Engine>> bad = Engine::Open("postgres", "password=hunter2 oops");
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ((*bad)->Exec(ConstSql("SELECT 1")).error().Text(),
            "sqlbuilder: cannot connect: the connection string is malformed");
  // The failed attempt does not stay counted as an open connection.
  EXPECT_EQ((*bad)->Stats().open, 0);
}

}  // namespace
}  // namespace sqlbuilder
