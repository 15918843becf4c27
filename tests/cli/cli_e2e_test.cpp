// The vesk-tamsel command end to end: the built binary (VESK_TAMSEL_BIN) run as a child
// process, with the stand-in bus programs of fakebus/ (FAKEBUS_DIR) in place of the bus. The
// stand-ins journal every call with its pid, which shows what was started and that nothing
// outlives the command.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/process.h"
#include "config/config.h"
#include "tests/cli/cli_child.h"

namespace cli_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kBinary = VESK_TAMSEL_BIN;
const std::string kTestdata = TESTDATA_DIR;
const std::string kEnvFile = kTestdata + "/env.yaml";

const std::string kHelp =
    "Valid commands are:\n"
    "    client-config <name> returns the configuration path of a client\n"
    "\twd                   returns the environment work directory\n"
    "    startup              start the clients\n"
    "    shutdown             shutdown the clients\n"
    "    quit                 shutdown everything and quit\n"
    "    help, ?              this help\n";

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether `pid` has ended (a zombie nobody reaped yet counts as ended).
bool Ended(pid_t pid) {
  std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0);
}

struct Call {
  pid_t pid;
  std::string program;
  std::vector<std::string> args;
};

class CliE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vesk-tamsel-cli-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    tmpdir_ = dir_ + "/tmp";
    fs::create_directory(tmpdir_);
    wd_ = dir_ + "/wd";
    journal_ = dir_ + "/journal";
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  // The environment of every run: the stand-ins, their journal, temporary directories inside
  // the test's own, a database that is never reached, and none of the command's variables.
  std::map<std::string, std::string> Env(std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> env = {
        {"VESK_WORKSPACE", FAKEBUS_DIR},
        {"FAKEBUS_JOURNAL", journal_},
        {"FAKEBUS_FAIL", ""},
        {"FAKEBUS_SERVE", ""},
        {"TMPDIR", tmpdir_},
        {"VESK_TEST_POSTGRES_DSN", "env-dsn"},
        {"VESK_TAMSEL_LOGGING.DEBUG", ""},
        {"VESK_TAMSEL_LOGGING.TRACE", ""},
        {"VESK_TAMSEL_VAR", ""},
        {"VESK_TAMSEL_TARGET", ""},
        {"VESK_TAMSEL_NO-PROMPT", ""},
        {"VESK_TAMSEL_BATCH", ""},
        {"VESK_TAMSEL_AUTO-STARTUP", ""},
    };
    for (auto& [k, v] : extra) env[k] = v;
    return env;
  }

  CliResult Run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env = {},
                std::string_view input = {}) const {
    return RunCli(kBinary, args, Env(env), input);
  }

  std::vector<Call> Journal() const {
    std::vector<Call> calls;
    std::istringstream in(Slurp(journal_));
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string pid, program, cwd, arg;
      std::getline(fields, pid, '\t');
      std::getline(fields, program, '\t');
      std::getline(fields, cwd, '\t');
      Call call{static_cast<pid_t>(std::stol(pid)), program, {}};
      while (std::getline(fields, arg, '\t')) call.args.push_back(arg);
      calls.push_back(std::move(call));
    }
    return calls;
  }

  // The pids of the `serve` calls of `program`.
  std::vector<pid_t> Served(const std::string& program) const {
    std::vector<pid_t> pids;
    for (const Call& c : Journal()) {
      if (c.program == program && !c.args.empty() && c.args.back() == "serve") {
        pids.push_back(c.pid);
      }
    }
    return pids;
  }

  // Every program the stand-ins journalled has ended.
  void ExpectNothingRunning() const {
    for (const Call& c : Journal()) EXPECT_TRUE(Ended(c.pid)) << c.program << " " << c.pid;
  }

  // The daemon's configuration file as the loader reads it.
  std::unique_ptr<config::Config> VeskdYAML(const std::string& wd) const {
    auto c = std::make_unique<config::Config>();
    c->SetConfigFile(wd + "/veskd.yaml");
    base::Error err = c->ReadInConfig();
    EXPECT_FALSE(err) << err.Text();
    return c;
  }

  std::string dir_, tmpdir_, wd_, journal_;
};

// ---- command line ----

TEST_F(CliE2E, VersionHelpAndUsage) {
  const std::string version = VT_VERSION;
  // The commit is fixed when the program is built: 40 lower-case hexadecimal digits and "+".
  const std::string full = "vesk-tamsel \\[flags\\] " + version + " [0-9a-f]{40}\\+\n";
  const std::string root_help =
      "Vesk tamsel tests utility\n\nvesk-tamsel is a utility for setting up a full vesk "
      "environment from\na single configuration file.\nUsage: vesk-tamsel";
  enum Match { kExact, kPrefix, kRegex };
  struct Case {
    std::vector<std::string> args;
    std::string out;  // exactly, its start, or a regular expression, as `match` says
    Match match;
    std::string err_start;
  } cases[] = {
      {{"--version"}, "vesk-tamsel " + version + "\n", kExact, ""},
      {{"--full-version"}, full, kRegex, ""},
      {{"--version", "--full-version"}, "vesk-tamsel " + version + "\n", kExact, ""},
      {{"--version=false", "--full-version"}, full, kRegex, ""},
      // Without a command the root's usage goes to standard error.
      {{}, "", kExact, root_help},
      // Asked for, help goes to standard output: the flag, or the help command.
      {{"--help"}, root_help, kPrefix, ""},
      {{"help"}, root_help, kPrefix, ""},
      {{"run", "--help"},
       "Run a tamsel and interact on stdin/stdout\nUsage: vesk-tamsel run",
       kPrefix,
       ""},
      {{"help", "run"},
       "Run a tamsel and interact on stdin/stdout\nUsage: vesk-tamsel run",
       kPrefix,
       ""},
      {{"setup", "--help"}, "Setup a tamsel directory\nUsage: vesk-tamsel setup", kPrefix, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CliResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 0);
    switch (c.match) {
      case kExact:
        EXPECT_EQ(r.out, c.out);
        break;
      case kPrefix:
        EXPECT_THAT(r.out, StartsWith(c.out));
        break;
      case kRegex:
        EXPECT_THAT(r.out, MatchesRegex(c.out));
        break;
    }
    if (c.err_start.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_THAT(r.err, StartsWith(c.err_start));
    }
  }
  EXPECT_THAT(Journal(), IsEmpty());
}

TEST_F(CliE2E, WrongArgumentCountPrintsUsageAndStartsNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string usage;
  } cases[] = {
      {{"run"}, "Run a tamsel and interact on stdin/stdout\nUsage: vesk-tamsel run"},
      {{"run", kEnvFile, kEnvFile},
       "Run a tamsel and interact on stdin/stdout\nUsage: vesk-tamsel run"},
      {{"setup"}, "Setup a tamsel directory\nUsage: vesk-tamsel setup"},
      {{"setup", kEnvFile, kEnvFile}, "Setup a tamsel directory\nUsage: vesk-tamsel setup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CliResult r = Run(c.args, {}, "quit\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, StartsWith(c.usage));
  }
  EXPECT_THAT(Journal(), IsEmpty());
  EXPECT_TRUE(fs::is_empty(tmpdir_));
}

TEST_F(CliE2E, ParserErrorsExit255WithTheErrorOnStandardOutput) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // empty: any one line
  } cases[] = {
      // The flags of run are not those of setup.
      {{"setup", "--batch", kEnvFile}, "The following argument was not expected: --batch\n"},
      {{"run", "--bogus", kEnvFile}, "The following argument was not expected: --bogus\n"},
      {{"--bogus"}, ""},
      {{"frobnicate", kEnvFile}, ""},
      {{"--debug=maybe", "setup", kEnvFile}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    CliResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 255);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    if (!c.out.empty()) {
      EXPECT_EQ(r.out, c.out);
    }
    // The parser's own report comes first, on standard error.
    EXPECT_THAT(r.err, HasSubstr(r.out));
    EXPECT_THAT(r.err, HasSubstr("--help"));
  }
  EXPECT_THAT(Journal(), IsEmpty());
}

// ---- setup ----

// Holds the orchestrators' database lock port while it can, to show the commands never take
// the lock: were they to, they would wait here for ever.
class PortHolder {
 public:
  explicit PortHolder(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When another process holds the port, it is held all the same.
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      ::listen(fd_.get(), 1);
    }
  }

 private:
  base::UniqueFd fd_;
};

TEST_F(CliE2E, SetupLeavesTheWorkDirectoryAndNoProcess) {
  PortHolder lock(1764);  // env.yaml says nodblock: false
  // Without --target the work directory is a new one under TMPDIR, named after the file;
  // VESK_TAMSEL_TARGET is not consulted.
  CliResult r = Run({"setup", kEnvFile}, {{"VESK_TAMSEL_TARGET", wd_}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, Not(HasSubstr("[ERR]")));
  EXPECT_FALSE(fs::exists(wd_));

  std::vector<fs::path> dirs{fs::directory_iterator(tmpdir_), fs::directory_iterator()};
  ASSERT_EQ(dirs.size(), 1u);
  const std::string wd = dirs[0].string();
  EXPECT_THAT(dirs[0].filename().string(), StartsWith("vesk-tamsel-tests-env--"));
  for (const char* file : {"veskd.yaml", "certs/veskd/veskd.key", "certs/veskd/server-ca.crt",
                           "certs/veskd/client-ca.crt", "veskctl/veskctl.yaml",
                           "veskctl/veskctl.key", "client-alpha/vesk-client.yaml",
                           "client-beta/vesk-client.yaml", "http-gw/vesk-http.yaml"}) {
    EXPECT_TRUE(fs::is_regular_file(wd + "/" + file)) << file;
  }

  EXPECT_EQ(Served("veskd").size(), 1u);
  EXPECT_THAT(Served("vesk-client"), IsEmpty());
  EXPECT_THAT(r.err, HasSubstr("-- veskd:out -- fakebus veskd: stopped by SIGINT"));
  ExpectNothingRunning();
}

// Each case is a whole set-up, so each runs as a test of its own.
struct VarsCase {
  const char* name;
  std::vector<std::string> flags;
  std::map<std::string, std::string> env;
  std::map<std::string, std::string> want;  // settings of veskd.yaml
};

class VarsAndDsn : public CliE2E, public ::testing::WithParamInterface<VarsCase> {};

TEST_P(VarsAndDsn, OverrideTheFile) {
  const VarsCase& c = GetParam();
  std::vector<std::string> args = {"setup", "--target", wd_};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  args.push_back(kEnvFile);
  CliResult r = Run(args, c.env);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, Not(HasSubstr("[ERR]")));
  std::unique_ptr<config::Config> veskd = VeskdYAML(wd_);
  for (const auto& [key, value] : c.want) EXPECT_EQ(veskd->GetString(key), value) << key;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VarsAndDsn,
    ::testing::Values(
        VarsCase{"TheFile",
                 {},
                 {},
                 {{"a", "file-a"},
                  {"b", "file-b"},
                  {"c", "$C"},
                  {"keep", "file-keep"},
                  {"database.dsn", "file-dsn"}}},
        // --var lists replace the file's vars.
        VarsCase{"VarListsReplaceTheFilesVars",
                 {"--var", "A=1,B=2", "--var", "C=x=y"},
                 {},
                 {{"a", "1"}, {"b", "2"}, {"c", "x=y"}, {"keep", "$KEEP"}}},
        // VESK_TAMSEL_VAR replaces them, split at blanks.
        VarsCase{"EnvironmentVarSplitAtBlanks",
                 {},
                 {{"VESK_TAMSEL_VAR", "A=1 B=2"}},
                 {{"a", "1"}, {"b", "2"}, {"c", "$C"}, {"keep", "$KEEP"}}},
        VarsCase{"EmptyEnvironmentVarIsUnset",
                 {},
                 {{"VESK_TAMSEL_VAR", ""}},
                 {{"a", "file-a"}, {"keep", "file-keep"}}},
        VarsCase{"VarFlagWinsOverTheEnvironment",
                 {"--var=A=flag"},
                 {{"VESK_TAMSEL_VAR", "A=env B=env"}},
                 {{"a", "flag"}, {"b", "$B"}}},
        VarsCase{"EmptyVarEmptiesTheVars", {"--var="}, {}, {{"a", "$A"}, {"keep", "$KEEP"}}},
        // --version has no effect on a command.
        VarsCase{"Dsn", {"--dsn", "flag-dsn", "--version"}, {}, {{"database.dsn", "flag-dsn"}}},
        VarsCase{"EmptyDsnFallsBack", {"--dsn="}, {}, {{"database.dsn", "env-dsn"}}}),
    [](const ::testing::TestParamInfo<VarsCase>& p) { return std::string(p.param.name); });

TEST_F(CliE2E, VarWithoutEqualsStopsBeforeAnythingIsCreated) {
  CliResult r = Run({"setup", "--target", wd_, "--var", "OK=1,A", kEnvFile});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("[ERR] Invalid 'var' entry: 'A'. Expects 'KEY=value'\n"));
  EXPECT_FALSE(fs::exists(wd_));
  EXPECT_THAT(Journal(), IsEmpty());
}

TEST_F(CliE2E, DebugFromTheEnvironmentAndTheFlag) {
  // Init fails at once on this file: a quick run that logs the loaded file at debug level.
  const std::string file = kTestdata + "/bad-dsn.yaml";
  const std::string debug_line = "[DBG] Loaded '" + file + "' (base name 'bad-dsn')";
  struct Case {
    std::vector<std::string> flags;
    const char* env;  // VESK_TAMSEL_LOGGING.DEBUG
    bool debug;
  } cases[] = {
      {{}, "", false},
      {{}, "true", true},
      {{}, "T", true},
      {{}, "yes", false},
      {{"--debug=false"}, "true", false},
      {{"-d"}, "", true},
      {{"--debug"}, "false", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.flags) + " VESK_TAMSEL_LOGGING.DEBUG=" + c.env);
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"setup", file});
    CliResult r = Run(args, {{"VESK_TAMSEL_LOGGING.DEBUG", c.env}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.find(debug_line) != std::string::npos, c.debug) << r.err;
    EXPECT_THAT(r.err, HasSubstr("[ERR] Could not init env: veskd dsn configuration type "
                                 "should be string\n"));
  }
  EXPECT_TRUE(fs::is_empty(tmpdir_));
}

// ---- run ----

TEST_F(CliE2E, RunTranscriptOverAPipe) {
  const std::string input =
      "wd\nhelp\nclient-config alpha\nclient-config gw\nstartup\nstartup\nshutdown\nbogus\n\n"
      "quit\r\n";
  CliResult r = Run({"run", "--target", wd_, kEnvFile}, {}, input);
  const std::string expected = "< OK: " + wd_ + "\n> < OK: " + wd_ + "\n> " + kHelp +
                               "< OK\n> < OK: " + wd_ + "/client-alpha/vesk-client.yaml\n" +
                               "> < ERR: No such client: gw\n" +
                               "> < OK\n> < ERR: Client 'alpha' already running\n" +
                               "> < OK\n> < ERR: unknown command 'bogus'\n> > < OK\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.err, HasSubstr("[ERR] Error calling startup: Client 'alpha' already running\n"));

  // Only alpha was started (the shutdown may stop it before it journals its serve); the
  // gateway never.
  EXPECT_LE(Served("vesk-client").size(), 1u);
  EXPECT_THAT(Served("vesk-http"), IsEmpty());
  EXPECT_THAT(r.err, HasSubstr("-- veskd:out -- fakebus veskd: stopped by SIGINT"));
  ExpectNothingRunning();
}

// Each case is a whole run, so each runs as a test of its own.
struct PromptCase {
  const char* name;
  std::vector<std::string> flags;
  std::map<std::string, std::string> env;
  bool prompt;
};

class PromptSwitch : public CliE2E, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptSwitch, ShowsOrHidesThePrompt) {
  const PromptCase& c = GetParam();
  std::vector<std::string> args = {"run", "--target", wd_};
  args.insert(args.end(), c.flags.begin(), c.flags.end());
  args.push_back(kEnvFile);
  CliResult r = Run(args, c.env, "wd\nquit\n");
  EXPECT_EQ(r.exit_code, 0);
  const std::string p = c.prompt ? "> " : "";
  EXPECT_EQ(r.out, "< OK: " + wd_ + "\n" + p + "< OK: " + wd_ + "\n" + p + "< OK\n");
  ExpectNothingRunning();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PromptSwitch,
    ::testing::Values(
        PromptCase{"Default", {}, {}, true}, PromptCase{"NoPromptFlag", {"--no-prompt"}, {}, false},
        PromptCase{"NoPromptEnvironment", {}, {{"VESK_TAMSEL_NO-PROMPT", "1"}}, false},
        PromptCase{"FalseFlagWins", {"--no-prompt=false"}, {{"VESK_TAMSEL_NO-PROMPT", "1"}}, true},
        // Only the boolean spellings are true: "yes" keeps the prompt reading.
        PromptCase{"BatchYesIsNotTrue", {}, {{"VESK_TAMSEL_BATCH", "yes"}}, true}),
    [](const ::testing::TestParamInfo<PromptCase>& p) { return std::string(p.param.name); });

TEST_F(CliE2E, BatchRunReadsNothingAndEndsOnASignal) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const std::string wd = wd_ + std::to_string(sig);
    CliChild child(kBinary, {"run", "--batch", "--auto-startup", "--target", wd, kEnvFile}, Env());
    child.Write("quit\n");  // never read
    ASSERT_TRUE(child.WaitForErr("-- client-alpha:out -- fakebus vesk-client: serving as pid"));
    child.Signal(sig);
    CliResult r = child.Wait(/*close_stdin=*/false);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("-- client-alpha:out -- fakebus vesk-client: stopped by SIGINT"));
    EXPECT_THAT(r.err, HasSubstr("-- veskd:out -- fakebus veskd: stopped by SIGINT"));
    ExpectNothingRunning();
  }
}

TEST_F(CliE2E, SigintAtThePromptClosesAndASecondOneChangesNothing) {
  // The daemon ignores SIGINT, so the close takes until the escalation's SIGQUIT: time for a
  // second SIGINT to arrive while the command is closing.
  CliChild child(kBinary, {"run", "--target", wd_, kEnvFile},
                 Env({{"FAKEBUS_SERVE", "veskd=ignore-int"}}));
  ASSERT_TRUE(child.WaitForOut("> "));
  child.Write("startup\n");
  ASSERT_TRUE(child.WaitForOut("< OK\n> "));
  // Once the client says so, it stops on SIGINT rather than dying of it.
  ASSERT_TRUE(child.WaitForErr("-- client-alpha:out -- fakebus vesk-client: serving as pid"));
  child.Signal(SIGINT);
  ASSERT_TRUE(child.WaitForErr("-- client-alpha:out -- fakebus vesk-client: stopped by SIGINT"));
  child.Signal(SIGINT);
  CliResult r = child.Wait(/*close_stdin=*/false);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "< OK: " + wd_ + "\n> < OK\n> ");
  EXPECT_THAT(r.err, HasSubstr("[ERR] Veskd still running (deadlocked ?). Attempting a SIGQUIT"));
  ExpectNothingRunning();
}

TEST_F(CliE2E, ClosedStandardInputEndsTheRunAsTheEndOfInputDoes) {
  // The shell closes descriptor 0 before it runs the command.
  CliChild child("/bin/sh",
                 {"-c", "exec \"$0\" \"$@\" <&-", kBinary, "run", "--target", wd_, kEnvFile},
                 Env());
  CliResult r = child.Wait(/*close_stdin=*/false);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "< OK: " + wd_ + "\n> ");
  EXPECT_THAT(r.err, HasSubstr("-- veskd:out -- fakebus veskd: stopped by SIGINT"));
  ExpectNothingRunning();
}

// A signal while the environment is being set up: what was started is closed, the one-shot
// command in flight included, and the command ends as a failed set-up does.
TEST_F(CliE2E, ASignalDuringSetUpClosesWhatWasStarted) {
  struct Case {
    const char* command;
    int sig;
  } cases[] = {{"setup", SIGINT}, {"setup", SIGTERM}, {"run", SIGINT}, {"run", SIGTERM}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.sig));
    const std::string wd = wd_ + std::to_string(n++);
    fs::remove(journal_);
    CliChild child(kBinary, {c.command, "--target", wd, kEnvFile},
                   Env({{"FAKEBUS_HANG", "veskctl register"}}));
    // The hanging registration is journalled before it waits.
    auto registering = [&] {
      for (const Call& call : Journal()) {
        if (call.program == "veskctl" && call.args.back() == "register") return true;
      }
      return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!registering() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(registering());
    // The daemon stand-in takes signals once it says it serves (a loaded machine can delay it
    // past the registration); before that, the interrupt would end it without its last line.
    ASSERT_TRUE(child.WaitForErr("-- veskd:out -- fakebus veskd: serving as pid"));
    child.Signal(c.sig);
    CliResult r = child.Wait(/*close_stdin=*/false);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_THAT(r.err, HasSubstr("[ERR] Could not init env: "));
    EXPECT_THAT(r.err, HasSubstr("-- veskd:out -- fakebus veskd: stopped by SIGINT"));
    EXPECT_EQ(r.out, "");
    ExpectNothingRunning();
  }
}

TEST_F(CliE2E, ALostLogReaderIsNotFatal) {
  base::Process p(kBinary, {"run", "--target", wd_, kEnvFile});
  for (const auto& [key, value] : Env()) p.SetEnv(key, value);
  base::Result<base::UniqueFd> in = p.StdinPipe();
  base::Result<base::UniqueFd> out = p.StdoutPipe();
  base::Result<base::UniqueFd> err = p.StderrPipe();
  ASSERT_TRUE(in.ok() && out.ok() && err.ok());
  ASSERT_FALSE(p.Start());
  err->reset();  // nobody reads the log: every line written from now on fails
  const std::string input = "startup\nquit\n";
  ASSERT_EQ(base::WriteAll(in->get(), input), 0);
  in->reset();
  std::string output;
  for (;;) {
    pollfd fd = {out->get(), POLLIN, 0};
    ASSERT_EQ(::poll(&fd, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1)
        << "no end of output";
    char buf[4096];
    ssize_t got = ::read(out->get(), buf, sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got <= 0) break;
    output.append(buf, static_cast<size_t>(got));
  }
  base::Result<base::ExitStatus> status = p.Wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->String(), "exit status 0");
  EXPECT_EQ(output, "< OK: " + wd_ + "\n> < OK\n> < OK\n");
  ExpectNothingRunning();
}

TEST_F(CliE2E, AutoStartupFailureIsLoggedAndEverythingCloses) {
  CliChild child(kBinary,
                 {"run", "--auto-startup", "--target", wd_, kTestdata + "/broken-client.yaml"},
                 Env());
  // The command ends on its own, with its input still open: no prompt was started.
  CliResult r = child.Wait(/*close_stdin=*/false);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("[ERR] Error calling startup: fork/exec /nonexistent/vesk-client: "
                               "no such file or directory\n"));
  EXPECT_THAT(r.err, HasSubstr("-- veskd:out -- fakebus veskd: stopped by SIGINT"));
  ExpectNothingRunning();
}

}  // namespace
}  // namespace cli_test
