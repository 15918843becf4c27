// The database reset against a real server: a database holding the daemon's 13 tables (made
// from our own DDL, with rows that tie them together) and its job and schema_migrations
// tables is emptied; a second reset, and a reset of a database that cannot be reached, only
// log notices, in the drop order.

#include "storage/sql/model/reset.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sqlbuilder/engine.h"
#include "storage/sql/model/model.h"
#include "tests/db/capture_logger.h"
#include "tests/postgres/postgres_fixture.h"

namespace storage::sql::model {
namespace {

using dbtest::CaptureLogger;
using vesk::LogLevel;

// Compares what ResetDatabase leaves in pg_tables, and the notices it logs, with the list below.
// The list puts referencing tables before those they refer to, such as route_target before route
// and event before envelope, and MissingTableNotices() turns it into the messages expected when
// the tables are absent. A change to the drop order or to the set of tables therefore has to be
// made here too. Only ResetTest needs a server; the other tests use a dead port or check the texts
// of NewDB and DescribeDsn.
const std::vector<std::string> kDropOrder = {"log_entry",  "job",           "schema_migrations",
                                             "graph_node", "pipeline",      "route_target",
                                             "route",      "process_state", "process_log_entry",
                                             "process",    "item",          "event",
                                             "envelope",   "actor",         "account"};

std::vector<std::string> MissingTableNotices() {
  std::vector<std::string> out;
  for (const std::string& t : kDropOrder) {
    // 42P01 is the server's code for an unknown table.
    out.push_back("ERROR: table \"" + t + "\" does not exist (SQLSTATE 42P01)");
  }
  return out;
}

class ResetTest : public testutils::PostgresFixture {
 protected:
  std::unique_ptr<sqlbuilder::Engine> Open() {
    base::Result<std::unique_ptr<sqlbuilder::Engine>> e =
        sqlbuilder::Engine::Open("postgres", dsn());
    EXPECT_TRUE(e.ok());
    // The assertion that ends a test cannot be used in a function returning a value, so a failure
    // is recorded here and the null result lets the caller stop.
    return e.ok() ? std::move(*e) : nullptr;
  }

  std::vector<std::string> Tables(sqlbuilder::Engine& engine) {
    std::vector<std::string> names;
    base::Result<sqlbuilder::Rows> rows = engine.Query(sqlbuilder::ConstSql(
        "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename"));
    EXPECT_TRUE(rows.ok()) << rows.error().Text();
    // A failed query also returns an empty list, but the check above has then already failed the
    // test, so it cannot pass for an emptied database.
    if (!rows.ok()) return names;
    while (rows->Next()) {
      std::string name;
      EXPECT_TRUE(rows->Scan(&name).ok());
      names.push_back(name);
    }
    return names;
  }

  std::string Where() {
    return "Dropping the tables of database \"" + dbname() + "\" on 127.0.0.1 port " +
           std::to_string(cluster().port);
  }
};

TEST_F(ResetTest, DropsEveryTableAndThenOnlyLogsNotices) {
  auto engine = Open();
  ASSERT_TRUE(engine);
  // The daemon's schema, as our DDL renders it, with rows referencing each other, so that a
  // drop out of order would be refused.
  const Model model = NewModel();
  // The metadata order puts referenced tables first, as the foreign keys are part of each CREATE
  // TABLE. The two tables after the loop are not in the model and are made by hand.
  for (const sqlbuilder::TableDef& t : model.Meta->GetBuilderMetadata().tables()) {
    auto r = engine->Exec(sqlbuilder::CreateTableStmt(t));
    ASSERT_TRUE(r.ok()) << t.name() << ": " << r.error().Text();
  }
  ASSERT_TRUE(
      engine->Exec(sqlbuilder::ConstSql("CREATE TABLE job (id BIGSERIAL PRIMARY KEY)")).ok());
  ASSERT_TRUE(
      engine->Exec(sqlbuilder::ConstSql("CREATE TABLE schema_migrations (version BIGINT NOT NULL)"))
          .ok());
  ASSERT_TRUE(engine
                  ->Exec(sqlbuilder::ConstSql(
                      "INSERT INTO envelope (types_known, status, error, id, created_at) VALUES "
                      "(true, 'complete', '', 'a0000000-0000-4000-8000-000000000001', now());"
                      "INSERT INTO log_entry (envelope_id, node_id, time, level, text) VALUES "
                      "('a0000000-0000-4000-8000-000000000001', 'n', now(), '0', 't')"))
                  .ok());
  // The model's 13 tables plus job and schema_migrations. A new table changes this number.
  EXPECT_EQ(Tables(*engine).size(), 15u);

  auto logger = std::make_shared<CaptureLogger>();
  EXPECT_TRUE(ResetDatabase(dsn(), logger).ok());
  // Failed drops are logged as notices and do not fail the reset, so the result alone proves
  // little. A single notice shows that no drop was refused.
  EXPECT_EQ(logger->Texts(LogLevel::kNotice), std::vector<std::string>{Where()});
  EXPECT_TRUE(Tables(*engine).empty());

  // Nothing left: every drop fails, in order, and the reset still succeeds.
  logger->Clear();
  EXPECT_TRUE(ResetDatabase(dsn(), logger).ok());
  std::vector<std::string> expected = MissingTableNotices();
  expected.insert(expected.begin(), Where());
  EXPECT_EQ(logger->Texts(LogLevel::kNotice), expected);
  EXPECT_TRUE(logger->Texts(LogLevel::kError).empty());
}

// A loopback port on which nothing listens (bound, never listened on, then released).
int DeadPort() {
  // The port is left at 0 in the bind, so the system picks a free one, and getsockname then tells
  // which. It comes back in network byte order and is converted on return.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

TEST(ResetUnreachableTest, LogsOneNoticePerDropAndSucceeds) {
  const int port = DeadPort();
  const std::string dsn = "host=127.0.0.1 port=" + std::to_string(port) +
                          " dbname=vesk user=vesk password=s3cret-pw connect_timeout=5";
  auto logger = std::make_shared<CaptureLogger>();
  EXPECT_TRUE(ResetDatabase(dsn, logger).ok());
  const std::vector<std::string> notices = logger->Texts(LogLevel::kNotice);
  // One opening notice and 15 drops, each failing on its own: an unreachable server does not end
  // the run early.
  ASSERT_EQ(notices.size(), 16u);
  EXPECT_EQ(notices[0],
            "Dropping the tables of database \"vesk\" on 127.0.0.1 port " + std::to_string(port));
  for (size_t i = 1; i < notices.size(); ++i) {
    EXPECT_NE(notices[i].find("127.0.0.1"), std::string::npos) << notices[i];
  }
  // Looks at lines of all levels, because connection errors are built from the same string that
  // holds the password.
  for (const CaptureLogger::Line& l : logger->Lines()) {
    EXPECT_EQ(l.text.find("s3cret-pw"), std::string::npos) << l.text;
  }
}

TEST(ResetUnreachableTest, AnUnknownDriverIsTheOnlyFailure) {
  // The reset always asks for "postgres"; NewDB itself reports other names.
  auto logger = std::make_shared<CaptureLogger>();
  base::Result<OpenedDB> db = NewDB("mysql", "", 2, logger, 0);
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error().Text(),
            "DB engine initialization failed: sqlbuilder: unknown driver \"mysql\"");
}

TEST(DescribeDsnTest, NamesDatabaseAndHostButNeverThePassword) {
  struct Case {
    std::string dsn;
    std::string name;
    std::string host;
  };
  // The three forms are key and value pairs, a URL, and a socket directory in place of a host. The
  // last one names no port and so gets PostgreSQL's default, 5432.
  const Case cases[] = {
      {"host=db.example port=6000 dbname=vesk user=u password=pw", "vesk", "db.example port 6000"},
      {"postgres://u:pw@db.example:6001/daemon?sslmode=disable", "daemon", "db.example port 6001"},
      {"dbname=x password=pw host=/run/pg", "x", "/run/pg port 5432"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    const DatabaseWhere w = DescribeDsn(c.dsn);
    EXPECT_EQ(w.name, c.name);
    EXPECT_EQ(w.host, c.host);
  }
  // The open quote makes the string impossible to split into fields. The fixed text repeats no
  // part of it, since the password could be anywhere inside.
  EXPECT_EQ(DescribeDsn("host='unterminated password=pw").name, "(unreadable connection string)");
}

}  // namespace
}  // namespace storage::sql::model
