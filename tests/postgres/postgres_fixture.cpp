/*
 * Gives each test an empty database of its own on a shared PostgreSQL cluster. Set-up finds the
 * cluster, either through the file named by VT_POSTGRES_CLUSTER or by starting one for this
 * process, then creates the database and stores its DSN; tear-down drops it.
 */
#include "tests/postgres/postgres_fixture.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/format.h"

namespace testutils {

namespace {

// Runs one statement on the cluster's maintenance database.
base::Error AdminExec(const ClusterInfo& cluster, const std::string& sql) {
  PGconn* conn = PQconnectdb(cluster.Dsn("postgres").c_str());
  base::Error err;
  if (PQstatus(conn) != CONNECTION_OK) {
    err = base::Error::New(std::string("cannot reach the test cluster: ") + PQerrorMessage(conn));
  } else {
    PGresult* res = PQexec(conn, sql.c_str());
    if (PQresultStatus(res) != PGRES_COMMAND_OK) {
      err = base::Error::New(sql + ": " + PQresultErrorMessage(res));
    }
    PQclear(res);
  }
  // Needed after a failed connection too, since PQconnectdb returns an object to free in that case
  // as well.
  PQfinish(conn);
  return err;
}

// A database name from the test's name, unique in this run: t_<name>_<pid>_<n>.
std::string DatabaseName() {
  static std::atomic<int> counter{0};
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test != nullptr ? std::string(test->test_suite_name()) + "_" + test->name()
                                     : std::string("test");
  std::string clean;
  for (char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    clean.push_back(std::isalnum(u) ? static_cast<char>(std::tolower(u)) : '_');
  }
  // PostgreSQL cuts names at 63 bytes, which could lose the unique ending. With a seven-digit pid
  // and a one-digit counter the longest name has 52.
  if (clean.size() > 40) clean.resize(40);
  return base::Format("t_%s_%d_%d", clean, static_cast<int>(getpid()), counter++);
}

}  // namespace

base::Result<ClusterInfo> TestCluster() {
  static std::mutex mu;
  static std::unique_ptr<PostgresCluster> own;  // stopped when the program exits
  static base::Error own_error;
  std::lock_guard lock(mu);
  const char* file = std::getenv("VT_POSTGRES_CLUSTER");
  if (file != nullptr && *file != '\0') return ReadClusterInfo(file);
  if (!own && !own_error) {
    base::Result<std::unique_ptr<PostgresCluster>> started = PostgresCluster::Start();
    if (started.ok()) {
      own = std::move(*started);
    } else {
      own_error = started.error();
    }
  }
  // A failed start is remembered, so later tests report the same error at once instead of running
  // initdb again.
  if (own_error) return own_error;
  return own->info();
}

void PostgresFixture::SetUp() {
  base::Result<ClusterInfo> cluster = TestCluster();
  ASSERT_TRUE(cluster.ok()) << cluster.error().Text();
  cluster_ = *cluster;
  const std::string name = DatabaseName();
  // The name is ours (letters, digits, underscores), so it needs no quoting.
  base::Error err = AdminExec(cluster_, "CREATE DATABASE " + name + " TEMPLATE template0");
  ASSERT_FALSE(err) << err.Text();
  dbname_ = name;
  dsn_ = cluster_.Dsn(dbname_);
}

void PostgresFixture::TearDown() {
  // GoogleTest calls TearDown even after a fatal failure in SetUp; the name is set only once the
  // database exists.
  if (dbname_.empty()) return;
  // FORCE ends sessions a test left open, which would otherwise make the drop fail.
  base::Error err = AdminExec(cluster_, "DROP DATABASE " + dbname_ + " WITH (FORCE)");
  EXPECT_FALSE(err) << err.Text();
}

}  // namespace testutils
