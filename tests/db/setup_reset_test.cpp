// `vesk-tamsel setup` resets the daemon's database before it builds the environment: a
// database holding the 13 tables of the schema model and the daemon's job and
// schema_migrations tables holds none of them afterwards; a database that cannot be reached
// only gives notices, and the set-up goes on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.h"
#include "sqlbuilder/engine.h"
#include "storage/sql/model/model.h"
#include "tests/postgres/postgres_fixture.h"

namespace {

class SetupResetTest : public testutils::PostgresFixture {
 protected:
  // Runs `vesk-tamsel setup` on the command's test environment with `dsn`, in a new work
  // directory, with the stand-in bus programs; returns everything it printed.
  std::string RunSetup(const std::string& dsn) {
    char dir_template[] = "/tmp/vt-setup-reset-XXXXXX";
    const char* dir = mkdtemp(dir_template);
    EXPECT_NE(dir, nullptr);
    base::Process p(VESK_TAMSEL_BIN, {"setup", "--dsn", dsn, "--target", std::string(dir) + "/wd",
                                      TESTDATA_DIR "/env.yaml"});
    p.SetEnv("VESK_WORKSPACE", FAKEBUS_DIR);
    base::CombinedOutput out = base::RunCombined(p);
    EXPECT_FALSE(out.error) << out.error.Text() << "\n" << out.output;
    std::system((std::string("rm -rf ") + dir).c_str());
    return out.output;
  }

  std::vector<std::string> Tables(sqlbuilder::Engine& engine) {
    std::vector<std::string> names;
    auto rows = engine.Query(sqlbuilder::ConstSql(
        "SELECT tablename FROM pg_tables WHERE schemaname = 'public' ORDER BY tablename"));
    EXPECT_TRUE(rows.ok()) << rows.error().Text();
    while (rows.ok() && rows->Next()) {
      std::string name;
      EXPECT_TRUE(rows->Scan(&name).ok());
      names.push_back(name);
    }
    return names;
  }
};

TEST_F(SetupResetTest, DropsTheDaemonsTablesBeforeTheEnvironmentIsBuilt) {
  auto engine = sqlbuilder::Engine::Open("postgres", dsn());
  ASSERT_TRUE(engine.ok()) << engine.error().Text();
  const storage::sql::model::Model model = storage::sql::model::NewModel();
  for (const sqlbuilder::TableDef& t : model.Meta->GetBuilderMetadata().tables()) {
    ASSERT_TRUE((*engine)->Exec(sqlbuilder::CreateTableStmt(t)).ok()) << t.name();
  }
  ASSERT_TRUE((*engine)->Exec(sqlbuilder::ConstSql("CREATE TABLE job (id BIGINT)")).ok());
  ASSERT_TRUE(
      (*engine)->Exec(sqlbuilder::ConstSql("CREATE TABLE schema_migrations (v BIGINT)")).ok());
  ASSERT_EQ(Tables(**engine).size(), 15u);

  const std::string output = RunSetup(dsn());
  EXPECT_TRUE(Tables(**engine).empty());
  const std::string where = "Dropping the tables of database \"" + dbname() + "\" on 127.0.0.1";
  const size_t dropping = output.find(where);
  const size_t created = output.find("Tamsel working dir created: ");
  ASSERT_NE(dropping, std::string::npos) << output;
  ASSERT_NE(created, std::string::npos) << output;
  EXPECT_LT(dropping, created);
  EXPECT_EQ(output.find("does not exist"), std::string::npos) << output;
}

TEST_F(SetupResetTest, AnUnreachableDatabaseOnlyGivesNotices) {
  // A socket directory that holds no server.
  const std::string output = RunSetup("host=/nonexistent-vt-socket-dir dbname=vesk");
  EXPECT_NE(output.find("[INF] Dropping the tables of database \"vesk\""), std::string::npos)
      << output;
  EXPECT_NE(output.find("Tamsel working dir created: "), std::string::npos) << output;
  EXPECT_EQ(output.find("Could not init env"), std::string::npos) << output;
}

}  // namespace
