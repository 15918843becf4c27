// The orchestrator end to end: environments from examples/ set up, started, stopped and closed
// with the stand-in bus programs of fakebus/ (FAKEBUS_DIR). Every stand-in call lands in a
// journal that the tests compare with the command lines the orchestrator must run, and whose
// process ids show that nothing outlives Close.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"
#include "natsio/connection.h"
#include "tamsel/options.h"
#include "tamsel/tamsel.h"
#include "tests/process_request.h"
#include "testutils/free_port.h"
#include "vesk/api/rpc_conn.h"
#include "vesk/api/rpc_stubs.h"
#include "vesk/client.h"
#include "vesk/logger/logger.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

using testutils::FreePort;

const std::string kFakebusDir = FAKEBUS_DIR;
const std::string kExamplesDir = EXAMPLES_DIR;
// A connection string that reaches no server: the database is not part of these tests.
const std::string kDsn = "host=/nonexistent-vesk-tamsel-e2e dbname=vesk connect_timeout=1";
// How long a test waits for something a child is about to do (never asserted as a duration).
constexpr auto kPatience = std::chrono::seconds(30);

// ---- a logger that keeps every line ----

struct LogLine {
  vesk::LogLevel level;
  std::string text;
};

class RecordingLogger : public vesk::Logger {
 public:
  bool Enabled(vesk::LogLevel) const override { return true; }
  void Log(vesk::LogLevel level, std::string_view format, base::FormatArgs args) override {
    std::string text = base::VFormat(format, args);
    {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back({level, std::move(text)});
    }
    cv_.notify_all();
  }

  std::vector<LogLine> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::vector<std::string> Texts(std::optional<vesk::LogLevel> level = std::nullopt) const {
    std::vector<std::string> out;
    for (const LogLine& l : Lines()) {
      if (!level || l.level == *level) out.push_back(l.text);
    }
    return out;
  }
  std::vector<std::string> Errors() const { return Texts(vesk::LogLevel::kError); }
  bool Has(std::string_view text) const {
    for (const LogLine& l : Lines()) {
      if (l.text == text) return true;
    }
    return false;
  }
  // Waits until `count` lines begin with `prefix`.
  bool WaitForPrefix(std::string_view prefix, long count = 1) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] {
      return std::count_if(lines_.begin(), lines_.end(),
                           [&](const LogLine& l) { return l.text.rfind(prefix, 0) == 0; }) >= count;
    });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<LogLine> lines_;
};

// ---- environment variables for the children, restored afterwards ----

class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// `text` with every `from` replaced by `to`.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

// ---- the stand-ins' journal ----

struct Call {
  pid_t pid;
  std::string line;  // program, working directory and arguments joined by blanks; see Journal()
};

// The calls journalled so far. The work directory (as given and as getcwd reports it) reads
// "<wd>" in every field, so lines compare with a fixed table.
std::vector<Call> Journal(const std::string& path, const std::string& wd) {
  std::vector<Call> calls;
  std::ifstream in(path);
  const std::string real = fs::weakly_canonical(wd).string();
  auto shorten = [&](const std::string& field) {
    return ReplaceAll(ReplaceAll(field, real, "<wd>"), wd, "<wd>");
  };
  for (std::string raw; std::getline(in, raw);) {
    std::istringstream fields(raw);
    std::string field;
    std::getline(fields, field, '\t');
    Call call{static_cast<pid_t>(std::stol(field)), ""};
    while (std::getline(fields, field, '\t')) {
      if (!call.line.empty()) call.line += ' ';
      call.line += shorten(field);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

bool IsServe(const Call& c) {
  return c.line.ends_with(" serve") || c.line.find(" serve ") != std::string::npos;
}

// The one-shot calls, with every run of actor acceptances sorted (their order is not fixed).
std::vector<std::string> OneShots(const std::vector<Call>& calls) {
  std::vector<std::string> lines;
  for (const Call& c : calls) {
    if (!IsServe(c)) lines.push_back(c.line);
  }
  auto is_actor_accept = [](const std::string& l) { return l.find(" actor accept ") != l.npos; };
  for (auto it = lines.begin(); it != lines.end();) {
    auto end = std::find_if_not(it, lines.end(), is_actor_accept);
    std::sort(it, end);
    it = end == it ? it + 1 : end;
  }
  return lines;
}

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits until `pid` has ended (a zombie not yet reaped counts).
bool WaitEnded(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = content.rfind(')');
    if (content.empty() || (paren != std::string::npos && content.substr(paren + 2, 1) == "Z")) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

mode_t Mode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Delays for tests; the orders and texts are those of the real ones. The grace periods are
// long: a stand-in asked to stop may take its time on a loaded machine (its sanitizer checks run
// at exit), and a short grace period would then log an escalation no test expects. A test of
// escalation shortens only the steps its stand-in waits out (WaitingOut).
tamsel::TamselTiming TestTiming() {
  tamsel::TamselTiming t;
  t.veskd_ready = std::chrono::milliseconds(20);
  t.veskd_quit_after = kPatience;
  t.veskd_kill_after = kPatience;
  t.programs.quit_after = kPatience;
  t.programs.kill_after = kPatience;
  return t;
}

// The timing for the stand-ins as `serve` (a FAKEBUS_SERVE entry "program=mode") makes them: the
// signals a stand-in ignores are followed by the next step soon, the signal that ends it keeps its
// long grace period.
tamsel::TamselTiming WaitingOut(std::string_view serve) {
  constexpr auto kWaitedOut = std::chrono::milliseconds(300);
  tamsel::TamselTiming t = TestTiming();
  const bool veskd = serve.starts_with("veskd=");
  std::chrono::nanoseconds& quit = veskd ? t.veskd_quit_after : t.programs.quit_after;
  std::chrono::nanoseconds& kill = veskd ? t.veskd_kill_after : t.programs.kill_after;
  if (serve.ends_with("=ignore-int") || serve.ends_with("=ignore-int-quit")) quit = kWaitedOut;
  if (serve.ends_with("=ignore-int-quit")) kill = kWaitedOut;
  return t;
}

class TamselE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamsel-e2e-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    wd_ = root_ + "/wd";
    journal_ = root_ + "/journal";
    env_.emplace_back(std::make_unique<ScopedEnv>("FAKEBUS_JOURNAL", journal_));
    env_.emplace_back(std::make_unique<ScopedEnv>("VESK_WORKSPACE", kFakebusDir));
    env_.emplace_back(std::make_unique<ScopedEnv>("FAKEBUS_FAIL", std::nullopt));
    env_.emplace_back(std::make_unique<ScopedEnv>("FAKEBUS_SERVE", std::nullopt));
    // The veskd stand-in's bus listens here (examples name a fixed port).
    port_ = FreePort();
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    t_.reset();
    // Whatever the test did, no stand-in it started may still run.
    for (const Call& c : Journal(journal_, wd_)) {
      EXPECT_TRUE(ProcessGone(c.pid)) << "still running: " << c.line;
    }
    if (HasFailure()) {
      for (const LogLine& l : log_->Lines()) std::cerr << "  log| " << l.text << "\n";
    }
    env_.clear();
    fs::remove_all(root_);
  }

  // Sets a stand-in variable for the rest of the test (before the children start).
  void SetEnv(const std::string& name, const std::string& value) {
    env_.emplace_back(std::make_unique<ScopedEnv>(name, value));
  }

  tamsel::Options Load(const std::string& example) {
    base::Result<tamsel::Options> options = tamsel::OptionsFromFile(kExamplesDir + "/" + example);
    EXPECT_TRUE(options.ok()) << options.error().Text();
    tamsel::Options o = options.value_or(tamsel::Options{});
    o.Vars["NATS_URL"] = NatsUrl();
    o.Dsn = kDsn;
    o.TargetDir = wd_;
    o.NoDBLock = true;
    o.Logger = log_;
    return o;
  }
  std::string NatsUrl() const { return "nats://127.0.0.1:" + std::to_string(port_); }

  tamsel::Tamsel& Make(tamsel::Options options, const std::string& basename = "basic",
                       const tamsel::TamselTiming& timing = TestTiming()) {
    t_ = tamsel::NewTamsel(basename, std::move(options), timing);
    return *t_;
  }
  tamsel::Tamsel& Make(const std::string& example = "basic.yaml") {
    return Make(Load(example), fs::path(example).stem().string());
  }

  std::vector<Call> Calls() const { return Journal(journal_, wd_); }
  std::vector<Call> Serves() const {
    std::vector<Call> out;
    for (const Call& c : Calls()) {
      if (IsServe(c)) out.push_back(c);
    }
    return out;
  }
  // Waits until the named relay has printed the stand-in's "serving" line `count` times.
  void WaitServing(const std::string& relay, const std::string& program, long count = 1) {
    ASSERT_TRUE(log_->WaitForPrefix(
        "-- " + relay + ":out -- fakebus " + program + ": serving as pid", count))
        << relay;
  }

  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  std::unique_ptr<tamsel::Tamsel> t_;
  std::string root_, wd_, journal_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  int port_ = 0;
};

const std::string kVeskd = "veskd <wd> --config <wd>/veskd.yaml --cert-dir <wd>/certs/veskd ";
const std::string kCtl = "veskctl <wd>/veskctl --config <wd>/veskctl/veskctl.yaml ";
std::string Client(const std::string& name) {
  return "vesk-client <wd>/client-" + name + " --config <wd>/client-" + name + "/vesk-client.yaml ";
}
std::string Gateway(const std::string& name) {
  return "vesk-http <wd>/http-" + name + " --config <wd>/http-" + name + "/vesk-http.yaml ";
}

// The daemon's and the administration tool's set-up, the start of every journal.
const std::vector<std::string> kUpToCtl = {
    kVeskd + "init --debug",
    kVeskd + "key generate",
    kVeskd + "cert generate server-ca",
    kVeskd + "cert generate client-ca",
    kCtl + "key generate",
    kCtl + "register",
    kVeskd + "account accept ctl",
    kCtl + "register",
};

// ---- Init: the command lines, the work directory, the log ----

TEST_F(TamselE2E, InitRunsTheCommandTable) {
  tamsel::Tamsel& t = Make();
  ASSERT_EQ(t.Init().Text(), "");
  EXPECT_EQ(t.WorkDir(), wd_);
  std::shared_ptr<vesk::Client> tester = t.GetClient("tester");
  ASSERT_TRUE(tester);

  std::vector<std::string> expected = kUpToCtl;
  expected.insert(
      expected.end(),
      {
          Client("producer") + "register",
          kCtl + "account accept producer",
          kCtl + "actor accept emitter",
          Client("producer") + "register",
          Client("consumer") + "register",
          kCtl + "account accept consumer",
          kCtl + "actor accept archiver",  // the acceptances of one client compare as a set
          kCtl + "actor accept sink",
          Client("consumer") + "register",
          kCtl + "account set-apikey consumer consumer-secret-key",
          // monitor: register false, nothing to run
          // tester, in process: registered on the stand-in's bus, accepted by its identifier
          kCtl + "account accept " + tester->ID().String(),
          kCtl + "actor accept checker",
          kCtl + "actor accept feeder",
          Gateway("gateway") + "register",
          kCtl + "account accept gateway",
          Gateway("gateway") + "register",
          kCtl + "pipeline save orders 1 <wd>/pipelines/orders.yaml",
          kCtl + "pipeline status orders 1 --active",
      });
  EXPECT_THAT(OneShots(Calls()), ElementsAreArray(expected));
  std::vector<Call> serves = Serves();
  ASSERT_EQ(serves.size(), 1u);
  EXPECT_EQ(serves[0].line, kVeskd + "serve");

  // The progress the log shows, and the key nowhere in it (the stand-in echoes it).
  EXPECT_TRUE(log_->Has("Tamsel working dir created: " + wd_));
  EXPECT_TRUE(log_->Has("veskd started"));
  EXPECT_TRUE(log_->Has("Accepting account consumer"));
  EXPECT_TRUE(log_->Has("Accepting sink"));
  EXPECT_TRUE(log_->Has("Loading actor actors.sink.name options"));
  // The stand-in daemon's answers to the in-process client's two registrations.
  for (const char* status : {"PENDING", "ACCEPTED"}) {
    EXPECT_TRUE(log_->Has(base::Format(
        "-- veskd:out -- fakebus veskd: registration of account \"tester\" answered %s "
        "(identifier %s)",
        status, tester->ID().String())))
        << status;
  }
  EXPECT_TRUE(
      log_->Has("Copied " + kExamplesDir + "/basic.yaml to " + wd_ + "/environment/basic.yaml"));
  EXPECT_TRUE(
      log_->Has("-- veskctl --account set-apikey consumer ********: fakebus veskctl: "
                "account set-apikey consumer ********\nfakebus veskctl: ok\n"));
  for (const std::string& line : log_->Texts()) {
    EXPECT_THAT(line, ::testing::Not(HasSubstr("consumer-secret-key")));
  }
  EXPECT_THAT(log_->Errors(), IsEmpty());

  ASSERT_EQ(t.Close().Text(), "");
  EXPECT_TRUE(ProcessGone(serves[0].pid));
  EXPECT_TRUE(fs::exists(wd_ + "/veskd.yaml")) << "the work directory stays";
}

TEST_F(TamselE2E, InitWritesTheWorkDirectory) {
  tamsel::Tamsel& t = Make();
  ASSERT_EQ(t.Init().Text(), "");
  ASSERT_EQ(t.Close().Text(), "");
  // A file of the work directory with this test's bus URL written as <nats>.
  auto file = [&](const std::string& rel) {
    return ReplaceAll(Slurp(wd_ + "/" + rel), NatsUrl(), "<nats>");
  };

  EXPECT_EQ(file("veskctl/veskctl.yaml"), "account-name: ctl");
  EXPECT_EQ(file("veskd.yaml"),
            "nats:\n"
            "  url: <nats>\n"
            "  max-payload: 1048576\n"
            "http:\n"
            "  listen: \"127.0.0.1:8090\"\n"
            "log-level: debug\n"
            "fakebus:\n"
            "  nats-url: <nats>\n"
            "database:\n"
            "  dsn: " +
                kDsn + "\n");
  EXPECT_EQ(file("client-producer/vesk-client.yaml"),
            "account-name: producer\n"
            "nats-url: <nats>\n"
            "nats-timeout: 5s\n"
            "actors:\n"
            "  emitter:\n"
            "    kind: emitter\n"
            "    roles:\n"
            "      - orders\n"
            "    service:\n"
            "      type: demo.emitter\n");
  // apikey and autostart are the orchestrator's: gone from the file.
  EXPECT_EQ(file("client-consumer/vesk-client.yaml"),
            "account-name: consumer\n"
            "nats-url: <nats>\n"
            "actors:\n"
            "  sink:\n"
            "    name: sink\n"
            "    kind: consumer\n"
            "    service:\n"
            "      type: demo.sink\n"
            "      settings:\n"
            "        autosuccess: 1\n"
            "        topic: orders.incoming\n"
            "  archiver:\n"
            "    kind: consumer\n"
            "    service:\n"
            "      type: demo.archiver\n");
  EXPECT_EQ(file("client-monitor/vesk-client.yaml"),
            "account-name: monitor\n"
            "nats-url: <nats>\n");
  // A gateway keeps autostart; a substituted value is always a string.
  EXPECT_EQ(file("http-gateway/vesk-http.yaml"),
            "account-name: gateway\n"
            "autostart: true\n"
            "nats-url: <nats>\n"
            "listen: \"8080\"\n");
  // Pipelines are saved as they stand: $ORDERS_TOPIC is not substituted.
  EXPECT_EQ(Slurp(wd_ + "/pipelines/orders.yaml"),
            "stages:\n"
            "  - name: receive\n"
            "    actor: sink\n"
            "  - name: archive\n"
            "    actor: archiver\n"
            "    topic: $ORDERS_TOPIC\n");
  EXPECT_EQ(Slurp(wd_ + "/environment/basic.yaml"), Slurp(kExamplesDir + "/basic.yaml"));

  const std::map<std::string, mode_t> modes = {
      {"certs", 0700},
      {"certs/veskd", 0700},
      {"veskd.yaml", 0600},
      {"veskctl", 0700},
      {"veskctl/veskctl.yaml", 0600},
      {"client-producer", 0700},
      {"client-producer/vesk-client.yaml", 0600},
      {"http-gateway", 0700},
      {"http-gateway/vesk-http.yaml", 0600},
      {"pipelines", 0700},
      {"pipelines/orders.yaml", 0600},
  };
  for (const auto& [rel, mode] : modes) {
    EXPECT_EQ(Mode(wd_ + "/" + rel), mode) << rel;
  }
}

TEST_F(TamselE2E, CustomClientCommandAndGraphs) {
  tamsel::Options options = Load("custom.yaml");
  options.Vars["CLIENT_COMMAND"] = "env " + kFakebusDir + "/bin/vesk-client serve";
  tamsel::Tamsel& t = Make(std::move(options), "custom");
  ASSERT_EQ(t.Init().Text(), "");
  EXPECT_TRUE(log_->Has("Warning: 'graphs:' is deprecated, please use 'pipelines:'"));

  // The pipelines: each save followed by its status, if any; their order is not fixed.
  std::vector<std::string> lines = OneShots(Calls());
  std::set<std::string> pipelines;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(" pipeline save ") == std::string::npos) continue;
    std::string block = lines[i];
    if (i + 1 < lines.size() && lines[i + 1].find(" pipeline status ") != std::string::npos) {
      block += " | " + lines[++i];
    }
    pipelines.insert(block);
  }
  EXPECT_THAT(pipelines,
              UnorderedElementsAre(kCtl + "pipeline save my flow <wd>/pipelines/my.yaml | " + kCtl +
                                       "pipeline status my flow --inactive",
                                   kCtl + "pipeline save audit 2 <wd>/pipelines/audit.yaml | " +
                                       kCtl + "pipeline status audit 2 --active",
                                   kCtl + "pipeline save plain 0 <wd>/pipelines/plain.yaml | " +
                                       kCtl + "pipeline status plain 0 --active",
                                   kCtl + "pipeline save draft 0 <wd>/pipelines/draft.yaml",
                                   kCtl + "pipeline save legacy 0 <wd>/pipelines/legacy.yaml"));
  EXPECT_EQ(Slurp(wd_ + "/pipelines/my.yaml"), "retries: $RETRIES\n");

  // The custom command: its own words, then --config, and no "serve" of ours.
  ASSERT_EQ(t.Startup().Text(), "");
  WaitServing("client-scripted", "vesk-client");
  std::vector<Call> serves = Serves();
  ASSERT_EQ(serves.size(), 2u);
  EXPECT_EQ(serves[1].line,
            "vesk-client <wd>/client-scripted serve --config "
            "<wd>/client-scripted/vesk-client.yaml");
  ASSERT_EQ(t.Close().Text(), "");
  EXPECT_TRUE(log_->Has("-- client-scripted:out -- fakebus vesk-client: stopped by SIGINT"));
}

// ---- run time ----

TEST_F(TamselE2E, StartupAndShutdownInReverseOrder) {
  tamsel::Tamsel& t = Make();
  ASSERT_EQ(t.Init().Text(), "");
  ASSERT_EQ(t.Startup().Text(), "");
  // Every autostart program, each once; monitor is not autostart.
  std::vector<std::string> started = t.RunningPrograms();
  EXPECT_THAT(started, UnorderedElementsAre("producer", "consumer", "gateway", "tester"));
  EXPECT_EQ(t.ProgramPid("monitor"), 0);
  WaitServing("client-producer", "vesk-client");
  WaitServing("client-consumer", "vesk-client");
  WaitServing("http-gateway", "vesk-http");
  // The in-process client's consumer announces itself on the stand-in's bus, which says so.
  const std::string daemon_says = "-- veskd:out -- fakebus veskd: actor \"checker\" of \"tester\" ";
  ASSERT_TRUE(log_->WaitForPrefix(daemon_says + "ready"));

  // A second Startup meets the first program's refusal and records nothing twice.
  base::Error again = t.Startup();
  EXPECT_THAT(
      again.Text(),
      ::testing::AnyOf("Client 'consumer' already running", "Client 'producer' already running",
                       "Client 'tester' already running", "VeskHTTP 'gateway' already running"));
  EXPECT_EQ(t.RunningPrograms(), started);

  ASSERT_EQ(t.Shutdown().Text(), "");
  EXPECT_THAT(t.RunningPrograms(), IsEmpty());
  ASSERT_TRUE(log_->WaitForPrefix(daemon_says + "leaving"));
  // The line each program's stop leaves in the log: the stand-in's last words, or for the
  // in-process client the leaving of its consumer.
  auto stop_line = [](const std::string& name) -> std::string {
    if (name == "tester") return "ActorLeaving called";
    if (name == "gateway") return "-- http-gateway:out -- fakebus vesk-http: stopped by SIGINT";
    return "-- client-" + name + ":out -- fakebus vesk-client: stopped by SIGINT";
  };
  std::vector<std::string> stopped;
  for (const std::string& line : log_->Texts()) {
    for (const std::string& name : started) {
      if (line == stop_line(name)) stopped.push_back(name);
    }
  }
  std::vector<std::string> reversed(started.rbegin(), started.rend());
  EXPECT_EQ(stopped, reversed);
  for (const Call& c : Serves()) {
    if (c.line.rfind("veskd", 0) != 0) {
      EXPECT_TRUE(ProcessGone(c.pid)) << c.line;
    }
  }

  // Startup after Shutdown starts them again.
  ASSERT_EQ(t.Startup().Text(), "");
  EXPECT_EQ(t.RunningPrograms().size(), 4u);
  WaitServing("client-producer", "vesk-client", 2);
  WaitServing("client-consumer", "vesk-client", 2);
  WaitServing("http-gateway", "vesk-http", 2);
  ASSERT_EQ(t.Close().Text(), "");
  EXPECT_THAT(log_->Errors(), IsEmpty());
}

TEST_F(TamselE2E, StartClientAndLookups) {
  tamsel::Tamsel& t = Make();
  ASSERT_EQ(t.Init().Text(), "");

  base::Result<std::string> config = t.ClientConfig("monitor");
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(*config, wd_ + "/client-monitor/vesk-client.yaml");
  EXPECT_EQ(t.ClientConfig("gateway").error().Text(), "No such client: gateway");
  EXPECT_EQ(t.ClientConfig("nobody").error().Text(), "No such client: nobody");
  EXPECT_EQ(t.StartClient("nobody").Text(), "No such client: nobody");
  EXPECT_EQ(t.StopClient("nobody").Text(), "No such client: nobody");
  EXPECT_EQ(t.GetClient("monitor"), nullptr);

  EXPECT_EQ(t.StopClient("monitor").Text(), "Client 'monitor' is not running");
  EXPECT_EQ(t.StopClient("gateway").Text(), "HTTP 'gateway' is not running");
  ASSERT_EQ(t.StartClient("monitor").Text(), "");
  ASSERT_EQ(t.StartClient("gateway").Text(), "");
  EXPECT_EQ(t.StartClient("monitor").Text(), "Client 'monitor' already running");
  EXPECT_EQ(t.StartClient("gateway").Text(), "VeskHTTP 'gateway' already running");
  EXPECT_THAT(t.RunningPrograms(), IsEmpty()) << "StartClient records nothing";
  WaitServing("client-monitor", "vesk-client");
  WaitServing("http-gateway", "vesk-http");

  // Stopped and started again by hand.
  const pid_t first = t.ProgramPid("monitor");
  ASSERT_EQ(t.StopClient("monitor").Text(), "");
  EXPECT_TRUE(ProcessGone(first));
  ASSERT_EQ(t.StartClient("monitor").Text(), "");
  const pid_t second = t.ProgramPid("monitor");
  EXPECT_NE(second, first);
  WaitServing("client-monitor", "vesk-client");

  // Close stops what StartClient started, too.
  const pid_t gateway = t.ProgramPid("gateway");
  ASSERT_EQ(t.Close().Text(), "");
  EXPECT_TRUE(ProcessGone(second));
  EXPECT_TRUE(ProcessGone(gateway));
  EXPECT_THAT(log_->Errors(), IsEmpty());
}

// How each program ends when asked to stop, and the error lines on the way.
struct StopCase {
  const char* serve;                // FAKEBUS_SERVE
  const char* program;              // the program table's name, or "veskd" for the daemon
  const char* stop_error;           // what the stop returns
  std::vector<std::string> errors;  // every error line logged, in order
};

class StopEscalation : public TamselE2E, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopEscalation, LogsExactlyTheStepsTaken) {
  const StopCase& c = GetParam();
  if (*c.serve != '\0') SetEnv("FAKEBUS_SERVE", c.serve);
  tamsel::Tamsel& t = Make(Load("basic.yaml"), "basic", WaitingOut(c.serve));
  ASSERT_EQ(t.Init().Text(), "");
  const std::string program = c.program;
  base::Error stopped;
  if (program == "veskd") {
    WaitServing("veskd", "veskd");
    stopped = t.StopVeskd();
  } else {
    ASSERT_EQ(t.StartClient(program).Text(), "");
    if (program == "gateway") {
      WaitServing("http-gateway", "vesk-http");
    } else {
      WaitServing("client-" + program, "vesk-client");
    }
    stopped = t.StopClient(program);
  }
  EXPECT_EQ(stopped.Text(), c.stop_error);
  EXPECT_THAT(log_->Errors(), ElementsAreArray(c.errors));

  // Nothing more once the stop has returned, also when Close meets the daemon again.
  ASSERT_EQ(t.Close().Text(), "");
  EXPECT_THAT(log_->Errors(), ElementsAreArray(c.errors));
}

INSTANTIATE_TEST_SUITE_P(
    Programs, StopEscalation,
    ::testing::Values(StopCase{"", "producer", "", {}},
                      StopCase{"vesk-client=fail-on-int", "producer", "exit status 1", {}},
                      StopCase{"vesk-client=ignore-int",
                               "producer",
                               "signal: quit",
                               {"Client 'producer' still running. Attempting a SIGQUIT"}},
                      StopCase{"vesk-client=ignore-int-quit",
                               "producer",
                               "signal: killed",
                               {"Client 'producer' still running. Attempting a SIGQUIT",
                                "Client 'producer' still running. Killing it"}},
                      StopCase{"vesk-http=ignore-int-quit",
                               "gateway",
                               "signal: killed",
                               {"HTTP 'gateway' still running. Attempting a SIGQUIT",
                                "HTTP 'gateway' still running. Killing it"}},
                      StopCase{"", "veskd", "", {}},
                      StopCase{"veskd=fail-on-int", "veskd", "exit status 1", {}},
                      StopCase{"veskd=ignore-int",
                               "veskd",
                               "signal: quit",
                               {"Veskd still running (deadlocked ?). Attempting a SIGQUIT"}},
                      StopCase{"veskd=ignore-int-quit",
                               "veskd",
                               "signal: killed",
                               {"Veskd still running (deadlocked ?). Attempting a SIGQUIT",
                                "Veskd still running. Killing it"}}));

TEST_F(TamselE2E, AChildThatDiedIsNoticed) {
  SetEnv("FAKEBUS_FAIL", "vesk-client serve");
  tamsel::Tamsel& t = Make();
  ASSERT_EQ(t.Init().Text(), "");

  ASSERT_EQ(t.StartClient("monitor").Text(), "");
  ASSERT_TRUE(WaitEnded(t.ProgramPid("monitor")));
  // Start goes ahead instead of answering "already running".
  ASSERT_EQ(t.StartClient("monitor").Text(), "");
  EXPECT_TRUE(log_->Has("Client 'monitor' ended on its own: exit status 1"));
  ASSERT_TRUE(WaitEnded(t.ProgramPid("monitor")));
  // Stop reaps it and reports its end without any escalation.
  EXPECT_EQ(t.StopClient("monitor").Text(), "exit status 1");
  EXPECT_THAT(log_->Errors(), IsEmpty());
  ASSERT_EQ(t.Close().Text(), "");
}

TEST_F(TamselE2E, EscalationOfAProgramWithoutAName) {
  SetEnv("FAKEBUS_SERVE", "vesk-http=ignore-int-quit");
  tamsel::Options options = Load("basic.yaml");
  ASSERT_FALSE(tamsel::mapSliceSet(options.HTTP[0], "account-name", ""));
  tamsel::Tamsel& t = Make(std::move(options), "basic", WaitingOut("vesk-http=ignore-int-quit"));
  ASSERT_EQ(t.Init().Text(), "");
  ASSERT_EQ(t.StartClient("").Text(), "");
  WaitServing("http-", "vesk-http");
  EXPECT_EQ(t.StopClient("").Text(), "signal: killed");
  EXPECT_THAT(log_->Errors(), ElementsAre("HTTP '' still running. Attempting a SIGQUIT",
                                          "HTTP '' still running. Killing it"));
  ASSERT_EQ(t.Close().Text(), "");
}

TEST_F(TamselE2E, ASecondStartupRecordsARestartedProgramOnce) {
  SetEnv("FAKEBUS_FAIL", "vesk-client serve");  // every external client dies at once
  tamsel::Tamsel& t = Make();
  ASSERT_EQ(t.Init().Text(), "");
  ASSERT_EQ(t.Startup().Text(), "");
  for (const char* client : {"consumer", "producer"}) {
    ASSERT_TRUE(WaitEnded(t.ProgramPid(client))) << client;
  }
  // The dead clients start again; the gateway still runs and refuses.
  EXPECT_EQ(t.Startup().Text(), "VeskHTTP 'gateway' already running");
  std::vector<std::string> running = t.RunningPrograms();
  EXPECT_THAT(running, UnorderedElementsAre("consumer", "gateway", "producer", "tester"));
  ASSERT_EQ(t.Close().Text(), "");
}

// ---- Init failures: everything started is closed, the work directory stays ----

struct FailureCase {
  const char* fail;    // FAKEBUS_FAIL
  const char* error;   // Init's error; <wd> stands for the work directory
  const char* logged;  // the error line of the failing command
  bool daemon_started;
};

class InitFailure : public TamselE2E, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InitFailure, ClosesWhatItStarted) {
  const FailureCase& c = GetParam();
  SetEnv("FAKEBUS_FAIL", c.fail);
  tamsel::Tamsel& t = Make();
  auto with_wd = [&](const std::string& text) { return ReplaceAll(text, "<wd>", wd_); };

  EXPECT_EQ(t.Init().Text(), with_wd(c.error));
  EXPECT_THAT(log_->Errors(), ElementsAre(with_wd(c.logged)));
  std::vector<Call> serves = Serves();
  ASSERT_EQ(serves.size(), c.daemon_started ? 1u : 0u);
  // Reaped while the orchestrator still exists: Close stopped them.
  for (const Call& call : Calls()) EXPECT_TRUE(ProcessGone(call.pid)) << call.line;
  EXPECT_TRUE(fs::exists(wd_ + "/veskd.yaml"));
  EXPECT_EQ(t.Close().Text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, InitFailure,
    ::testing::Values(
        FailureCase{"veskd init", "Could not run 'init --debug': exit status 1",
                    "-- veskd 'init --debug': fakebus veskd: failing as FAKEBUS_FAIL says "
                    "('veskd init')\n",
                    false},
        FailureCase{"veskd account accept ctl",
                    ": Could not run 'account accept ctl': exit status 1",
                    "-- veskd 'account accept ctl': fakebus veskd: failing as FAKEBUS_FAIL says "
                    "('veskd account accept ctl')\n",
                    true},
        FailureCase{"vesk-client register", "Could not run vesk-client : exit status 1",
                    "vesk-client: fakebus vesk-client: failing as FAKEBUS_FAIL says "
                    "('vesk-client register')\n",
                    true},
        FailureCase{"veskctl account set-apikey",
                    "Could not run 'account set-apikey consumer ********': exit status 1",
                    "-- veskctl --'account set-apikey consumer ********': fakebus veskctl: "
                    "failing as FAKEBUS_FAIL says ('veskctl account set-apikey')\n",
                    true},
        FailureCase{"veskctl pipeline save",
                    "Could not run 'pipeline save orders 1 <wd>/pipelines/orders.yaml': "
                    "exit status 1",
                    "-- veskctl --'pipeline save orders 1 <wd>/pipelines/orders.yaml': fakebus "
                    "veskctl: failing as FAKEBUS_FAIL says ('veskctl pipeline save')\n",
                    true}));

TEST_F(TamselE2E, FailingCtlAcceptanceSkipsTheSecondRegister) {
  SetEnv("FAKEBUS_FAIL", "veskd account accept ctl");
  tamsel::Tamsel& t = Make();
  ASSERT_FALSE(t.Init().ok());
  std::vector<std::string> lines = OneShots(Calls());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kCtl + "register"), 1);
}

TEST_F(TamselE2E, SecondInitOnTheSameTargetFailsAtVeskctl) {
  ASSERT_EQ(Make().Init().Text(), "");
  ASSERT_EQ(t_->Close().Text(), "");
  const size_t calls = Calls().size();

  tamsel::Tamsel& second = Make();
  EXPECT_EQ(second.Init().Text(), "mkdir " + wd_ + "/veskctl: file exists");
  EXPECT_EQ(Calls().size(), calls) << "nothing ran";
}

TEST_F(TamselE2E, NamesThatWouldLeaveTheWorkDirectoryAreRefused) {
  tamsel::Options options = Load("basic.yaml");
  ASSERT_FALSE(tamsel::mapSliceSet(options.Clients[0], "account-name", "../escape"));
  tamsel::Tamsel& t = Make(std::move(options));
  EXPECT_EQ(t.Init().Text(), "Client account-name '../escape' may not hold '/' or be '.' or '..'");
  EXPECT_FALSE(fs::exists(root_ + "/escape"));
  EXPECT_FALSE(fs::exists(root_ + "/client-"));
  for (const Call& call : Calls()) EXPECT_TRUE(ProcessGone(call.pid)) << call.line;
}

// ---- in-process clients on the stand-in's bus ----
// The veskd stand-in serves a real nats-server with TLS and the stand-in daemon (its
// `fakebus: nats-port` key), so an in-process client registers, is accepted through the veskctl
// stand-in and serves the test actors; the test plays the daemon's call of the consumer.

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits until `done` holds; false when kPatience passed first.
template <class F>
bool Eventually(F done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The subjects of every message published under a subject on the environment's bus.
class BusWatch {
 public:
  base::Error Start(const std::shared_ptr<natsio::Connection>& conn, std::string_view subject) {
    base::Result<natsio::Subscription> sub = conn->Subscribe(subject, [this](natsio::Message m) {
      std::lock_guard<std::mutex> lock(mu_);
      subjects_.push_back(m.subject);
    });
    if (!sub.ok()) return sub.error();
    sub_.emplace(std::move(*sub));
    return conn->Flush();
  }
  long Count(const std::string& subject) const {
    std::lock_guard<std::mutex> lock(mu_);
    return std::count(subjects_.begin(), subjects_.end(), subject);
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> subjects_;
  std::optional<natsio::Subscription> sub_;
};

class InProcessE2E : public TamselE2E {
 protected:
  // An environment whose one client "inproc" runs in this process, hosting a consumer "sink"
  // (with `sink_settings` under its settings) and an emitter "source"; `entry` adds lines to
  // the client's entry.
  tamsel::Tamsel& MakeInProcess(const std::string& sink_settings, const std::string& entry = "") {
    const std::string path = root_ + "/inproc.yaml";
    std::ofstream(path) << "vars:\n"
                        << "  NATS_PORT: \"" << port_ << "\"\n"
                        << "  NATS_URL: nats://127.0.0.1:" << port_ << "\n"
                        << "veskd:\n"
                        << "  fakebus:\n"
                        << "    nats-port: $NATS_PORT\n"
                        << "clients:\n"
                        << "  - account-name: inproc\n"
                        << "    inprocess: true\n"
                        << "    nats-url: $NATS_URL\n"
                        << "    nats-timeout: 5s\n"
                        << entry << "    actors:\n"
                        << "      sink:\n"
                        << "        kind: consumer\n"
                        << "        service:\n"
                        << "          type: tamsel.consumer\n"
                        << (sink_settings.empty() ? "" : "          settings:\n" + sink_settings)
                        << "      source:\n"
                        << "        kind: emitter\n"
                        << "        service:\n"
                        << "          type: tamsel.emitter\n";
    base::Result<tamsel::Options> options = tamsel::OptionsFromFile(path);
    EXPECT_TRUE(options.ok()) << options.error().Text();
    tamsel::Options o = options.value_or(tamsel::Options{});
    o.Dsn = kDsn;
    o.TargetDir = wd_;
    o.NoDBLock = true;
    o.Logger = log_;
    return Make(std::move(o), "inproc");
  }

  // A connection of the test to the environment's bus, trusting the stand-in's server CA.
  std::shared_ptr<natsio::Connection> BusConnection() const {
    natsio::Options o;
    o.url = NatsUrl();
    o.secure = true;
    o.ca_file = wd_ + "/certs/veskd/server-ca.crt";
    o.expected_hostname = "127.0.0.1";
    o.connect_timeout = std::chrono::seconds(10);
    base::Result<std::shared_ptr<natsio::Connection>> conn = natsio::Connection::Connect(o);
    EXPECT_TRUE(conn.ok()) << conn.error().Text();
    return conn.ok() ? *conn : nullptr;
  }

  // The nats-server's pid, as the veskd stand-in announced it.
  pid_t NatsServerPid() const {
    static const std::regex kAnswering(R"(answering on \S+ \(nats-server pid (\d+)\))");
    for (const std::string& line : log_->Texts()) {
      std::smatch m;
      if (std::regex_search(line, m, kAnswering)) return static_cast<pid_t>(std::stol(m[1]));
    }
    return 0;
  }
};

// Init registers the client (its account accepted by identifier, each actor of the reply by
// name); Startup serves the consumer, whose Process keeps the envelope and ends with success
// (autosuccess 1) or stays open (absent); Shutdown announces the leaving; Close leaves no
// process and none of the client's threads.
class InProcessServing : public InProcessE2E, public ::testing::WithParamInterface<bool> {};

TEST_P(InProcessServing, RegistersServesAndLeavesNothingBehind) {
  const bool autosuccess = GetParam();
  tamsel::Tamsel& t = MakeInProcess(autosuccess ? "            autosuccess: 1\n" : "");
  ASSERT_EQ(t.Init().Text(), "");

  std::shared_ptr<vesk::Client> client = t.GetClient("inproc");
  ASSERT_TRUE(client);
  std::vector<std::string> expected = kUpToCtl;
  expected.push_back(kCtl + "account accept " + client->ID().String());
  expected.push_back(kCtl + "actor accept sink");
  expected.push_back(kCtl + "actor accept source");
  EXPECT_THAT(OneShots(Calls()), ElementsAreArray(expected));
  ASSERT_TRUE(client->Session());
  EXPECT_TRUE(client->Session()->authenticated) << "connected with its certificate";

  // This process's threads without a connection of the client (Startup closes the set-up
  // connection anyway): the library's own and the veskd relays.
  client->Close();
  const size_t threads_before = ThreadCount();

  std::shared_ptr<natsio::Connection> bus = BusConnection();
  ASSERT_TRUE(bus);
  BusWatch watch;
  ASSERT_EQ(watch.Start(bus, "vesk.default.sentinel.>").Text(), "");
  ASSERT_EQ(t.Startup().Text(), "");
  std::shared_ptr<vesk::Actor> sink = client->GetActorByName("sink");
  ASSERT_TRUE(sink);
  ASSERT_TRUE(Eventually(
      [&] { return watch.Count("vesk.default.sentinel.actorready." + sink->ID.String()) == 1; }));
  ASSERT_TRUE(t.Emitter()->Actor());
  EXPECT_EQ(t.Emitter()->Actor()->Name, "source");

  // The daemon's call of the consumer, with a first fragment that completes the envelope.
  const vesk::api::Envelope whole = testutils::WholeEnvelope(50, {"o-1", "o-2"});
  vesk::api::Client caller(std::make_shared<vesk::api::NatsConn>(bus));
  caller.SetTimeout(std::chrono::seconds(10));
  std::vector<vesk::api::ActorProcessingState_Status> states;
  base::Error err = caller.NewActorAgent(sink->ID.String())
                        .Process({}, testutils::ProcessRequest("default", whole),
                                 [&](const base::CancelToken&, vesk::api::ActorProcessingState s) {
                                   states.push_back(s.Status);
                                 });
  EXPECT_EQ(err.Text(), "");
  EXPECT_EQ(states.size(), autosuccess ? 1u : 0u) << "SUCCESS then EOS(1), or EOS alone";
  if (autosuccess && !states.empty()) {
    EXPECT_EQ(states[0], vesk::api::ActorProcessingState_Status::SUCCESS);
  }
  EXPECT_EQ(t.Consumer()->Envelopes(), std::vector<vesk::api::Envelope>{whole});

  ASSERT_EQ(t.Shutdown().Text(), "");
  ASSERT_TRUE(Eventually(
      [&] { return watch.Count("vesk.default.sentinel.actorleaving." + sink->ID.String()) == 1; }));
  EXPECT_EQ(watch.Count("vesk.default.sentinel.actorready." + t.Emitter()->Actor()->ID.String()), 0)
      << "the emitter subscribes to nothing";

  const pid_t nats_server = NatsServerPid();
  ASSERT_NE(nats_server, 0);
  ASSERT_EQ(t.Close().Text(), "");
  EXPECT_TRUE(WaitEnded(nats_server)) << "the stand-in's nats-server";
  EXPECT_FALSE(client->Running());
  EXPECT_EQ(client->Session(), nullptr);
  bus.reset();
  // The client's supervisor, worker, serving and connection threads are joined.
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads_before; }))
      << ThreadCount() << " threads, " << threads_before << " before Startup";
  EXPECT_THAT(log_->Errors(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Autosuccess, InProcessServing, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "One" : "Absent");
                         });

// The refusal of an in-process client accepted before its first registration (Init fails and
// closes everything), and a client without registration; neither runs anything through veskctl
// for the client, and both have made the client's key and request.
struct InProcessSetupCase {
  std::string what;
  std::string entry;     // more lines of the client's entry
  bool accepted_before;  // the account is accepted before the daemon first sees it
  std::string error;
};

class InProcessSetup : public InProcessE2E,
                       public ::testing::WithParamInterface<InProcessSetupCase> {};

TEST_P(InProcessSetup, RunsNothingForTheClient) {
  const InProcessSetupCase& c = GetParam();
  tamsel::Tamsel& t = MakeInProcess("", c.entry);
  if (c.accepted_before) {
    fs::create_directories(wd_);
    std::ofstream(wd_ + "/fakebus-state") << "fakebus-state 1\naccount inproc\n";
  }
  EXPECT_EQ(t.Init().Text(), c.error);
  EXPECT_THAT(OneShots(Calls()), ElementsAreArray(kUpToCtl));
  std::shared_ptr<vesk::Client> client = t.GetClient("inproc");
  ASSERT_TRUE(client) << "made before the registration";
  EXPECT_TRUE(client->GetOptions().TLS.PrivKey);
  EXPECT_FALSE(client->GetOptions().TLS.CSR.empty());
  ASSERT_EQ(t.Close().Text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InProcessSetup,
    ::testing::Values(
        InProcessSetupCase{"AcceptedBefore", "", true,
                           "Invalid return from Register: ACCEPTED (should be 'pending')"},
        InProcessSetupCase{"NoRegistration", "    register: false\n", false, ""}),
    [](const ::testing::TestParamInfo<InProcessSetupCase>& p) { return p.param.what; });

}  // namespace
