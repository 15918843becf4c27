#include "fakebus/stand_in.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "base/files.h"
#include "base/format.h"
#include "config/yaml_reader.h"
#include "fakebus/bus.h"
#include "fakebus/bus_certs.h"
#include "fakebus/commands.h"
#include "fakebus/injection.h"
#include "fakebus/journal.h"
#include "fakebus/output.h"
#include "fakebus/serve.h"
#include "fakebus/state.h"

namespace fakebus {
namespace {

namespace fs = std::filesystem;

// Does nothing and succeeds when FAKEBUS_JOURNAL is unset or empty. The working directory goes
// into the line because the arguments may hold paths relative to it.
base::Error Journal(std::string_view program, std::span<const std::string> args) {
  const char* path = std::getenv("FAKEBUS_JOURNAL");
  if (path == nullptr || *path == '\0') return {};
  std::error_code ec;
  // The error_code form reports a directory that has been removed as an ordinary failure instead
  // of throwing.
  fs::path cwd = fs::current_path(ec);
  if (ec) return base::Error::New("cannot read the working directory: " + ec.message());
  return AppendToJournal(path, JournalLine(::getpid(), program, cwd.string(), args));
}

// Writes the file a key or certificate command makes. The stand-ins need no real keys: the
// file only shows that the command ran, and where.
base::Result<std::string> CreatePlaceholder(const Invocation& invocation) {
  // A program with a certificate directory writes there; any other writes beside its --config
  // file.
  std::string dir = invocation.program->has_cert_dir
                        ? invocation.cert_dir
                        : fs::path(invocation.config).parent_path().string();
  // A bare `--config conf.yaml` has an empty parent path. Without the dot, the path built below
  // would start with "/" and name a file in the root directory.
  if (dir.empty()) dir = ".";
  std::string path = dir + "/" + std::string(invocation.command->file_name);
  // Running the command again replaces the earlier file. Mode 0600 applies only when the file is
  // created; an existing one keeps its mode.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error::New(base::Format("%s: %s", path, std::strerror(errno)));
  std::string content = base::Format("fakebus %s placeholder, not a real key or certificate\n",
                                     invocation.program->name);
  bool complete =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  // Saved before close, which may set errno itself.
  int write_errno = errno;
  ::close(fd);
  if (!complete) return base::Error::New(base::Format("%s: %s", path, std::strerror(write_errno)));
  return path;
}

// The work directory: veskd's is its --config's directory; veskctl's is its --config's
// grandparent (<wd>/veskctl/veskctl.yaml), which must hold veskd.yaml.
base::Result<std::string> WorkDir(const Invocation& invocation) {
  std::error_code ec;
  // Made absolute and normalized first, because parent_path only cuts text: a relative name or a
  // ".." would make it climb to the wrong place. Run in /wd/veskctl, `veskctl.yaml` becomes
  // /wd/veskctl/veskctl.yaml, whose parent is /wd/veskctl and whose grandparent is /wd.
  fs::path config = fs::absolute(invocation.config, ec).lexically_normal();
  if (ec) return base::Error::New(invocation.config + ": " + ec.message());
  fs::path dir = config.parent_path();
  if (invocation.program->has_cert_dir) return dir.string();
  dir = dir.parent_path();
  // An error while looking counts as "not there", since is_regular_file then returns false.
  if (!fs::is_regular_file(dir / "veskd.yaml", ec)) {
    return base::Error::New(base::Format("no work directory: %s has no veskd.yaml", dir.string()));
  }
  return dir.string();
}

// Adds the <account> or <actor> word to the shared state; what to say on standard error.
base::Result<std::string> Accept(const Invocation& invocation, bool account) {
  const std::string& word = invocation.values.at(account ? "account" : "actor");
  // Checked before the work directory is looked up or the state file opened, so a refused name
  // neither creates nor changes anything.
  if (base::Error err = CheckStateName(word)) return err;
  base::Result<std::string> wd = WorkDir(invocation);
  if (!wd.ok()) return wd.error();
  const std::string path = *wd + "/" + std::string(kStateFileName);
  // Only accounts are normalized, so that an identifier typed in upper case matches the stored
  // one. Actor names are kept byte for byte.
  const std::string key = account ? AccountKey(word) : word;
  // The sets make this repeatable: accepting a name twice succeeds and leaves a single entry.
  base::Error err = UpdateState(
      path, [&](SharedState& state) { (account ? state.accounts : state.actors).insert(key); });
  if (err) return err;
  return "accepted in " + path;
}

// Returns the text for standard error, with a blank before each path: two files give "wrote
// <first> <second>".
base::Result<std::string> WriteCa(const Invocation& invocation, bool server) {
  base::Result<std::vector<std::string>> paths =
      server ? GenerateServerCa(invocation.cert_dir) : GenerateClientCa(invocation.cert_dir);
  if (!paths.ok()) return paths.error();
  std::string said = "wrote";
  for (const std::string& p : *paths) said += " " + p;
  return said;
}

// What serve runs besides waiting: for veskd with the stand-in's key, the bus. The CA files
// are loaded here, so that serve refuses to start without them.
base::Result<BusStarter> BusFor(const Invocation& invocation) {
  // An empty starter is a success, not an error: Serve then waits without a bus. An error makes
  // RunStandIn end before Serve is called.
  if (!invocation.program->has_cert_dir) return BusStarter();
  base::Result<std::string> text = base::ReadFile(invocation.config);
  if (!text.ok()) return text.error();
  base::Result<config::YamlValue> document = config::ParseYaml(*text, invocation.config);
  if (!document.ok()) return document.error();
  base::Result<std::optional<int>> port = ReadBusPort(*document);
  if (!port.ok()) return port.error();
  // Without a port in the configuration there is no bus, so the certificates are not looked for
  // and serve works without them.
  if (!*port) return BusStarter();
  base::Result<BusCerts> certs = LoadBusCerts(invocation.cert_dir);
  if (!certs.ok()) {
    return base::Error::New("serve needs the certificates of cert generate: " +
                            certs.error().Text());
  }
  base::Result<std::string> wd = WorkDir(invocation);
  if (!wd.ok()) return wd.error();
  BusSetup setup{.port = **port, .work_dir = *wd, .certs = std::move(*certs)};
  // The starter owns the setup, since it runs after this function has returned: Serve calls it
  // once the signal mask is in place. std::function needs a copyable callable, so BusSetup has to
  // stay copyable.
  return BusStarter([setup = std::move(setup)] { return Bus::Start(setup); });
}

}  // namespace

int RunStandIn(std::string_view name, int argc, char** argv) {
  const Program* program = FindProgram(name);
  // The name comes from the program's own code, not from its user, so an unknown one is a
  // programming error and not an exit status.
  if (program == nullptr) throw std::logic_error("fakebus: no stand-in named " + std::string(name));
  auto fail = [&](int status, std::string_view reason) {
    Print(STDERR_FILENO, base::Format("fakebus %s: %s\n", name, reason));
    return status;
  };

  const std::vector<std::string> args(argv + 1, argv + argc);
  // Written before the command line is parsed, so calls that are refused later still appear in the
  // journal.
  if (base::Error err = Journal(name, args)) return fail(kExitFailure, err.Text());
  // Read ahead of the command line: an injection variable that cannot be read fails the call with
  // status 1 even if the command line is wrong too, which alone would give 64.
  base::Result<Injections> injections = Injections::FromEnvironment();
  if (!injections.ok()) return fail(kExitFailure, injections.error().Text());
  base::Result<Invocation> invocation = ParseCommandLine(*program, args);
  if (!invocation.ok()) {
    return fail(kExitUsage,
                base::Format("%s; the commands are:\n%s", invocation.error(), Usage(*program)));
  }
  if (base::Error err = CheckFiles(*invocation)) return fail(kExitFailure, err.Text());
  // Comes after the file check, so an injected failure does not hide a missing file. It also comes
  // before the hang: a command named in both variables fails at once.
  if (std::string entry = injections->FailureFor(name, invocation->words); !entry.empty()) {
    return fail(kExitFailure, base::Format("failing as FAKEBUS_FAIL says ('%s')", entry));
  }
  if (std::string entry = injections->HangFor(name, invocation->words); !entry.empty()) {
    Print(STDERR_FILENO,
          base::Format("fakebus %s: hanging as FAKEBUS_HANG says ('%s')\n", name, entry));
    for (;;) ::pause();  // until a signal ends it
  }

  const Command& command = *invocation->command;
  if (command.action == Action::kServe) {
    // Everything that can be refused early is checked here, while standard output is still empty
    // and the signal handling unchanged.
    base::Result<BusStarter> bus = BusFor(*invocation);
    if (!bus.ok()) return fail(kExitFailure, bus.error().Text());
    return Serve(name, injections->ServeModeFor(name), *bus);
  }
  // Stays "ok" for commands that have no effect of their own, which take the default branch below.
  base::Result<std::string> done = std::string("ok");
  switch (command.action) {
    case Action::kCreateFile: {
      base::Result<std::string> path = CreatePlaceholder(*invocation);
      done = path.ok() ? base::Result<std::string>("wrote " + *path) : path;
      break;
    }
    case Action::kServerCa:
    case Action::kClientCa:
      done = WriteCa(*invocation, command.action == Action::kServerCa);
      break;
    case Action::kAcceptAccount:
    case Action::kAcceptActor:
      done = Accept(*invocation, command.action == Action::kAcceptAccount);
      break;
    default:
      break;
  }
  if (!done.ok()) return fail(kExitFailure, done.error().Text());
  // Printed only after the action has succeeded, so a caller that sees this line can rely on the
  // file or state entry being written. For an accepted account the second line reads "accepted in
  // <path>".
  Print(STDOUT_FILENO, base::Format("fakebus %s: %s\n", name, JoinWords(invocation->words)));
  Print(STDERR_FILENO, base::Format("fakebus %s: %s\n", name, *done));
  return kExitOk;
}

}  // namespace fakebus
