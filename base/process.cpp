#include "base/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "base/format.h"

extern char** environ;

namespace base {
namespace {

// Signal names by number, as exit descriptions print them.
constexpr const char* kSignalNames[] = {
    nullptr,
    "hangup",
    "interrupt",
    "quit",
    "illegal instruction",
    "trace/breakpoint trap",
    "aborted",
    "bus error",
    "floating point exception",
    "killed",
    "user defined signal 1",
    "segmentation fault",
    "user defined signal 2",
    "broken pipe",
    "alarm clock",
    "terminated",
    "stack fault",
    "child exited",
    "continued",
    "stopped (signal)",
    "stopped",
    "stopped (tty input)",
    "stopped (tty output)",
    "urgent I/O condition",
    "CPU time limit exceeded",
    "file size limit exceeded",
    "virtual timer expired",
    "profiling timer expired",
    "window changed",
    "I/O possible",
    "power failure",
    "bad system call",
};

Error SysError(std::string_view op, int err) {
  return Error::WithCode(std::string(op) + ": " + ErrnoText(err), err);
}

Error ExecError(std::string_view name, std::string_view why) {
  return Error::New("exec: " + Quote(name) + ": " + std::string(why));
}

// Zero when `file` is a regular file we may execute, else the errno that says why not.
int CheckExecutable(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (::faccessat(AT_FDCWD, file.c_str(), X_OK, AT_EACCESS) != 0) return errno;
  return 0;
}

// Moves `fd` to a number above 2 (keeping close-on-exec), so that placing the child's pipe ends
// onto 0, 1 and 2 never collides with a stream of its own.
bool LiftAboveStdio(UniqueFd& fd) {
  if (fd.get() > 2) return true;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return false;
  fd.reset(moved);
  return true;
}

ExitStatus FromSiginfo(const siginfo_t& info) {
  switch (info.si_code) {
    case CLD_EXITED:
      return ExitStatus::Exited(info.si_status);
    case CLD_DUMPED:
      return ExitStatus::Signaled(info.si_status, true);
    default:
      return ExitStatus::Signaled(info.si_status, false);
  }
}

// The pidfd calls, made directly: glibc 2.36 declares its wrappers without C linkage.
int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int PidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// RAII holders for the posix_spawn structures.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

std::string SignalName(int sig) {
  if (sig > 0 && sig < static_cast<int>(std::size(kSignalNames))) return kSignalNames[sig];
  return "signal " + std::to_string(sig);
}

std::string ExitStatus::String() const {
  std::string s =
      Exited() ? "exit status " + std::to_string(code_) : "signal: " + SignalName(signal_);
  if (core_) s += " (core dumped)";
  return s;
}

Error ExitStatus::ToError() const {
  if (Success()) return Error();
  return Error::WithDetail(String(), std::make_shared<ExitError>(*this), code_);
}

const Error& ErrProcessDone() {
  static const Error e = Error::New("os: process already finished");
  return e;
}

Result<std::string> LookPath(std::string_view name) {
  const std::string file(name);
  if (file.find('/') != std::string::npos) {
    if (int err = CheckExecutable(file)) return ExecError(name, ErrnoText(err));
    return file;
  }
  const char* env = std::getenv("PATH");
  std::string_view path = env ? env : "";
  for (;;) {
    size_t colon = path.find(':');
    std::string dir(path.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + file;
    if (CheckExecutable(candidate) == 0) {
      // A program found through a relative entry depends on the current directory, which an
      // attacker may control: refuse it rather than run it.
      if (dir[0] != '/') {
        return ExecError(name, "cannot run executable found relative to current directory");
      }
      return candidate;
    }
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return ExecError(name, "executable file not found in $PATH");
}

Process::Process(std::string path, std::vector<std::string> args)
    : path_(std::move(path)), args_(std::move(args)) {}

Process::~Process() {
  bool running;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running = started_ && !reaped_;
  }
  if (running) {
    IgnoreError(Kill(), "the child may have ended by itself; the wait below reaps it either way");
    (void)Wait();
  }
}

void Process::SetEnv(std::string key, std::string value) {
  for (auto& [k, v] : env_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  env_.emplace_back(std::move(key), std::move(value));
}

void Process::SetStdin(Stdio mode) {
  if (mode != Stdio::kNull && mode != Stdio::kInherit) {
    throw std::logic_error("Process::SetStdin: use StdinPipe for a pipe");
  }
  child_stdin_.reset();
  stdin_ = mode;
}

void Process::SetStdout(Stdio mode) {
  if (mode != Stdio::kNull && mode != Stdio::kInherit) {
    throw std::logic_error("Process::SetStdout: use StdoutPipe for a pipe");
  }
  child_stdout_.reset();
  stdout_ = mode;
}

void Process::SetStderr(Stdio mode) {
  if (mode == Stdio::kPipe) throw std::logic_error("Process::SetStderr: use StderrPipe for a pipe");
  child_stderr_.reset();
  stderr_ = mode;
}

Result<UniqueFd> Process::MakePipe(Stdio& mode, UniqueFd& child_end, bool parent_reads) {
  if (start_called_) return Error::New("exec: pipe after process started");
  if (mode == Stdio::kPipe) return Error::New("exec: stream already piped");
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SysError("pipe2", errno);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  if (!LiftAboveStdio(read_end) || !LiftAboveStdio(write_end)) return SysError("fcntl", errno);
  if (parent_reads) {
    // The parent polls its end; the child's end stays blocking.
    int flags = ::fcntl(read_end.get(), F_GETFL);
    if (flags < 0 || ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      return SysError("fcntl", errno);
    }
    child_end = std::move(write_end);
    mode = Stdio::kPipe;
    return read_end;
  }
  child_end = std::move(read_end);
  mode = Stdio::kPipe;
  return write_end;
}

Result<UniqueFd> Process::StdoutPipe() { return MakePipe(stdout_, child_stdout_, true); }
Result<UniqueFd> Process::StderrPipe() { return MakePipe(stderr_, child_stderr_, true); }
Result<UniqueFd> Process::StdinPipe() { return MakePipe(stdin_, child_stdin_, false); }

std::vector<std::string> Process::BuildEnv() const {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string_view key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& kv : env_) replaced = replaced || kv.first == key;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : env_) out.push_back(k + "=" + v);
  return out;
}

Error Process::Start() {
  // One attempt only: a failed start has already given away the child's pipe ends.
  if (start_called_) return Error::New("exec: already started");
  start_called_ = true;
  // Whatever happens below, the child's pipe ends leave the parent: in the child's hands
  // after a start, closed (end-of-file for the readers) after a failure.
  struct CloseChildEnds {
    Process* p;
    ~CloseChildEnds() {
      p->child_stdin_.reset();
      p->child_stdout_.reset();
      p->child_stderr_.reset();
    }
  } close_child_ends{this};

  std::string exe = path_;
  if (path_.find('/') == std::string::npos) {
    Result<std::string> found = LookPath(path_);
    if (!found.ok()) return found.error();
    exe = *found;
  }
  if (!dir_.empty()) {
    // A clearer error than the spawn's bare ENOENT.
    struct stat st;
    if (::stat(dir_.c_str(), &st) != 0) return SysError("chdir " + dir_, errno);
  }

  FileActions actions;
  posix_spawn_file_actions_t* fa = &actions.fa;
  int rc = 0;
  auto add = [&rc](int r) {
    if (rc == 0) rc = r;
  };
  if (!dir_.empty()) add(posix_spawn_file_actions_addchdir_np(fa, dir_.c_str()));
  switch (stdin_) {
    case Stdio::kNull:
      add(posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0));
      break;
    case Stdio::kPipe:
      add(posix_spawn_file_actions_adddup2(fa, child_stdin_.get(), 0));
      break;
    default:
      break;
  }
  switch (stdout_) {
    case Stdio::kNull:
      add(posix_spawn_file_actions_addopen(fa, 1, "/dev/null", O_WRONLY, 0));
      break;
    case Stdio::kPipe:
      add(posix_spawn_file_actions_adddup2(fa, child_stdout_.get(), 1));
      break;
    default:
      break;
  }
  switch (stderr_) {
    case Stdio::kNull:
      add(posix_spawn_file_actions_addopen(fa, 2, "/dev/null", O_WRONLY, 0));
      break;
    case Stdio::kPipe:
      add(posix_spawn_file_actions_adddup2(fa, child_stderr_.get(), 2));
      break;
    case Stdio::kStdout:
      add(posix_spawn_file_actions_adddup2(fa, 1, 2));
      break;
    default:
      break;
  }

  // The child starts with no blocked signal and the default action for every signal, so
  // that an interrupt or a quit reaches it even when this process blocks or ignores them.
  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  add(posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  add(posix_spawnattr_setsigmask(&attr.attr, &none));
  add(posix_spawnattr_setsigdefault(&attr.attr, &all));
  if (rc != 0) return SysError("fork/exec " + exe, rc);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path_.c_str()));
  for (const auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = BuildEnv();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, exe.c_str(), fa, &attr.attr, argv.data(), envp.data());
  if (rc != 0) return SysError("fork/exec " + exe, rc);

  int pidfd = PidfdOpen(pid);
  if (pidfd < 0) {
    int err = errno;
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return SysError("pidfd_open", err);
  }
  pid_ = pid;
  pidfd_.reset(pidfd);
  std::lock_guard<std::mutex> lock(mu_);
  started_ = true;
  return Error();
}

Result<ExitStatus> Process::Wait() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) return Error::New("exec: not started");
    if (reaped_) return *status_;
  }
  // Wait for the end without reaping, so that the pid stays ours until the reap below, which
  // happens under the lock that Signal() takes.
  siginfo_t info;
  for (;;) {
    memset(&info, 0, sizeof info);
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    int err = errno;
    std::lock_guard<std::mutex> lock(mu_);
    if (reaped_) return *status_;  // reaped by a concurrent Wait
    return SysError("wait", err);
  }
  ExitStatus status = ExitStatus::Exited(0);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!reaped_) {
      for (;;) {
        memset(&info, 0, sizeof info);
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) == 0) break;
        if (errno != EINTR) return SysError("wait", errno);
      }
      status_ = FromSiginfo(info);
      reaped_ = true;
    }
    status = *status_;
  }
  reaped_event_.Close();
  return status;
}

Error Process::Signal(int sig) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!started_) return Error::New("exec: not started");
  if (reaped_) return ErrProcessDone();
  if (PidfdSendSignal(pidfd_.get(), sig) != 0) {
    if (errno == ESRCH) return ErrProcessDone();
    return SysError("pidfd_send_signal", errno);
  }
  return Error();
}

Error Process::Kill() { return Signal(SIGKILL); }

CombinedOutput RunCombined(Process& process) {
  Result<UniqueFd> out = process.StdoutPipe();
  if (!out.ok()) return {"", out.error()};
  process.SetStderr(Stdio::kStdout);
  if (Error err = process.Start()) return {"", err};

  // Read while the child runs, so that it never blocks on a full pipe.
  std::string buf;
  std::vector<char> chunk(64 * 1024);
  const int fd = out->get();
  bool exited = false;
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n > 0) {
      buf.append(chunk.data(), static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;  // every writer is gone
    if (errno == EINTR) continue;
    if (errno != EAGAIN) break;  // a read failure ends the collection
    if (exited) break;           // the child is gone and the pipe is empty
    pollfd fds[2] = {{fd, POLLIN, 0}, {process.pidfd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) exited = true;
  }
  // Closing our end first: a child still writing then fails instead of blocking the wait.
  out->reset();
  Result<ExitStatus> st = process.Wait();
  return {std::move(buf), st.ok() ? st->ToError() : st.error()};
}

}  // namespace base
