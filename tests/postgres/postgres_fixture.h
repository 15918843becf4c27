// PostgresFixture: a GoogleTest fixture that gives each test a database of its own.
//
// The cluster is the test run's (see tests/CMakeLists.txt): when VT_POSTGRES_CLUSTER names a
// cluster info file, as ctest sets it for every test made with vt_postgres_test, that cluster
// is used. Otherwise (the test program run by hand) the program starts a cluster of its own on
// first use and stops it when it exits.
//
// SetUp creates a database with a fresh name (CREATE DATABASE over a libpq connection to the
// cluster's "postgres" database); TearDown drops it, closing what still uses it.
//
//   class AccountStoreTest : public testutils::PostgresFixture {};
//   TEST_F(AccountStoreTest, ...) { auto engine = sqlbuilder::Engine::Open("postgres", dsn()); }

#ifndef VESK_TESTS_POSTGRES_POSTGRES_FIXTURE_H_
#define VESK_TESTS_POSTGRES_POSTGRES_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "tests/postgres/postgres_cluster.h"

namespace testutils {

// The cluster of this test run (started on first use when no file names one), or why there
// is none. Thread-safe.
base::Result<ClusterInfo> TestCluster();

class PostgresFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // DSN and name of this test's own database.
  const std::string& dsn() const { return dsn_; }
  const std::string& dbname() const { return dbname_; }
  const ClusterInfo& cluster() const { return cluster_; }

 private:
  ClusterInfo cluster_;
  std::string dbname_;
  std::string dsn_;
};

}  // namespace testutils

#endif  // VESK_TESTS_POSTGRES_POSTGRES_FIXTURE_H_
