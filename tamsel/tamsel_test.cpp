// The orchestrator's parts that run no child program: construction, lookups, the work
// directory, the database step's resolution and lock, client files, and the test hooks. The
// steps that drive the bus programs are tested end to end in tests/tamsel_e2e_test.cpp.

#include "tamsel/tamsel.h"
#include "tamsel/tamsel_test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "testutils/free_port.h"
#include "testutils/test_logger.h"
#include "vesk/actor_test_host.h"
#include "vesk/envelope_test_fragments.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Keeps log lines for exact comparison. The level is accepted but dropped, so an entry is the bare
// message, without a prefix such as the "[INF] " that the tests using testutils::TestLogger see.
class Lines : public vesk::Logger {
 public:
  bool Enabled(vesk::LogLevel) const override { return true; }
  void Log(vesk::LogLevel, std::string_view format, base::FormatArgs args) override {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(base::VFormat(format, args));
  }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

// Gives one environment variable a value, or removes it, for the length of a scope and then
// restores the earlier state. An unset variable (nullopt) and one set to "" are kept apart in both
// directions, because the DSN cases depend on the difference.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // The old value is copied before Set runs, since setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// The orchestrator's own document: the steps that write client files change its entries in
// place, so they are handed the entries themselves.
Options FromYAML(const std::string& yaml) {
  base::Result<Options> options = OptionsFromYAML(yaml, "test.yaml");
  // A document that does not parse marks the test as failed, yet the caller goes on with default
  // Options. The error is read only when the check fails, because gtest evaluates the streamed
  // message only then.
  EXPECT_TRUE(options.ok()) << options.error().Text();
  return options.value_or(Options{});
}

using testutils::FreePort;

mode_t Mode(const std::string& path) {
  struct stat st;
  // A path that cannot be read gives 0, which differs from every mode the tests expect, so a
  // missing file shows up as a failed comparison. The mask below drops the file type: 0100600 for
  // a regular file becomes 0600.
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Gives each test its own root directory, a recording logger and room for one Tamsel. Tests that
// need two orchestrators alive at once make them with NewTamsel instead of Make.
class TamselTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer. The finished
    // name goes into root_ only after the call succeeded.
    std::string pattern = (fs::temp_directory_path() / "tamsel-unit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // The Tamsel is destroyed before its files are removed, so it never outlives the directory it
    // works in.
    t_.reset();
    fs::remove_all(root_);
  }

  Tamsel& Make(Options options, TamselTiming timing = {}) {
    if (!options.Logger) options.Logger = log_;
    // Assigning t_ destroys the Tamsel of an earlier call, so a reference returned by that call is
    // dead from here on. Loops and tests that call Make twice must use just the newest reference.
    t_ = NewTamsel("demo", std::move(options), timing);
    return *t_;
  }
  // A Tamsel whose work directory is root_/wd, created.
  Tamsel& MakeWithEnv(const std::string& yaml = "") {
    Options options = FromYAML(yaml);
    options.TargetDir = root_ + "/wd";
    Tamsel& t = Make(std::move(options));
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. If the step
    // fails, the test is marked as failed but still receives the Tamsel.
    EXPECT_EQ(TamselTestPeer(t).CreateEnv().Text(), "");
    return t;
  }

  std::shared_ptr<Lines> log_ = std::make_shared<Lines>();
  std::unique_ptr<Tamsel> t_;
  std::string root_;
};

// ---- construction and lookups ----

TEST_F(TamselTest, BinPathPrefersTheConfigurationThenTheWorkspace) {
  Options options;
  // The two entries differ in kind: one names a path and the other is present but empty. Presence
  // decides, so "veskctl" gives "" and falls through neither to the workspace nor to the bare
  // name.
  options.BinaryPaths = {{"veskd", "/opt/veskd"}, {"veskctl", ""}};
  Tamsel& t = Make(options);
  struct Case {
    std::optional<std::string> workspace;
    std::string client;  // what BinPath("vesk-client") gives
  };
  // Without a workspace, or with an empty one, the bare program name comes back. Otherwise "/bin/"
  // and the name are added and the path is normalised: "/ws/./build/../out" loses "." and
  // "build/..", which leaves "/ws/out/bin/vesk-client".
  const Case cases[] = {
      {std::nullopt, "vesk-client"},
      {"", "vesk-client"},
      {"/ws", "/ws/bin/vesk-client"},
      {"/ws/", "/ws/bin/vesk-client"},
      {"/ws/./build/../out", "/ws/out/bin/vesk-client"},
  };
  for (const Case& c : cases) {
    // The variable changes after the Tamsel was built, so these cases hold only if BinPath reads
    // the environment when it is called.
    ScopedEnv env(kWorkspaceEnv, c.workspace);
    EXPECT_EQ(t.BinPath("vesk-client"), c.client) << c.workspace.value_or("(unset)");
    EXPECT_EQ(t.BinPath("veskd"), "/opt/veskd");
    EXPECT_EQ(t.BinPath("veskctl"), "") << "an empty entry is taken as it is";
  }
}

TEST_F(TamselTest, NewTamselMergesTheDefaultBinaryPaths) {
  ScopedEnv env(kWorkspaceEnv, std::nullopt);
  SetDefaultBinaryPaths({{"veskd", "/default/veskd"}, {"vesk-http", "/default/vesk-http"}});
  Options options;
  options.BinaryPaths = {{"vesk-http", "/file/vesk-http"}};
  Tamsel& t = Make(options);
  // Clearing the defaults before the lookups shows that the Tamsel took its own copy at
  // construction. It also keeps them from reaching later tests in the same process.
  SetDefaultBinaryPaths({});
  EXPECT_EQ(t.BinPath("veskd"), "/default/veskd");
  EXPECT_EQ(t.BinPath("vesk-http"), "/file/vesk-http");
  // Two defaults and one configured entry give two, not three, because "vesk-http" is in both maps
  // and the configured path wins.
  EXPECT_EQ(TamselTestPeer(t).options().BinaryPaths.size(), 2u);
  EXPECT_EQ(t.GetLogger(), log_);
}

TEST_F(TamselTest, LookupsBeforeInitAndCloseWithoutInit) {
  Tamsel& t = Make(Options{});
  EXPECT_EQ(t.StartClient("a").Text(), "No such client: a");
  EXPECT_EQ(t.StopClient("a").Text(), "No such client: a");
  EXPECT_EQ(t.ClientConfig("a").error().Text(), "No such client: a");
  EXPECT_EQ(t.GetClient("a"), nullptr);
  EXPECT_EQ(t.WorkDir(), "");
  // Starting, stopping and closing are accepted with nothing set up: they return an empty error
  // and, as the last check shows, log nothing.
  EXPECT_EQ(t.Startup().Text(), "");
  EXPECT_EQ(t.StopVeskd().Text(), "");
  EXPECT_EQ(t.Close().Text(), "");
  EXPECT_TRUE(log_->lines.empty());
}

// ---- the database step ----

TEST_F(TamselTest, DsnResolution) {
  struct Case {
    const char* name;
    std::string yaml;
    std::optional<std::string> env;
    std::string want;  // the DSN, or the error text
    bool ok;
  };
  // The order is the document's dsn, then veskd's, then the environment. The environment holds "c"
  // in the first seven rows, so a result of "a", "b" or "" proves that an earlier source won. A
  // null entry counts as absent, an empty string counts as an answer, and a value of another type
  // is an error instead of a step to the next source.
  const Case cases[] = {
      {"the document's dsn first", "dsn: a\nveskd: {database: {dsn: b}}\n", "c", "a", true},
      {"veskd's database.dsn", "veskd: {database: {dsn: b}}\n", "c", "b", true},
      {"a literal dotted key", "veskd: {database.dsn: b}\n", "c", "b", true},
      {"veskd's, even empty", "veskd: {database: {dsn: ''}}\n", "c", "", true},
      {"never substituted", "vars: {X: y}\nveskd: {database: {dsn: $X}}\n", "c", "$X", true},
      {"not a string", "veskd: {database: {dsn: 5}}\n", "c",
       "veskd dsn configuration type should be string", false},
      {"null goes on", "veskd: {database: {dsn: null}}\n", "c", "c", true},
      {"the environment, even empty", "", "", "", true},
      {"nothing anywhere", "", std::nullopt, "Need a VESK_TEST_POSTGRES_DSN environment variable",
       false},
  };
  for (const Case& c : cases) {
    // Built anew in each round, so one case's value is undone before the next case sets its own.
    ScopedEnv env(kPostgresDsnEnv, c.env);
    Tamsel& t = Make(FromYAML(c.yaml));
    base::Result<std::string> dsn = TamselTestPeer(t).getDsn();
    // One column holds either the DSN or the error text; the check of ok below tells which of the
    // two was meant.
    EXPECT_EQ(dsn.ok() ? *dsn : dsn.error().Text(), c.want) << c.name;
    EXPECT_EQ(dsn.ok(), c.ok) << c.name;
  }
}

TEST_F(TamselTest, InitWithoutDsnCreatesNothing) {
  ScopedEnv env(kPostgresDsnEnv, std::nullopt);
  Options options;
  options.TargetDir = root_ + "/wd";
  Tamsel& t = Make(options);
  // The DSN is resolved before the work directory is made, so this failure leaves no directory and
  // WorkDir stays empty.
  EXPECT_EQ(t.Init().Text(), "Need a VESK_TEST_POSTGRES_DSN environment variable");
  EXPECT_EQ(t.WorkDir(), "");
  EXPECT_FALSE(fs::exists(root_ + "/wd"));
}

TEST_F(TamselTest, SetupDBStoresTheDsnAndHoldsTheLockUntilClose) {
  TamselTiming timing;
  // The lock is a port, so a free one is picked to keep the test apart from whatever else on the
  // machine holds the usual lock.
  timing.db_lock_port = FreePort();
  Options options = FromYAML(
      "vars: {DSN: host=db.example}\n"
      "veskd:\n"
      "  database:\n"
      "    dsn: $DSN\n"  // used as it stands; the file gets it substituted
      "  log-level: debug\n");
  options.NoDBLock = false;
  options.TargetDir = root_ + "/wd";
  Tamsel& t = Make(options, timing);

  ASSERT_EQ(TamselTestPeer(t).SetupDB().Text(), "");
  // SetupDB stores the text unresolved. Substitution happens when CreateEnv writes veskd.yaml,
  // where $DSN becomes host=db.example.
  EXPECT_EQ(TamselTestPeer(t).options().Vars.at(kPostgresDsnEnv), "$DSN");
  // A second lock on the same port plays another process. The same object tries again after Close,
  // so the only thing that changed between the two attempts is the orchestrator's hold.
  base::PortLock other(timing.db_lock_port);
  EXPECT_FALSE(other.TryLock().first) << "held by the orchestrator";

  // CreateEnv has to come after SetupDB, because it writes veskd.yaml from the settings that
  // SetupDB may have extended.
  ASSERT_EQ(TamselTestPeer(t).CreateEnv().Text(), "");
  EXPECT_EQ(*base::ReadFile(t.WorkDir() + "/veskd.yaml"),
            "database:\n  dsn: host=db.example\nlog-level: debug\n");

  ASSERT_EQ(t.Close().Text(), "");
  EXPECT_TRUE(other.TryLock().first) << "released by Close";
}

TEST_F(TamselTest, SetupDBAppendsTheDatabaseMapping) {
  Options options = FromYAML("dsn: host=x\nveskd: {log-level: debug}\n");
  // The lock plays no part here, so it is switched off and the default port is left alone.
  options.NoDBLock = true;
  options.TargetDir = root_ + "/wd";
  Tamsel& t = Make(options);
  ASSERT_EQ(TamselTestPeer(t).SetupDB().Text(), "");
  ASSERT_EQ(TamselTestPeer(t).CreateEnv().Text(), "");
  // The top-level dsn reaches veskd's own file as a new database mapping. It is added after the
  // existing keys, whose order is kept.
  EXPECT_EQ(*base::ReadFile(t.WorkDir() + "/veskd.yaml"),
            "log-level: debug\ndatabase:\n  dsn: host=x\n");
}

// ---- the work directory ----

TEST_F(TamselTest, CreateEnvInTheTemporaryDirectory) {
  // A relative TMPDIR still gives an absolute work directory.
  fs::create_directory(root_ + "/tmp");
  // The current directory belongs to the whole process. It is put back right after CreateEnv and
  // before the first ASSERT, since an early return would leave later tests inside a directory that
  // TearDown removes.
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  ScopedEnv env("TMPDIR", "tmp");
  Tamsel& t = Make(Options{});
  base::Error err = TamselTestPeer(t).CreateEnv();
  fs::current_path(cwd);
  ASSERT_EQ(err.Text(), "");

  const std::string wd = t.WorkDir();
  // The Tamsel's name, "demo", is part of the directory name, and the part after "--" is not
  // fixed, so only the prefix is compared.
  EXPECT_THAT(wd, StartsWith(root_ + "/tmp/vesk-tamsel-tests-demo--"));
  EXPECT_TRUE(log_->Has("Tamsel working dir created: " + wd));
  // Directories are 0700 and files 0600, so only the owner can enter or read them.
  EXPECT_EQ(Mode(wd), 0700u);
  EXPECT_EQ(Mode(wd + "/certs"), 0700u);
  EXPECT_EQ(Mode(wd + "/certs/veskd"), 0700u);
  EXPECT_EQ(Mode(wd + "/veskd.yaml"), 0600u);
  EXPECT_EQ(Mode(wd + "/veskctl"), 0700u);
  EXPECT_EQ(Mode(wd + "/veskctl/veskctl.yaml"), 0600u);
  EXPECT_EQ(*base::ReadFile(wd + "/veskctl/veskctl.yaml"), "account-name: ctl");

  // The runners, with their fixed arguments.
  EXPECT_EQ(t.Veskd.Dir, wd);
  // The arguments hold absolute paths, so they stay right whatever directory the program is
  // started from.
  EXPECT_EQ(t.Veskd.Args, (std::vector<std::string>{"--config", wd + "/veskd.yaml", "--cert-dir",
                                                    wd + "/certs/veskd"}));
  EXPECT_EQ(t.VeskCtl.Dir, wd + "/veskctl");
  EXPECT_EQ(t.VeskCtl.Args, (std::vector<std::string>{"--config", wd + "/veskctl/veskctl.yaml"}));
}

TEST_F(TamselTest, CreateEnvTwiceOnOneTargetFails) {
  Options options;
  options.TargetDir = root_ + "/./target/";
  Tamsel& t = Make(options);
  ASSERT_EQ(TamselTestPeer(t).CreateEnv().Text(), "");
  // The given path is normalised: "/./target/" loses the "." and the trailing slash. Later
  // messages and paths are built from this form.
  EXPECT_EQ(t.WorkDir(), root_ + "/target");
  // This replaces the first Tamsel, so t must not be used below. The directory stays on disk, and
  // the second run gets as far as veskctl, which must not exist yet; certs and veskd.yaml may, as
  // ExistingFilesAndDirectoriesGetTheirModes shows.
  Tamsel& again = Make(options);
  EXPECT_EQ(TamselTestPeer(again).CreateEnv().Text(),
            "mkdir " + root_ + "/target/veskctl: file exists");
}

TEST_F(TamselTest, SetupFilesCopiesUnderTheWorkDirectory) {
  fs::create_directories(root_ + "/conf");
  // WriteFile returns an error that tests as true on failure, hence ASSERT_FALSE for success.
  ASSERT_FALSE(base::WriteFile(root_ + "/conf/data.txt", "data", 0600));
  // Sources are looked up beside the document, here in conf/, and a leading slash does not change
  // that. Without a target the source's name is used, as for data.txt. A null copy or an empty
  // source is skipped without an error, so x never appears.
  Tamsel& t = MakeWithEnv(
      "files:\n"
      "  - copy: {source: data.txt}\n"
      "  - copy: {source: /data.txt, target: sub/dir/copy.txt}\n"  // still under conf/
      "  - copy: null\n"
      "  - copy: {source: '', target: x}\n");
  // The document's path is what the file reader sets.
  TamselTestPeer(t).options().ConfigFilePath = root_ + "/conf/env.yaml";
  ASSERT_EQ(TamselTestPeer(t).SetupFiles().Text(), "");
  const std::string wd = t.WorkDir();
  EXPECT_EQ(*base::ReadFile(wd + "/data.txt"), "data");
  EXPECT_EQ(*base::ReadFile(wd + "/sub/dir/copy.txt"), "data");
  EXPECT_TRUE(log_->Has("Copied " + root_ + "/conf/data.txt to " + wd + "/sub/dir/copy.txt"));
  EXPECT_FALSE(fs::exists(wd + "/x"));
}

TEST_F(TamselTest, SetupFilesRefusesTargetsOutsideTheWorkDirectory) {
  ASSERT_FALSE(base::WriteFile(root_ + "/data.txt", "data", 0600));
  // From root_/wd the target climbs two levels and would land beside root_, at
  // root_/../outside.txt, which is the place checked at the end.
  Tamsel& t = MakeWithEnv("files:\n  - copy: {source: data.txt, target: ../../outside.txt}\n");
  TamselTestPeer(t).options().ConfigFilePath = root_ + "/env.yaml";
  EXPECT_EQ(TamselTestPeer(t).SetupFiles().Text(),
            "File target '../../outside.txt' leaves the work directory " + t.WorkDir());
  EXPECT_FALSE(fs::exists(root_ + "/../outside.txt"));
}

TEST_F(TamselTest, SetupFilesLeavesNothingBehindForADirectorySource) {
  fs::create_directories(root_ + "/conf/adir");
  Tamsel& t = MakeWithEnv("files:\n  - copy: {source: adir, target: out}\n");
  TamselTestPeer(t).options().ConfigFilePath = root_ + "/conf/env.yaml";
  // The source is found to be unreadable before anything stays at the target, so no empty "out" is
  // left in the work directory.
  EXPECT_EQ(TamselTestPeer(t).SetupFiles().Text(), "read " + root_ + "/conf/adir: is a directory");
  EXPECT_FALSE(fs::exists(t.WorkDir() + "/out"));
}

// A link planted in an existing target directory is never followed: the step fails and the
// place the link points to stays as it was.
TEST_F(TamselTest, LinksInAnExistingTargetAreNeverFollowed) {
  // Names the set-up step that is expected to run into the link. For the later two steps CreateEnv
  // must first succeed with the link already in place.
  enum Step { kCreateEnv, kClientFile, kCopy };
  struct Case {
    const char* link;    // made under the work directory, pointing into `outside`
    const char* points;  // "file" (outside/file) or "dir" (outside itself)
    Step step;
  } cases[] = {
      {"veskd.yaml", "file", kCreateEnv},
      {"certs", "dir", kCreateEnv},
      {"client-alpha", "dir", kClientFile},
      {"client-alpha/vesk-client.yaml", "file", kClientFile},
      {"sub", "dir", kCopy},
      {"copy.txt", "file", kCopy},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    // Each case gets its own numbered directory, so links and files of earlier cases cannot affect
    // it.
    const std::string dir = root_ + "/" + std::to_string(n++);
    const std::string wd = dir + "/wd", outside = dir + "/outside";
    fs::create_directories(outside);
    { std::ofstream(outside + "/file") << "untouched"; }
    // The mode differs from the 0600 that the steps give their files, so a chmod through the link
    // would be noticed as well as a write.
    fs::permissions(outside + "/file", fs::perms(0644));
    // Only the link's parent is made. For "client-alpha/vesk-client.yaml" that is a real
    // client-alpha directory, so the step gets past it and meets the link at the file itself.
    fs::create_directories(fs::path(wd + "/" + c.link).parent_path());
    fs::create_symlink(std::string(c.points) == "dir" ? outside : outside + "/file",
                       wd + "/" + c.link);
    { std::ofstream(dir + "/data.txt") << "data"; }

    Options options = FromYAML(
        "clients: [{account-name: alpha}]\n"
        "files: [{copy: {source: data.txt, target: sub/copy.txt}}, "
        "{copy: {source: data.txt, target: copy.txt}}]\n");
    options.TargetDir = wd;
    options.ConfigFilePath = dir + "/env.yaml";
    TamselTestPeer peer(Make(std::move(options)));
    base::Error err = peer.CreateEnv();
    if (c.step == kClientFile) {
      ASSERT_EQ(err.Text(), "");
      ClientSettings settings;
      err = peer.writeClientConf(peer.options().Clients[0], settings);
    } else if (c.step == kCopy) {
      ASSERT_EQ(err.Text(), "");
      // The entries are copied in order. With "sub" as the link the first copy fails; with
      // "copy.txt" the first one goes through and the second fails.
      err = peer.SetupFiles();
    }
    const std::string at = std::string(c.link).starts_with("sub") ? "sub" : c.link;
    // The text is that of ELOOP, and the path named is the link itself, which shows that the step
    // stopped there.
    EXPECT_EQ(err.Text(), "open " + wd + "/" + at + ": too many levels of symbolic links");
    EXPECT_EQ(*base::ReadFile(outside + "/file"), "untouched");
    EXPECT_EQ(Mode(outside + "/file"), 0644u);
    // The directory still has exactly one entry, so nothing was created through a link to it
    // either.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  }
}

TEST_F(TamselTest, ExistingFilesAndDirectoriesGetTheirModes) {
  const std::string wd = root_ + "/wd";
  fs::create_directories(wd + "/certs/veskd");
  fs::create_directories(wd + "/client-alpha");
  for (const char* file : {"/veskd.yaml", "/client-alpha/vesk-client.yaml"}) {
    // The temporary stream is closed at the end of the statement, so the content is on file before
    // the mode is changed.
    std::ofstream(wd + file) << "old";
    fs::permissions(wd + file, fs::perms(0644));
  }
  // A mode passed at creation has no effect on what already exists, so the steps have to set it
  // themselves. The directories start at 0755 and the files at 0644 to make that visible. No
  // veskctl directory is prepared, since CreateEnv would refuse it.
  for (const char* d : {"/certs", "/certs/veskd", "/client-alpha"}) {
    fs::permissions(wd + d, fs::perms(0755));
  }
  Options options = FromYAML("clients: [{account-name: alpha}]\n");
  options.TargetDir = wd;
  TamselTestPeer peer(Make(std::move(options)));
  ASSERT_EQ(peer.CreateEnv().Text(), "");
  ClientSettings settings;
  ASSERT_EQ(peer.writeClientConf(peer.options().Clients[0], settings).Text(), "");
  const std::map<std::string, mode_t> modes = {{"certs", 0700},
                                               {"certs/veskd", 0700},
                                               {"veskd.yaml", 0600},
                                               {"client-alpha", 0700},
                                               {"client-alpha/vesk-client.yaml", 0600}};
  for (const auto& [rel, mode] : modes) EXPECT_EQ(Mode(wd + "/" + rel), mode) << rel;
}

// ---- client and gateway files ----

TEST_F(TamselTest, ClientFilesLoseTheOrchestratorKeysOfTheRightType) {
  Tamsel& t = MakeWithEnv(
      "vars: {NAME: alpha, URL: nats://h:4222, KEY: s3cret}\n"
      "clients:\n"
      "  - account-name: $NAME\n"
      "    inprocess: true\n"
      "    nats-url: $URL\n"
      "    register: 'true'\n"  // not a boolean: stays, and the default applies
      "    apikey: $KEY\n"
      "    autostart: false\n"
      "    custom-vesk-client: 5\n"
      "http:\n"
      "  - account-name: gw\n"
      "    autostart: false\n"
      "    port: $URL\n");
  ClientSettings client;
  TamselTestPeer peer(t);
  // A reference into the orchestrator's document, not a copy: writeClientConf removes keys from
  // this very entry.
  RawSettings& entry = peer.options().Clients[0];
  ASSERT_EQ(peer.writeClientConf(entry, client).Text(), "");
  // The boolean inprocess and autostart and the string apikey are taken over, with $KEY resolved.
  // The string 'true' and the number 5 have the wrong type for register and custom-vesk-client, so
  // those settings keep their defaults, true and "".
  EXPECT_EQ(client, (ClientSettings{"alpha", "", true, false, true, "s3cret"}));
  // The keys that were taken over are gone, while the two of the wrong type stay. "true" is
  // written in quotes so that it reads back as a string.
  EXPECT_EQ(*base::ReadFile(t.WorkDir() + "/client-alpha/vesk-client.yaml"),
            "account-name: alpha\n"
            "nats-url: nats://h:4222\n"
            "register: \"true\"\n"
            "custom-vesk-client: 5\n");
  EXPECT_EQ(Mode(t.WorkDir() + "/client-alpha"), 0700u);
  EXPECT_EQ(Mode(t.WorkDir() + "/client-alpha/vesk-client.yaml"), 0600u);
  // Seven keys less inprocess, apikey and autostart leave four.
  EXPECT_EQ(peer.options().Clients[0].size(), 4u) << "the document's entry changed in place";

  HTTPSettings http;
  ASSERT_EQ(peer.writeHTTPConf(peer.options().HTTP[0], http).Text(), "");
  EXPECT_EQ(http, (HTTPSettings{"gw", false}));
  // Unlike a client's file, the gateway's keeps autostart even though the setting was read from
  // it.
  EXPECT_EQ(*base::ReadFile(t.WorkDir() + "/http-gw/vesk-http.yaml"),
            "account-name: gw\nautostart: false\nport: nats://h:4222\n");
}

TEST_F(TamselTest, ClientNamesStayInsideTheWorkDirectory) {
  Tamsel& t = MakeWithEnv(
      "clients: [{account-name: a/b}]\n"
      "http: [{account-name: ..}]\n");
  ClientSettings client;
  TamselTestPeer peer(t);
  // The name becomes part of a directory name, so "a/b" would turn into client-a with b inside it.
  // It is refused before any directory is made, as the last check confirms.
  EXPECT_EQ(peer.writeClientConf(peer.options().Clients[0], client).Text(),
            "Client account-name 'a/b' may not hold '/' or be '.' or '..'");
  HTTPSettings http;
  EXPECT_EQ(peer.writeHTTPConf(peer.options().HTTP[0], http).Text(),
            "HTTP account-name '..' may not hold '/' or be '.' or '..'");
  EXPECT_FALSE(fs::exists(t.WorkDir() + "/client-a"));
}

TEST_F(TamselTest, AClientWithoutRegistrationRunsNothing) {
  // Two entries without a name share one directory and one table entry.
  Tamsel& t = MakeWithEnv("clients: [{register: false, x: 1}, {register: false, x: 2}]\n");
  ASSERT_EQ(TamselTestPeer(t).setupClients().Text(), "");
  // An empty name gives the directory "client-" and the table key "". The second entry overwrites
  // the first one's file, which leaves x: 2, and register has been taken out.
  EXPECT_EQ(*t.ClientConfig(""), t.WorkDir() + "/client-/vesk-client.yaml");
  EXPECT_EQ(*base::ReadFile(t.WorkDir() + "/client-/vesk-client.yaml"), "x: 2\n");
}

TEST_F(TamselTest, AnInProcessClientWithoutRegistrationIsMadeButNotConnected) {
  Tamsel& t = MakeWithEnv(
      "clients: [{account-name: in, inprocess: true, register: false},"
      " {account-name: out, register: false}]\n");
  ASSERT_EQ(TamselTestPeer(t).setupClients().Text(), "");
  std::shared_ptr<vesk::Client> client = t.GetClient("in");
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Name(), "in");
  EXPECT_TRUE(client->GetOptions().TLS.PrivKey) << "the key is made without registration";
  // A null session shows that no connection was made, although the client object and its key
  // exist.
  EXPECT_EQ(client->Session(), nullptr);
  EXPECT_EQ(t.GetClient("out"), nullptr) << "an external client";
  EXPECT_EQ(t.GetClient("nobody"), nullptr);
  ASSERT_EQ(t.Close().Text(), "");
}

// ---- test hooks and the registry ----

class FakeTest : public vesk::TestHandle {
 public:
  // The three calls record alike, and Fatal returns to its caller instead of ending the test, so
  // the order of lines can be checked afterwards.
  void Log(std::string_view line) override { logged.emplace_back(line); }
  void Fail(std::string_view line) override { logged.emplace_back(line); }
  void Fatal(std::string_view line) override { logged.emplace_back(line); }
  bool Failed() const override { return failed; }
  std::vector<std::string> logged;
  // True by default, because Close tells an attached test where the files are when that test has
  // failed.
  bool failed = true;
};

TEST_F(TamselTest, SetCurrentTestUndoesInReverseOrder) {
  auto logger = std::make_shared<testutils::TestLogger>();
  Options options;
  options.Logger = logger;
  options.TargetDir = root_ + "/wd";
  Tamsel& t = Make(options);
  // The Tamsel lives in the fixture until TearDown, longer than these locals, so both must be
  // detached through their undo functions before the test returns.
  FakeTest first, second;
  auto undo_first = t.SetCurrentTest(&first);
  // The second test covers the first without replacing it for good: undoing this call makes the
  // first one current again.
  auto undo_second = t.SetCurrentTest(&second);
  ASSERT_EQ(TamselTestPeer(t).CreateEnv().Text(), "");  // logged to the second test
  ASSERT_EQ(second.logged.size(), 1u);
  EXPECT_THAT(second.logged[0], HasSubstr("Tamsel working dir created: " + root_ + "/wd"));

  undo_second();
  logger->Noticef("to the first");
  // Comparing the whole list also shows that the first test received nothing while the second was
  // attached.
  EXPECT_EQ(first.logged, (std::vector<std::string>{"[INF] to the first"}));
  // Close tells the attached (failed) test where the files are.
  ASSERT_EQ(t.Close().Text(), "");
  EXPECT_EQ(first.logged.back(), "Test failed. All the files can be found in " + root_ + "/wd");

  undo_first();
  // The sum over both tests catches a line sent to either. Close is called a second time here and
  // must succeed again.
  const size_t before = first.logged.size() + second.logged.size();
  ASSERT_EQ(t.Close().Text(), "");
  EXPECT_EQ(first.logged.size() + second.logged.size(), before) << "no test attached any more";
}

TEST_F(TamselTest, ClosePassingTestIsToldNothing) {
  Tamsel& t = Make(Options{});
  FakeTest passing;
  passing.failed = false;
  auto undo = t.SetCurrentTest(&passing);
  ASSERT_EQ(t.Close().Text(), "");
  // The logger here is the fixture's, which passes nothing on to a test, so a line in this list
  // could come only from the orchestrator addressing the test directly.
  EXPECT_TRUE(passing.logged.empty());
  undo();
}

TEST_F(TamselTest, AFailedRegistrationLeavesTheOwnersNameAlone) {
  // The service it returns is null, which does not matter because only the names are under test
  // and no actor is made.
  auto constructor = [](vesk::Actor&) { return std::shared_ptr<vesk::ActorService>(); };
  auto first = NewTamsel("first", Options{.Logger = log_});
  auto second = NewTamsel("second", Options{.Logger = log_});
  first->RegisterActorService("tamsel.test.emitter", constructor);

  // A try block is used instead of EXPECT_THROW so that the message can be compared too.
  try {
    second->RegisterActorService("tamsel.test.emitter", constructor);
    ADD_FAILURE() << "a second registration must throw";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "ActorService 'tamsel.test.emitter' already registered");
  }
  // Closing the refused orchestrator must not release the name, since it never got hold of it.
  ASSERT_EQ(second->Close().Text(), "");
  // Still the first one's: registering it again fails.
  EXPECT_THROW(vesk::RegisterActorService("tamsel.test.emitter", constructor), std::logic_error);

  ASSERT_EQ(first->Close().Text(), "");
  EXPECT_NO_THROW(vesk::RegisterActorService("tamsel.test.emitter", constructor));
  // This last registration was made directly, so no orchestrator's Close will remove it. Left in
  // place, it would stay for later tests in the process.
  vesk::UnregisterActorService("tamsel.test.emitter");
}

// The test actors are registered under their two names on behalf of the orchestrator: the
// registry's constructors hand each actor to the orchestrator's own object, a second
// orchestrator is refused at the first name without taking anything from the first, and Close
// gives both names back.
TEST_F(TamselTest, TestActorsAreRegisteredForTheOrchestrator) {
  auto host = std::make_shared<vesk::testing::TestHost>();
  std::shared_ptr<vesk::Actor> actor =
      vesk::Actor::Make(host, vesk::testing::TestActorOptions(vesk::testing::TestId(1), "a1"));
  auto first = NewTamsel("first", Options{.Logger = log_});
  // There is no emitter until SetupInternalActors has run, so the accessors used below are valid
  // only after the next line.
  EXPECT_EQ(first->Emitter(), nullptr);
  TamselTestPeer(*first).SetupInternalActors();

  for (const char* name : {"tamsel.emitter", "tamsel.consumer"}) {
    SCOPED_TRACE(name);
    // This runs the registered constructor, which records the actor and returns the orchestrator's
    // own object, not a new one.
    std::shared_ptr<vesk::ActorService> svc = vesk::MakeActorService(name, *actor);
    ASSERT_NE(svc, nullptr);
    const bool emitter = std::string_view(name) == "tamsel.emitter";
    // The cast gives both branches a common type, as Emitter* and Consumer* do not convert to each
    // other. It also makes the comparison one between ActorService pointers.
    EXPECT_EQ(svc.get(), emitter ? static_cast<vesk::ActorService*>(first->Emitter().get())
                                 : first->Consumer().get());
    EXPECT_EQ(emitter ? first->Emitter()->Actor() : first->Consumer()->Actor(), actor);
    // Start/stop only for the emitter, processing only for the consumer.
    EXPECT_EQ(dynamic_cast<vesk::StartupShutdown*>(svc.get()) != nullptr, emitter);
    EXPECT_EQ(dynamic_cast<vesk::ActorProcessService*>(svc.get()) != nullptr, !emitter);
  }

  auto second = NewTamsel("second", Options{.Logger = log_});
  try {
    TamselTestPeer(*second).SetupInternalActors();
    ADD_FAILURE() << "the second orchestrator must be refused";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "ActorService 'tamsel.emitter' already registered");
  }
  ASSERT_EQ(second->Close().Text(), "");
  // Both names still produce a service after the second orchestrator closed, so its Close took
  // neither away.
  EXPECT_NE(vesk::MakeActorService("tamsel.emitter", *actor), nullptr);
  EXPECT_NE(vesk::MakeActorService("tamsel.consumer", *actor), nullptr);

  ASSERT_EQ(first->Close().Text(), "");
  // A name that is not registered gives null, which is how the release by Close is seen.
  EXPECT_EQ(vesk::MakeActorService("tamsel.emitter", *actor), nullptr);
  EXPECT_EQ(vesk::MakeActorService("tamsel.consumer", *actor), nullptr);
}

}  // namespace
}  // namespace tamsel
