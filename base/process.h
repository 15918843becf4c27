// Child processes: start, wait, signal.
//
// A Process is a child program, first prepared (path, arguments, working directory,
// environment, standard streams), then started once, then reaped by Wait():
//
//   base::Process p("/usr/bin/veskctl", {"--config", path, "register"});
//   p.SetDir(workdir);
//   auto out = p.StdoutPipe();          // read end, owned by the caller
//   if (base::Error err = p.Start()) ...
//   base::Result<base::ExitStatus> st = p.Wait();
//
// What every child gets:
//   - standard input from /dev/null unless SetStdin() says otherwise; standard output and
//     standard error inherited unless set to a pipe, /dev/null, or (stderr) standard output;
//   - the parent's environment, with the entries of SetEnv() added or replaced;
//   - an empty signal mask and the default action for every signal, whatever the parent
//     blocked or ignored;
//   - no descriptor of ours: every descriptor this layer opens is close-on-exec, and the pipe
//     ends the child needs are moved onto 0, 1 and 2 only inside the child.
//
// The child is tracked by a pidfd, and it is reaped only by Wait() under the object's lock, so
// Signal() and Kill() never reach another process that reused the pid; after the reap they do
// nothing and return ErrProcessDone(). Nothing else in the program may reap children
// (waitpid(-1), SIGCHLD set to SIG_IGN), or that guarantee is lost.
//
// Errors have the texts users of the bus programs know:
//   exec: "veskd": executable file not found in $PATH     (name looked up on $PATH)
//   fork/exec /opt/bin/veskd: no such file or directory    (the program could not be run)
//   chdir /work/x: no such file or directory               (the working directory is missing)
// and an ended child is described by ExitStatus ("exit status 1", "signal: interrupt").
//
// Thread-safety: prepare and Start() from one thread. After Start(), Wait(), Signal(), Kill(),
// pid(), pidfd() and Reaped() may be called from any thread, concurrently; several threads may
// wait at once and all get the same status.
//
// Ownership: the destructor kills (SIGKILL) and reaps a child that was started and not yet
// reaped, so a Process never leaves a zombie or an orphan behind.

#ifndef VESK_BASE_PROCESS_H_
#define VESK_BASE_PROCESS_H_

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/event.h"
#include "base/fd.h"

namespace base {

// The name of a signal as exit descriptions show it: "interrupt", "killed", "quit",
// "terminated", "hangup", "aborted", "segmentation fault", ...; "signal N" for a number
// without a name (real-time signals).
std::string SignalName(int sig);

// How a child ended.
class ExitStatus {
 public:
  static ExitStatus Exited(int code) { return ExitStatus(code, 0, false); }
  static ExitStatus Signaled(int sig, bool core_dumped = false) {
    return ExitStatus(-1, sig, core_dumped);
  }

  // Ended by exit with status 0.
  bool Success() const { return signal_ == 0 && code_ == 0; }
  // Ended by exit (rather than by a signal).
  bool Exited() const { return signal_ == 0; }
  // The exit status, or -1 when a signal ended the child.
  int ExitCode() const { return code_; }
  // The signal that ended the child, or 0.
  int Signal() const { return signal_; }
  bool CoreDumped() const { return core_; }

  // "exit status 2", "signal: killed", "signal: segmentation fault (core dumped)".
  std::string String() const;
  // Empty on success; otherwise an error with String() as its text, ExitCode() as its code
  // and an ExitError detail.
  Error ToError() const;

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;

 private:
  ExitStatus(int code, int sig, bool core) : code_(code), signal_(sig), core_(core) {}
  int code_;
  int signal_;
  bool core_;
};

// The detail of the errors made by ExitStatus::ToError(): err.Detail<base::ExitError>().
struct ExitError : ErrorDetail {
  explicit ExitError(ExitStatus s) : status(s) {}
  ExitStatus status;
};

// "os: process already finished": Signal() or Kill() after the child was reaped.
const Error& ErrProcessDone();

// Finds the program `name` as the shell would: a name holding '/' is taken as it is, any
// other is searched in the directories of $PATH (an empty entry is the current directory).
// The file must be a regular, executable file. Errors:
//   exec: "name": executable file not found in $PATH
//   exec: "name": cannot run executable found relative to current directory
//   exec: "./name": permission denied
Result<std::string> LookPath(std::string_view name);

// Where one of the child's standard streams goes.
enum class Stdio {
  kNull,     // /dev/null
  kInherit,  // the parent's descriptor
  kPipe,     // a pipe to the parent (made by StdinPipe/StdoutPipe/StderrPipe)
  kStdout,   // standard error only: the same as standard output (one combined stream)
};

class Process {
 public:
  // A prepared child that runs `path` with `args` (argv[0] is `path`). A path without '/' is
  // looked up on $PATH when the child starts.
  explicit Process(std::string path, std::vector<std::string> args = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // ---- preparation (before Start) ----

  // Working directory of the child; empty: the parent's.
  void SetDir(std::string dir) { dir_ = std::move(dir); }
  // Adds `key`=`value` to the inherited environment, replacing an entry of the same key.
  void SetEnv(std::string key, std::string value);
  // Standard input: kNull (the default) or kInherit.
  // Standard output: kInherit (the default) or kNull.
  // Standard error: kInherit (the default), kNull or kStdout.
  // Pipes are made with the ...Pipe() functions below; any other mode is a logic_error.
  void SetStdin(Stdio mode);
  void SetStdout(Stdio mode);
  void SetStderr(Stdio mode);

  // Connects the child's standard output (error, input) to a new pipe and returns the
  // parent's end. The parent's end is close-on-exec and, for output, non-blocking. The child's
  // end is closed in the parent when the child starts or fails to start, so a reader then sees
  // end-of-file once the child (and anything it passed the stream to) is gone. The caller owns
  // the returned end and closes it only when no thread reads it any more.
  Result<UniqueFd> StdoutPipe();
  Result<UniqueFd> StderrPipe();
  Result<UniqueFd> StdinPipe();

  // Starts the child. On failure nothing runs. A Process starts once: any second call, also
  // after a failed start, returns "exec: already started".
  Error Start();

  // ---- a started child ----

  // Blocks until the child ends and reaps it; every later or concurrent call returns the same
  // status. Errors: "exec: not started", or a failure of the wait itself.
  Result<ExitStatus> Wait();

  // Sends `sig` to the child. ErrProcessDone() once the child was reaped; "exec: not started"
  // before Start().
  Error Signal(int sig);
  // Signal(SIGKILL).
  Error Kill();

  // The child's pid (0 before Start).
  pid_t pid() const { return pid_; }
  // The child's pidfd (-1 before Start); it polls readable once the child has ended.
  int pidfd() const { return pidfd_.get(); }
  // Closed when Wait() has reaped the child.
  const Event& Reaped() const { return reaped_event_; }

  // The program as given.
  const std::string& path() const { return path_; }

 private:
  Result<UniqueFd> MakePipe(Stdio& mode, UniqueFd& child_end, bool parent_reads);
  std::vector<std::string> BuildEnv() const;

  const std::string path_;
  const std::vector<std::string> args_;
  std::string dir_;
  std::vector<std::pair<std::string, std::string>> env_;
  Stdio stdin_ = Stdio::kNull;
  Stdio stdout_ = Stdio::kInherit;
  Stdio stderr_ = Stdio::kInherit;
  UniqueFd child_stdin_, child_stdout_, child_stderr_;  // the child's pipe ends until Start
  bool start_called_ = false;                           // Start() was tried (owner thread only)

  pid_t pid_ = 0;
  UniqueFd pidfd_;
  Event reaped_event_;

  std::mutex mu_;  // guards the fields below; held while signalling and reaping
  bool started_ = false;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
};

// Output and outcome of a child run to its end.
struct CombinedOutput {
  std::string output;  // what the child wrote to standard output and standard error, in order
  Error error;         // a start failure, the child's failure (ExitStatus::ToError()), or empty
};

// Runs the prepared `process` (standard output and error not set up yet) with standard output
// and standard error combined into one pipe, collects everything written while waiting, and
// reaps it. Reading stops when the stream ends, or once the child has ended and the pipe holds
// nothing more (a background grandchild holding the stream does not keep the caller waiting).
CombinedOutput RunCombined(Process& process);

}  // namespace base

#endif  // VESK_BASE_PROCESS_H_
