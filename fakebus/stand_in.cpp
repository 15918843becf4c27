#include "fakebus/stand_in.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "base/format.h"
#include "fakebus/commands.h"
#include "fakebus/injection.h"
#include "fakebus/journal.h"
#include "fakebus/output.h"
#include "fakebus/serve.h"

namespace fakebus {
namespace {

namespace fs = std::filesystem;

base::Error Journal(std::string_view program, std::span<const std::string> args) {
  const char* path = std::getenv("FAKEBUS_JOURNAL");
  if (path == nullptr || *path == '\0') return {};
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return base::Error::New("cannot read the working directory: " + ec.message());
  return AppendToJournal(path, JournalLine(::getpid(), program, cwd.string(), args));
}

// Writes the file a key or certificate command makes. The stand-ins need no real keys: the
// file only shows that the command ran, and where.
base::Result<std::string> CreatePlaceholder(const Invocation& invocation) {
  std::string dir = invocation.program->has_cert_dir
                        ? invocation.cert_dir
                        : fs::path(invocation.config).parent_path().string();
  if (dir.empty()) dir = ".";
  std::string path = dir + "/" + std::string(invocation.command->file_name);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error::New(base::Format("%s: %s", path, std::strerror(errno)));
  std::string content = base::Format("fakebus %s placeholder, not a real key or certificate\n",
                                     invocation.program->name);
  bool complete =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  int write_errno = errno;
  ::close(fd);
  if (!complete) return base::Error::New(base::Format("%s: %s", path, std::strerror(write_errno)));
  return path;
}

}  // namespace

int RunStandIn(std::string_view name, int argc, char** argv) {
  const Program* program = FindProgram(name);
  if (program == nullptr) throw std::logic_error("fakebus: no stand-in named " + std::string(name));
  auto fail = [&](int status, std::string_view reason) {
    Print(STDERR_FILENO, base::Format("fakebus %s: %s\n", name, reason));
    return status;
  };

  const std::vector<std::string> args(argv + 1, argv + argc);
  if (base::Error err = Journal(name, args)) return fail(kExitFailure, err.Text());
  base::Result<Injections> injections = Injections::FromEnvironment();
  if (!injections.ok()) return fail(kExitFailure, injections.error().Text());
  base::Result<Invocation> invocation = ParseCommandLine(*program, args);
  if (!invocation.ok()) {
    return fail(kExitUsage,
                base::Format("%s; the commands are:\n%s", invocation.error(), Usage(*program)));
  }
  if (base::Error err = CheckFiles(*invocation)) return fail(kExitFailure, err.Text());
  if (std::string entry = injections->FailureFor(name, invocation->words); !entry.empty()) {
    return fail(kExitFailure, base::Format("failing as FAKEBUS_FAIL says ('%s')", entry));
  }
  if (std::string entry = injections->HangFor(name, invocation->words); !entry.empty()) {
    Print(STDERR_FILENO,
          base::Format("fakebus %s: hanging as FAKEBUS_HANG says ('%s')\n", name, entry));
    for (;;) ::pause();  // until a signal ends it
  }

  const Command& command = *invocation->command;
  if (command.action == Action::kServe) return Serve(name, injections->ServeModeFor(name));
  std::string done = "ok";
  if (command.action == Action::kCreateFile) {
    base::Result<std::string> path = CreatePlaceholder(*invocation);
    if (!path.ok()) return fail(kExitFailure, path.error().Text());
    done = "wrote " + *path;
  }
  Print(STDOUT_FILENO, base::Format("fakebus %s: %s\n", name, JoinWords(invocation->words)));
  Print(STDERR_FILENO, base::Format("fakebus %s: %s\n", name, done));
  return kExitOk;
}

}  // namespace fakebus
