// loadOptions: the file, the command-line overrides and the variable table.

#include "cmd/vesk-tamsel/cmd/load_options.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "config/flag.h"

namespace cmd {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Keeps the formatted text of each message. Log stores what reaches it whatever the level, so the
// check for an empty list after successful loads relies on Enabled turning their debug line away.
class RecordingLogger : public vesk::Logger {
 public:
  bool Enabled(vesk::LogLevel level) const override { return level == vesk::LogLevel::kError; }
  void Log(vesk::LogLevel, std::string_view format, base::FormatArgs args) override {
    std::lock_guard<std::mutex> lock(mu_);
    errors.push_back(base::VFormat(format, args));
  }
  std::mutex mu_;
  std::vector<std::string> errors;
};

// The last two kinds of case are the edges: a dot in a directory name is not an extension, and a
// name whose only dot comes first has nothing left before it.
TEST(BaseName, IsTheLastElementWithoutItsExtension) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"demo.yaml", "demo"},   {"envs/demo.yaml", "demo"}, {"a.b.yaml", "a.b"},
      {"/x.d/plain", "plain"}, {"noext", "noext"},         {"dir/.hidden", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(BaseName(c.path), c.want) << c.path;
}

TEST(ParseVars, SplitsAtTheFirstEqualSign) {
  base::Result<tamsel::StringMap> vars = ParseVars({"A=1", "B=", "C=x=y", "A=2", "=v"});
  ASSERT_TRUE(vars.ok()) << vars.error().Text();
  EXPECT_EQ(*vars, (tamsel::StringMap{{"A", "2"}, {"B", ""}, {"C", "x=y"}, {"", "v"}}));

  // Two entries lack "="; the error must name "B", because ParseVars returns at the first one and
  // does not reach "C".
  base::Result<tamsel::StringMap> bad = ParseVars({"A=1", "B", "C"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "Invalid 'var' entry: 'B'. Expects 'KEY=value'");
}

// Gives each test a configuration file of its own and a loader with one bound flag, so a test only
// has to change the flag, the environment or path_ before it calls Load.
class LoadOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep directories apart when several tests run at the same
    // time.
    dir_ = fs::temp_directory_path() /
           ("load-options-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    path_ = (dir_ / "env.test.yaml").string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before Load reads it.
    std::ofstream(path_) << "dsn: file-dsn\ntargetdir: file-dir\nvars:\n  A: file-a\n  K: k\n";
    // A prefix of its own, so that nothing in the test's environment interferes.
    v_.SetEnvPrefix("VT_LOAD_OPTIONS_TEST");
    v_.AutomaticEnv();
    v_.BindFlag("var", var_flag_);
  }
  // The environment belongs to the whole process, so a variable left set here would reach the
  // tests that run afterwards.
  void TearDown() override {
    ::unsetenv("VT_LOAD_OPTIONS_TEST_VAR");
    fs::remove_all(dir_);
  }

  base::Result<LoadedOptions> Load(const CommandLineOverrides& overrides = {}) {
    return loadOptions(v_, overrides, path_, log_);
  }

  fs::path dir_;
  std::string path_;
  config::Config v_;
  // The empty default list does not count as set: without a call to Set, the file's variables
  // survive.
  config::SimpleFlag var_flag_{config::ConfigValue::List{}};
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
};

TEST_F(LoadOptionsTest, KeepsTheFileWithoutOverrides) {
  base::Result<LoadedOptions> got = Load();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // Only the last extension goes: "env.test.yaml" keeps its inner dot.
  EXPECT_EQ(got->basename, "env.test");
  EXPECT_EQ(got->options.Dsn, "file-dsn");
  EXPECT_EQ(got->options.TargetDir, "file-dir");
  EXPECT_EQ(got->options.Vars, (tamsel::StringMap{{"A", "file-a"}, {"K", "k"}}));
  EXPECT_EQ(got->options.Logger, log_);
}

TEST_F(LoadOptionsTest, CommandLineReplacesDsnAndTargetEvenWhenEmpty) {
  // The empty dsn is a present optional, so it must replace "file-dsn"; a check for emptiness in
  // loadOptions would fail here.
  base::Result<LoadedOptions> got = Load({.dsn = "", .target = "/elsewhere"});
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->options.Dsn, "");
  EXPECT_EQ(got->options.TargetDir, "/elsewhere");
}

TEST_F(LoadOptionsTest, VarsReplaceTheFileVarsWhenGiven) {
  struct Case {
    const char* name;
    std::optional<config::ConfigValue> flag;  // --var, when given
    const char* env;                          // VT_LOAD_OPTIONS_TEST_VAR; null: unset
    tamsel::StringMap want;
  } cases[] = {
      {"neither", std::nullopt, nullptr, {{"A", "file-a"}, {"K", "k"}}},
      {"empty environment", std::nullopt, "", {{"A", "file-a"}, {"K", "k"}}},
      {"environment, split at white space",
       std::nullopt,
       " A=1\tB=x=y\n",
       {{"A", "1"}, {"B", "x=y"}}},
      {"flag", config::ConfigValue::List{"A=1", "C="}, nullptr, {{"A", "1"}, {"C", ""}}},
      {"flag wins over environment", config::ConfigValue::List{"A=2"}, "A=1 B=2", {{"A", "2"}}},
      {"flag given without entries", config::ConfigValue::List{}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag and the loader are shared by all cases, so both sources are put back before each
    // one.
    var_flag_.Reset();
    // Calling Set with an empty list differs from not calling it: the last case expects an empty
    // table, the first one the file's.
    if (c.flag) var_flag_.Set(*c.flag);
    if (c.env) {
      ::setenv("VT_LOAD_OPTIONS_TEST_VAR", c.env, 1);
    } else {
      ::unsetenv("VT_LOAD_OPTIONS_TEST_VAR");
    }
    base::Result<LoadedOptions> got = Load();
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got->options.Vars, c.want);
  }
  EXPECT_THAT(log_->errors, IsEmpty());
}

TEST_F(LoadOptionsTest, FailuresAreLogged) {
  // The file itself is good here, so the failure comes from the second entry alone.
  var_flag_.Set(config::ConfigValue::List{"A=1", "B"});
  base::Result<LoadedOptions> bad_var = Load();
  ASSERT_FALSE(bad_var.ok());
  EXPECT_EQ(bad_var.error().Text(), "Invalid 'var' entry: 'B'. Expects 'KEY=value'");

  // The flag still holds the bad entry, but the file is read first, so the missing file is the
  // only failure this load logs.
  path_ = (dir_ / "missing.yaml").string();
  base::Result<LoadedOptions> missing = Load();
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(log_->errors, ElementsAre("Invalid 'var' entry: 'B'. Expects 'KEY=value'",
                                        "Could not load file: " + missing.error().Text()));
  EXPECT_THAT(missing.error().Text(), HasSubstr("missing.yaml"));
}

}  // namespace
}  // namespace cmd
