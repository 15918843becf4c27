// Test helper: runs a built stand-in as a child process with its output captured.
//
// The child gets the test's environment without any FAKEBUS_* variable, plus the variables
// the test gives; its standard input is /dev/null. The captured output is small, so the
// two pipes are simply read one after the other.

#ifndef VESK_FAKEBUS_TEST_CHILD_H_
#define VESK_FAKEBUS_TEST_CHILD_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace fakebus::testing {

struct ChildSpec {
  std::string program;  // "veskd", ...: the stand-in under FAKEBUS_BIN_DIR
  std::vector<std::string> args;
  std::string dir;                         // working directory; empty: the test's own
  std::map<std::string, std::string> env;  // added to the environment
};

struct ChildResult {
  int wait_status = 0;  // as waitpid reports it
  std::string out;
  std::string err;

  // The exit status, or -1 when the child was ended by a signal.
  int ExitStatus() const;
  // The signal that ended the child, or 0.
  int TermSignal() const;
};

// A started child. Destroying one that was not waited for kills and reaps it.
class Child {
 public:
  // Starts the child; a failure to start fails the test and throws.
  explicit Child(const ChildSpec& spec);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard output up to and including the next line feed; blocks until it comes.
  std::string ReadLine();
  void Signal(int signal);
  // Reads the rest of both outputs and reaps the child.
  ChildResult Wait();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;  // standard output read so far
  bool waited_ = false;
};

// Starts the child and waits for it.
ChildResult RunChild(const ChildSpec& spec);

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Writes a file (mode 0600) at path()/name, making its parent directories.
  std::string WriteFile(const std::string& name, const std::string& content) const;
  // Makes the directory path()/name with its parents.
  std::string MakeDir(const std::string& name) const;

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// The daemon's and the administration tool's command lines in the work directory `wd`, as the
// orchestrator builds them: <wd>/veskd.yaml with <wd>/certs/veskd, run in <wd>; and
// <wd>/veskctl/veskctl.yaml, run in <wd>/veskctl.
ChildSpec VeskdIn(const TempDir& wd, const std::vector<std::string>& words);
ChildSpec VeskctlIn(const TempDir& wd, const std::vector<std::string>& words);

}  // namespace fakebus::testing

#endif  // VESK_FAKEBUS_TEST_CHILD_H_
