#include "fakebus/bus.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "base/process.h"
#include "fakebus/daemon/daemon.h"
#include "fakebus/output.h"
#include "fakebus/state.h"

namespace fakebus {
namespace {

using namespace std::chrono_literals;

base::Error KeyError(std::string_view what) {
  return base::Error::New(base::Format("fakebus key of the configuration: %s", what));
}

base::Result<int> PortFromText(std::string_view text) {
  int port = 0;
  if (text.empty() || text.size() > 5) return KeyError(base::Format("bad port %q", text));
  for (char c : text) {
    if (c < '0' || c > '9') return KeyError(base::Format("bad port %q", text));
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return KeyError(base::Format("port %q out of range", text));
  return port;
}

// nats://127.0.0.1:<port> or nats://localhost:<port>, nothing else.
base::Result<int> PortFromUrl(std::string_view url) {
  for (std::string_view prefix : {"nats://127.0.0.1:", "nats://localhost:"}) {
    if (url.starts_with(prefix)) return PortFromText(url.substr(prefix.size()));
  }
  return KeyError(
      base::Format("nats-url %q is not nats://127.0.0.1:<port> or "
                   "nats://localhost:<port>",
                   url));
}

std::string NatsServerBinary() {
  if (auto found = base::LookPath("nats-server"); found.ok()) return *found;
  return "/usr/sbin/nats-server";
}

// Waits at most `limit` for the child to end; true when it was reaped.
bool Reap(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
}

// Forks and execs nats-server. The child is in a process group of its own, has the default
// signal handling and an empty mask, and gets SIGKILL when this process's thread ends.
base::Result<pid_t> SpawnNatsServer(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return base::Error::New("fork: " + base::ErrnoText(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace

base::Result<std::optional<int>> ReadBusPort(const config::YamlValue& document) {
  const config::YamlMap* top = document.AsMap();
  if (top == nullptr) return std::optional<int>();
  const config::YamlValue* key = nullptr;
  for (const config::YamlEntry& e : *top) {
    if (const std::string* name = e.key.AsString(); name != nullptr && *name == "fakebus") {
      key = &e.value;
    }
  }
  if (key == nullptr) return std::optional<int>();
  const config::YamlMap* map = key->AsMap();
  if (map == nullptr) return KeyError("not a mapping");
  std::optional<int> port;
  for (const config::YamlEntry& e : *map) {
    const std::string* name = e.key.AsString();
    if (name == nullptr || (*name != "nats-port" && *name != "nats-url")) {
      return KeyError(base::Format("unknown entry %q (nats-port or nats-url)", e.key.text()));
    }
    if (port) return KeyError("give one of nats-port and nats-url");
    base::Result<int> p = KeyError("a value must be a number or a string");
    if (const std::string* text = e.value.AsString()) {
      p = *name == "nats-url" ? PortFromUrl(*text) : PortFromText(*text);
    } else if (e.value.AsInt() != nullptr && *name == "nats-port") {
      p = PortFromText(e.value.text().empty() ? std::to_string(*e.value.AsInt())
                                              : std::string(e.value.text()));
    }
    if (!p.ok()) return p.error();
    port = *p;
  }
  if (!port) return KeyError("needs nats-port or nats-url");
  return port;
}

base::Result<std::unique_ptr<Bus>> Bus::Start(BusSetup setup) {
  std::unique_ptr<Bus> bus(new Bus());
  bus->url_ = base::Format("nats://127.0.0.1:%d", setup.port);
  const std::string log = setup.work_dir + "/fakebus-nats-server.log";
  base::Result<pid_t> pid =
      SpawnNatsServer({NatsServerBinary(), "-c", setup.certs.nats_conf, "-a", "127.0.0.1", "-p",
                       std::to_string(setup.port), "-l", log});
  if (!pid.ok()) return pid.error();
  bus->pid_ = *pid;

  natsio::Options options;
  options.url = bus->url_;
  options.name = "fakebus veskd";
  options.secure = true;
  options.ca_pem = setup.certs.server_ca->cert_pem();
  options.expected_hostname = "localhost";
  options.connect_timeout = 2s;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    base::Result<std::shared_ptr<natsio::Connection>> conn = natsio::Connection::Connect(options);
    if (conn.ok()) {
      bus->conn_ = std::move(*conn);
      break;
    }
    int status = 0;
    if (::waitpid(bus->pid_, &status, WNOHANG) == bus->pid_) {
      bus->pid_ = -1;
      base::Result<std::string> text = base::ReadFile(log);
      return base::Error::New(base::Format("nats-server ended at start (status %d): %s", status,
                                           text.ok() ? *text : text.error().Text()));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return base::Error::New(
          base::Format("nats-server on port %d took no connection within "
                       "10 s: %s",
                       setup.port, conn.error()));
    }
    std::this_thread::sleep_for(5ms);
  }

  const std::string state_path = setup.work_dir + "/" + std::string(kStateFileName);
  DaemonOptions daemon_options;
  daemon_options.ca = setup.certs.client_ca;
  daemon_options.server_ca = setup.certs.server_ca;
  daemon_options.accepts = [state_path](const vesk::api::Account& account) {
    base::Result<SharedState> state = ReadState(state_path);
    if (!state.ok()) {
      // Nobody else to tell: standard error is relayed to the orchestrator's log.
      Print(STDERR_FILENO, base::Format("fakebus veskd: %s\n", state.error()));
      return false;
    }
    return state->accounts.contains(account.Name) || state->accounts.contains(account.ID.String());
  };
  // Standard output is relayed to the orchestrator's log: one line per registration answer and
  // per actor ready or leaving shows the environment at work.
  daemon_options.notice = [](std::string_view text) {
    Print(STDOUT_FILENO, base::Format("fakebus veskd: %s\n", text));
  };
  base::Result<std::unique_ptr<Daemon>> daemon = Daemon::Start(bus->conn_, daemon_options);
  if (!daemon.ok()) return daemon.error();
  bus->daemon_ = std::move(*daemon);
  return bus;
}

Bus::~Bus() {
  if (daemon_) daemon_->Stop();
  daemon_.reset();
  if (conn_) conn_->Close();
  conn_.reset();
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!Reap(pid_, 1000ms)) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

}  // namespace fakebus
