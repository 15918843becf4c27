// Test helper: the built vesk-tamsel run as a child process.
//
// The child gets the test's environment plus the variables given, its standard input from a
// pipe the test writes to, and its standard output and standard error collected separately by
// a thread of the helper, so a test can wait for a line to appear on either stream and then
// act (type a command, send a signal). Waits are bounded by a generous patience and fail the
// test when it runs out; nothing is asserted about how long anything takes.
//
// Ownership: a CliChild owns the process and the collector thread. Destroying one that was
// not waited for kills and reaps the child. Thread-safety: one test thread drives a child.

#ifndef VESK_TESTS_CLI_CLI_CHILD_H_
#define VESK_TESTS_CLI_CLI_CHILD_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/process.h"

namespace cli_test {

// How long a test waits for something the child is about to do. A run sets up a whole
// environment of sanitizer-built stand-ins first, which on a machine busy with other test runs
// takes many times its usual few seconds.
inline constexpr std::chrono::seconds kPatience{120};

struct CliResult {
  int exit_code = -1;  // the exit status, or -1 when a signal ended the child
  int signal = 0;      // the signal that ended the child, or 0
  std::string out;     // everything written to standard output
  std::string err;     // everything written to standard error
};

class CliChild {
 public:
  // Starts `binary` with `args`; `env` is added to the test's environment. A failure to start
  // fails the test and throws.
  CliChild(const std::string& binary, const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env);
  ~CliChild();
  CliChild(const CliChild&) = delete;
  CliChild& operator=(const CliChild&) = delete;

  pid_t pid() const { return process_->pid(); }

  // Writes to the child's standard input.
  void Write(std::string_view text);
  // Closes the child's standard input (the end of its input).
  void CloseStdin();
  void Signal(int sig);

  // Blocks until standard output (standard error) holds `text`; false when the patience ran
  // out or the stream ended without it.
  bool WaitForOut(std::string_view text) { return WaitFor(out_, text); }
  bool WaitForErr(std::string_view text) { return WaitFor(err_, text); }

  // Reaps the child and returns all it wrote. With `close_stdin` its input ends first;
  // without, the child must end on its own (the test fails if it does not within the
  // patience, and it is killed then).
  CliResult Wait(bool close_stdin = true);

 private:
  void Collect(base::UniqueFd out, base::UniqueFd err);
  bool WaitFor(const std::string& stream, std::string_view text);

  std::unique_ptr<base::Process> process_;
  base::UniqueFd stdin_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;     // guarded by mu_
  std::string err_;     // guarded by mu_
  bool ended_ = false;  // both streams reached their end; guarded by mu_
  std::jthread collector_;
  bool waited_ = false;
};

// Runs the child with `input` on its standard input (then closed) and waits for it.
CliResult RunCli(const std::string& binary, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, std::string_view input = {});

}  // namespace cli_test

#endif  // VESK_TESTS_CLI_CLI_CHILD_H_
