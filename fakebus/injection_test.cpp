#include "fakebus/injection.h"

#include <gtest/gtest.h>

#include "fakebus/stand_in.h"
#include "fakebus/test_child.h"

namespace fakebus {
namespace {

using testing::ChildResult;
using testing::RunChild;
using testing::TempDir;

// The two iterators select vector's range constructor, which builds one string from each pointer.
std::vector<std::string> Words(std::initializer_list<const char*> words) {
  return {words.begin(), words.end()};
}

// Words after the entry's own are ignored, while a call shorter than the entry does not match. In
// the row with two entries, the outer blanks and the final ';' vanish, but the two blanks inside
// "vesk-client  register" must come back, since the entry is returned as written and not rebuilt
// from its words.
TEST(InjectionTest, FailMatchesProgramAndLeadingWords) {
  const struct {
    const char* fail;
    const char* program;
    std::vector<std::string> words;
    std::string want;  // the matching entry, or empty
  } cases[] = {
      {"veskd init", "veskd", Words({"init", "--debug"}), "veskd init"},
      {"veskd init", "veskd", Words({"key", "generate"}), ""},
      {"veskd init", "veskctl", Words({"init"}), ""},
      {"veskd account accept ctl", "veskctl", Words({"account", "accept", "ctl"}), ""},
      {"veskctl account accept ctl", "veskctl", Words({"account", "accept", "alpha"}), ""},
      {"veskctl account accept", "veskctl", Words({"account", "accept", "alpha"}),
       "veskctl account accept"},
      {"veskctl register now", "veskctl", Words({"register"}), ""},
      {"vesk-http", "vesk-http", Words({"serve"}), "vesk-http"},
      {" veskd key ;  vesk-client  register ;", "vesk-client", Words({"register"}),
       "vesk-client  register"},
      {"", "veskd", Words({"init"}), ""},
      {nullptr, "veskd", Words({"init"}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail ? c.fail : "(unset)");
    base::Result<Injections> injections = Injections::Parse(c.fail, nullptr);
    ASSERT_TRUE(injections.ok()) << injections.error().Text();
    EXPECT_EQ(injections->FailureFor(c.program, c.words), c.want);
  }
}

TEST(InjectionTest, HangMatchesLikeFail) {
  // The arguments are fail, serve and hang, in that order. The two call lists must stay apart, so
  // the same call is looked up in both.
  base::Result<Injections> injections =
      Injections::Parse("veskd init", nullptr, "veskctl register");
  ASSERT_TRUE(injections.ok()) << injections.error().Text();
  EXPECT_EQ(injections->HangFor("veskctl", Words({"register"})), "veskctl register");
  EXPECT_EQ(injections->FailureFor("veskctl", Words({"register"})), "");
  EXPECT_EQ(injections->HangFor("veskd", Words({"init"})), "");
  // "vesk" begins all four names and equals none, so a prefix of a program name is not enough. The
  // message must also name the variable that holds the entry.
  EXPECT_EQ(Injections::Parse(nullptr, nullptr, "vesk register").error().Text(),
            "FAKEBUS_HANG: entry 'vesk register' names no program (veskd, veskctl, vesk-client, "
            "vesk-http)");
}

TEST(InjectionTest, ServeModesArePerProgram) {
  // The blank before "vesk-client" is trimmed with its entry. veskctl has no entry and must fall
  // back to kNormal.
  base::Result<Injections> injections = Injections::Parse(
      nullptr, "veskd=ignore-int-quit; vesk-client=ignore-int;vesk-http=fail-on-int");
  ASSERT_TRUE(injections.ok()) << injections.error().Text();
  EXPECT_EQ(injections->ServeModeFor("veskd"), ServeMode::kIgnoreIntQuit);
  EXPECT_EQ(injections->ServeModeFor("vesk-client"), ServeMode::kIgnoreInt);
  EXPECT_EQ(injections->ServeModeFor("vesk-http"), ServeMode::kFailOnInt);
  EXPECT_EQ(injections->ServeModeFor("veskctl"), ServeMode::kNormal);
}

TEST(InjectionTest, MistakesInTheVariablesAreErrors) {
  const struct {
    const char* fail;
    const char* serve;
    // The start of the message; some rows leave out the list of programs that follows.
    std::string want;
  } cases[] = {
      {"vesk init", nullptr,
       "FAKEBUS_FAIL: entry 'vesk init' names no program (veskd, veskctl, vesk-client, "
       "vesk-http)"},
      {"init", nullptr, "FAKEBUS_FAIL: entry 'init' names no program"},
      {nullptr, "veskd", "FAKEBUS_SERVE: entry 'veskd' names no program"},
      {nullptr, "=ignore-int", "FAKEBUS_SERVE: entry '=ignore-int' names no program"},
      {nullptr, "veskd=sleep",
       "FAKEBUS_SERVE: entry 'veskd=sleep': unknown mode (ignore-int, ignore-int-quit, "
       "fail-on-int)"},
      {nullptr, "veskd=ignore-int;veskd=fail-on-int",
       "FAKEBUS_SERVE: more than one mode for veskd"},
  };
  for (const auto& c : cases) {
    base::Result<Injections> injections = Injections::Parse(c.fail, c.serve);
    // Each row sets one of the two values, and the failure message shows that one.
    ASSERT_FALSE(injections.ok()) << (c.fail ? c.fail : c.serve);
    EXPECT_TRUE(injections.error().Text().starts_with(c.want)) << injections.error().Text();
  }
}

TEST(InjectionTest, AnInjectedFailureExitsOneWithAMessageAfterTheChecks) {
  TempDir wd;
  const std::string config = wd.WriteFile("veskd.yaml", "a: 1\n");
  const std::string certs = wd.MakeDir("certs/veskd");
  const std::map<std::string, std::string> env = {{"FAKEBUS_FAIL", "veskd account accept ctl"}};

  // The entry holds command words alone, and must match although --config and --cert-dir come
  // before them in the arguments.
  ChildResult failed = RunChild(
      {"veskd", {"--config", config, "--cert-dir", certs, "account", "accept", "ctl"}, "", env});
  EXPECT_EQ(failed.ExitStatus(), kExitFailure);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "fakebus veskd: failing as FAKEBUS_FAIL says ('veskd account accept ctl')\n");

  // The command line is still checked first: a wrong one is reported as such.
  ChildResult refused =
      RunChild({"veskd", {"--config", config, "account", "accept", "ctl"}, "", env});
  // This call differs from the first in lacking --cert-dir. Its words still match the entry, so
  // kExitUsage instead of kExitFailure shows that the command line was checked before the
  // injection.
  EXPECT_EQ(refused.ExitStatus(), kExitUsage);

  // The environment is the same but the command is another, so the entry must leave it alone.
  ChildResult other =
      RunChild({"veskd", {"--config", config, "--cert-dir", certs, "init", "--debug"}, "", env});
  EXPECT_EQ(other.ExitStatus(), kExitOk) << other.err;
}

TEST(InjectionTest, AMistakeInTheVariablesFailsEveryCall) {
  TempDir wd;
  const std::string config = wd.WriteFile("veskctl.yaml", "account-name: ctl");
  // The bad entry concerns how veskd serves, yet a veskctl register must fail: the value is parsed
  // whatever program or command runs.
  ChildResult result = RunChild(
      {"veskctl", {"--config", config, "register"}, "", {{"FAKEBUS_SERVE", "veskd=sleep"}}});
  EXPECT_EQ(result.ExitStatus(), kExitFailure);
  EXPECT_TRUE(result.err.starts_with("fakebus veskctl: FAKEBUS_SERVE: entry 'veskd=sleep'"))
      << result.err;
}

}  // namespace
}  // namespace fakebus
