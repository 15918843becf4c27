/*
 * Runs real children, mostly /bin/sh scripts, and checks how their ends, output, environment and
 * signal handling come back through Process and RunCombined. Where a test reads a child's output
 * itself, it makes the pipe before Start(), since a pipe is refused afterwards, and drains it to
 * end-of-file or to a known marker before relying on Wait(). Small helpers supply throwaway
 * directories and variables that undo themselves at scope exit. Several tests change state shared
 * by the whole test process, such as environment variables, signal dispositions or the current
 * directory, and put it back so that later tests start from the same ground.
 */
#include "base/process.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace base {
namespace {

namespace fs = std::filesystem;

// Reads a (non-blocking) descriptor until end-of-file.
std::string ReadToEof(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno == EAGAIN) {
      // Sleeps until there is something to read or the last writer closes: poll reports a hang-up
      // even though only POLLIN is requested, so end-of-file wakes it too. The poll result can be
      // ignored because the next read decides what happens.
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, -1);
    } else if (errno != EINTR) {
      // An interrupted read matches no branch and is simply retried. Any other error is recorded
      // as a test failure and ends the loop, so a bad descriptor cannot spin forever.
      ADD_FAILURE() << "read: " << ErrnoText(errno);
      return out;
    }
  }
}

// A temporary directory removed with everything in it.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the generated name over the X characters, so it needs a mutable string of its
    // own.
    std::string tmpl = (fs::temp_directory_path() / "vt-process-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::string File(const std::string& name, const std::string& content, fs::perms perms) const {
    fs::path p = path / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file. That must happen before a test runs it, since Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream(p) << content;
    fs::permissions(p, perms);
    return p.string();
  }
};

// Sets an environment variable for the scope of a test.
struct ScopedEnv {
  std::string key;
  std::optional<std::string> old;
  ScopedEnv(std::string k, const std::string& value) : key(std::move(k)) {
    // Stays empty when the variable was not set, which lets the destructor tell "unset it again"
    // from "restore an empty value".
    if (const char* v = ::getenv(key.c_str())) old = v;
    ::setenv(key.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old)
      ::setenv(key.c_str(), old->c_str(), 1);
    else
      ::unsetenv(key.c_str());
  }
};

// Runs a script to its end with standard output and error inherited from the test. An Error is
// true when it holds a failure, so EXPECT_FALSE on Start() means the start must succeed.
ExitStatus RunShell(const std::string& script) {
  Process p("/bin/sh", {"-c", script});
  EXPECT_FALSE(p.Start());
  Result<ExitStatus> st = p.Wait();
  EXPECT_TRUE(st.ok()) << st.error().Text();
  // The fallback of -100 lies outside the 0 to 255 that a real child can exit with, so a failed
  // wait cannot match an expected status by chance.
  return st.value_or(ExitStatus::Exited(-100));
}

TEST(ProcessTest, ExitDescriptions) {
  struct Case {
    ExitStatus status;
    const char* want;
  } cases[] = {
      {ExitStatus::Exited(0), "exit status 0"},
      {ExitStatus::Exited(1), "exit status 1"},
      {ExitStatus::Exited(255), "exit status 255"},
      {ExitStatus::Signaled(SIGHUP), "signal: hangup"},
      {ExitStatus::Signaled(SIGINT), "signal: interrupt"},
      {ExitStatus::Signaled(SIGQUIT), "signal: quit"},
      {ExitStatus::Signaled(SIGABRT), "signal: aborted"},
      {ExitStatus::Signaled(SIGKILL), "signal: killed"},
      {ExitStatus::Signaled(SIGSEGV), "signal: segmentation fault"},
      {ExitStatus::Signaled(SIGPIPE), "signal: broken pipe"},
      {ExitStatus::Signaled(SIGTERM), "signal: terminated"},
      {ExitStatus::Signaled(SIGUSR1), "signal: user defined signal 1"},
      {ExitStatus::Signaled(SIGSYS), "signal: bad system call"},
      {ExitStatus::Signaled(SIGRTMIN + 1), "signal: signal 35"},
      {ExitStatus::Signaled(SIGQUIT, true), "signal: quit (core dumped)"},
      {ExitStatus::Signaled(SIGSEGV, true), "signal: segmentation fault (core dumped)"},
  };
  // The name table ends at 31. With glibc SIGRTMIN is 34, so SIGRTMIN + 1 is 35, falls back to
  // "signal 35", and String() puts its own "signal: " in front.
  for (const auto& c : cases) EXPECT_EQ(c.status.String(), c.want);

  EXPECT_FALSE(ExitStatus::Exited(0).ToError());
  Error err = ExitStatus::Exited(3).ToError();
  EXPECT_EQ(err.Text(), "exit status 3");
  EXPECT_EQ(err.Code(), 3);
  ASSERT_NE(err.Detail<ExitError>(), nullptr);
  EXPECT_EQ(err.Detail<ExitError>()->status, ExitStatus::Exited(3));
  Error sig = ExitStatus::Signaled(SIGKILL).ToError();
  EXPECT_EQ(sig.Text(), "signal: killed");
  EXPECT_EQ(sig.Detail<ExitError>()->status.Signal(), SIGKILL);
}

// In each script $$ is the shell's own pid, so the shell itself dies of the signal and the wait
// sees a signal death rather than an exit code. The core size limit is set to zero where the
// default action dumps core, because a dump would add "(core dumped)" to the text.
TEST(ProcessTest, RealChildrenEndAsDescribed) {
  struct Case {
    const char* script;
    const char* want;
  } cases[] = {
      {"exit 0", "exit status 0"},
      {"exit 3", "exit status 3"},
      {"kill -INT $$", "signal: interrupt"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -HUP $$", "signal: hangup"},
      {"kill -KILL $$", "signal: killed"},
      {"ulimit -c 0; kill -QUIT $$", "signal: quit"},
      {"ulimit -c 0; kill -ABRT $$", "signal: aborted"},
      {"ulimit -c 0; kill -SEGV $$", "signal: segmentation fault"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunShell(c.script).String(), c.want) << c.script;
}

TEST(ProcessTest, StartFailuresNameTheCause) {
  TempDir tmp;
  std::string plain =
      tmp.File("plain", "#!/bin/sh\n", fs::perms::owner_read | fs::perms::owner_write);
  struct Case {
    std::string path, dir, want;
  } cases[] = {
      {"/nonexistent/prog", "", "fork/exec /nonexistent/prog: no such file or directory"},
      {plain, "", "fork/exec " + plain + ": permission denied"},
      {"vt-no-such-program", "",
       R"(exec: "vt-no-such-program": executable file not found in $PATH)"},
      {"/bin/true", "/nonexistent-dir", "chdir /nonexistent-dir: no such file or directory"},
  };
  // The cases fail at different stages: the spawn itself for the paths with a slash, the $PATH
  // lookup for the bare name, and the directory check for the last one.
  for (const auto& c : cases) {
    Process p(c.path);
    p.SetDir(c.dir);
    Result<UniqueFd> out = p.StdoutPipe();
    ASSERT_TRUE(out.ok());
    Error err = p.Start();
    EXPECT_EQ(err.Text(), c.want);
    // The child's end of the pipe is gone: a reader sees the end at once.
    EXPECT_EQ(ReadToEof(out->get()), "");
    // Start() marks the attempt before doing anything else, but marks the child as started only at
    // its very end. After a failure a second start is therefore refused, while Wait() and Signal()
    // still report that nothing was started.
    EXPECT_EQ(p.Start().Text(), "exec: already started");
    EXPECT_EQ(p.Wait().error().Text(), "exec: not started");
    EXPECT_EQ(p.Signal(SIGTERM).Text(), "exec: not started");
  }
}

TEST(ProcessTest, DirEnvironmentAndSeparateStreams) {
  TempDir tmp;
  ScopedEnv inherited("VT_PROCESS_INHERITED", "kept");
  ScopedEnv replaced("VT_PROCESS_REPLACED", "old");
  Process p("/bin/sh",
            {"-c",
             "pwd; echo \"$VT_PROCESS_INHERITED $VT_PROCESS_REPLACED $VT_PROCESS_ADDED\"; "
             "env | grep -c '^VT_PROCESS_REPLACED='; cat; echo problem >&2; exit 4"});
  p.SetDir(tmp.path.string());
  p.SetEnv("VT_PROCESS_REPLACED", "new");
  // The value holds a '=' itself; only the first one in an entry separates key from value, so the
  // child must see "a=b" whole. The script's grep count of 1 shows that the replaced variable
  // appears once, not twice.
  p.SetEnv("VT_PROCESS_ADDED", "a=b");
  Result<UniqueFd> out = p.StdoutPipe();
  Result<UniqueFd> err = p.StderrPipe();
  ASSERT_TRUE(out.ok() && err.ok());
  EXPECT_EQ(p.StdoutPipe().error().Text(), "exec: stream already piped");
  ASSERT_FALSE(p.Start());
  EXPECT_EQ(p.Start().Text(), "exec: already started");
  // `cat` ends at once: standard input is the null device.
  EXPECT_EQ(ReadToEof(out->get()), fs::canonical(tmp.path).string() + "\nkept new a=b\n1\n");
  // Reading the streams one after the other works because this text fits in the pipe's buffer. A
  // child that filled standard error while the test was still reading standard output would block
  // both sides.
  EXPECT_EQ(ReadToEof(err->get()), "problem\n");
  EXPECT_EQ(p.Wait()->String(), "exit status 4");
}

TEST(ProcessTest, CombinedOutputKeepsWriteOrderAndFailures) {
  struct Case {
    const char* script;
    std::string output, error;
  } cases[] = {
      {"echo a; echo b >&2; echo c", "a\nb\nc\n", ""},
      {"printf out; exit 2", "out", "exit status 2"},
      {"echo before; kill -TERM $$", "before\n", "signal: terminated"},
      {"true", "", ""},
  };
  for (const auto& c : cases) {
    Process p("/bin/sh", {"-c", c.script});
    CombinedOutput r = RunCombined(p);
    EXPECT_EQ(r.output, c.output) << c.script;
    EXPECT_EQ(r.error.Text(), c.error) << c.script;
  }

  Process missing("/nonexistent/prog");
  CombinedOutput r = RunCombined(missing);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.error.Text(), "fork/exec /nonexistent/prog: no such file or directory");
}

TEST(ProcessTest, CombinedOutputDrainsLargeOutputWhileWaiting) {
  // Far more than a pipe holds: the child would block forever if nobody read while waiting.
  Process p("/bin/sh", {"-c", "head -c 3000000 /dev/zero; echo end >&2"});
  CombinedOutput r = RunCombined(p);
  EXPECT_FALSE(r.error);
  // 3000000 zero bytes plus the four of "end\n". The check is fatal because substr below throws
  // when the output is shorter than its start position.
  ASSERT_EQ(r.output.size(), 3000004u);
  EXPECT_EQ(r.output.substr(3000000), "end\n");
}

TEST(ProcessTest, CombinedOutputDoesNotWaitForBackgroundHolders) {
  // The grandchild keeps the output stream open; the run still ends with the child.
  Process p("/bin/sh", {"-c", "sleep 1000 & echo $!"});
  // Once the shell ends, its pidfd polls readable; RunCombined then reads until the pipe is empty
  // and stops, though the sleep still holds the write end.
  CombinedOutput r = RunCombined(p);
  EXPECT_FALSE(r.error);
  pid_t grandchild = std::atoi(r.output.c_str());
  // atoi gives 0 when no number was printed, and kill with pid 0 would signal the test's own
  // process group, so the test must stop here first.
  ASSERT_GT(grandchild, 1) << r.output;
  ::kill(grandchild, SIGKILL);
}

TEST(ProcessTest, ChildStartsWithDefaultSignalHandling) {
  // Block SIGINT and ignore SIGQUIT here; the children must not inherit either.
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  // The signal mask belongs to the calling thread, and a spawned child would inherit it from
  // there, so blocking it in this thread is enough.
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old_mask), 0);
  struct sigaction ignore {
  }, old_quit{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGQUIT, &ignore, &old_quit), 0);

  // If the signal were still blocked or ignored in the child, the shell would go on to "exit 7"
  // and the description would be "exit status 7".
  std::string interrupted = RunShell("kill -INT $$; exit 7").String();
  std::string quit = RunShell("ulimit -c 0; kill -QUIT $$; exit 7").String();

  sigaction(SIGQUIT, &old_quit, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  EXPECT_EQ(interrupted, "signal: interrupt");
  EXPECT_EQ(quit, "signal: quit");
}

// The inode of the pipe behind `fd`.
ino_t PipeInode(int fd) {
  struct stat st {};
  ::fstat(fd, &st);
  return st.st_ino;
}

TEST(ProcessTest, ChildrenInheritNoDescriptorOfOurs) {
  // A prepared child holds both ends of its pipes in this process...
  Process first("/bin/echo", {"hi"});
  Result<UniqueFd> out = first.StdoutPipe();
  Result<UniqueFd> err = first.StderrPipe();
  ASSERT_TRUE(out.ok() && err.ok());
  // /proc shows a pipe descriptor as a link to "pipe:[inode]". Both ends share one inode, so a
  // leak of either end would match.
  const std::set<std::string> ours = {"pipe:[" + std::to_string(PipeInode(out->get())) + "]",
                                      "pipe:[" + std::to_string(PipeInode(err->get())) + "]"};

  // ...while a second child starts: it must hold none of them.
  Process second("/bin/sleep", {"1000"});
  Result<UniqueFd> second_out = second.StdoutPipe();
  ASSERT_FALSE(second.Start());
  fs::path fd_dir = "/proc/" + std::to_string(second.pid()) + "/fd";
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(fd_dir)) {
    std::error_code gone;  // the loader's own descriptors come and go while sleep starts
    std::string target = fs::read_symlink(entry.path(), gone).string();
    if (gone) continue;
    EXPECT_EQ(ours.count(target), 0u) << "fd " << entry.path().filename() << " -> " << target;
    ++seen;
  }
  EXPECT_GE(seen, 3);  // at least its standard streams
  EXPECT_FALSE(second.Kill());

  // Started only now, so that the first child's write ends were still open in this process while
  // the second one was spawned.
  ASSERT_FALSE(first.Start());
  EXPECT_EQ(ReadToEof(out->get()), "hi\n");
  EXPECT_TRUE(first.Wait()->Success());
  EXPECT_EQ(second.Wait()->String(), "signal: killed");
}

TEST(ProcessTest, SignalsStopAtTheReap) {
  Process p("/bin/sleep", {"1000"});
  ASSERT_FALSE(p.Start());
  EXPECT_FALSE(p.Reaped().IsClosed());

  std::optional<Result<ExitStatus>> first, second;
  {
    // The waiters block outside the object's lock, so the signal below can get through to the
    // child. Both threads are joined at the closing brace, which makes the two results ready to
    // read after it.
    std::jthread w1([&] { first.emplace(p.Wait()); });
    std::jthread w2([&] { second.emplace(p.Wait()); });
    EXPECT_FALSE(p.Signal(SIGTERM));
  }
  ASSERT_TRUE(first->ok() && second->ok());
  EXPECT_EQ((*first)->String(), "signal: terminated");
  EXPECT_EQ(**second, **first);
  EXPECT_TRUE(p.Reaped().IsClosed());

  EXPECT_TRUE(p.Signal(SIGTERM).Is(ErrProcessDone()));
  EXPECT_TRUE(p.Kill().Is(ErrProcessDone()));
  EXPECT_EQ(ErrProcessDone().Text(), "os: process already finished");
  EXPECT_EQ(p.Wait()->String(), "signal: terminated");
}

// The shape of a stop with escalation: interrupt, then a timer thread escalates while the
// caller waits; a step due after the reap never runs.
TEST(ProcessTest, EscalationFromATimerThreadWhileWaiting) {
  using namespace std::chrono_literals;
  // An ignored signal stays ignored across exec, so the sleep that replaces the shell ignores the
  // interrupt as well, while quit keeps its default action.
  Process p("/bin/sh", {"-c", "trap '' INT; ulimit -c 0; echo ready; exec sleep 1000"});
  Result<UniqueFd> out = p.StdoutPipe();
  ASSERT_TRUE(out.ok());
  ASSERT_FALSE(p.Start());
  char buf[6];
  pollfd pfd{out->get(), POLLIN, 0};
  // The read end is non-blocking, so a read before the shell has printed anything would fail with
  // EAGAIN.
  ASSERT_EQ(::poll(&pfd, 1, -1), 1);
  ASSERT_EQ(::read(out->get(), buf, sizeof buf), 6);  // "ready\n": INT is ignored from now on

  std::vector<std::string> steps;
  EXPECT_FALSE(p.Signal(SIGINT));
  std::jthread timer([&](std::stop_token stop) {
    if (p.Reaped().WaitFor(20ms, stop)) return;
    steps.push_back(p.Signal(SIGQUIT) ? "quit failed" : "quit");
    // The quit ends the child, so this wait is cut short by the reap or by the stop request, and
    // the kill step is not reached.
    if (p.Reaped().WaitFor(1h, stop)) return;
    steps.push_back("kill");
    EXPECT_FALSE(p.Kill());
  });
  Result<ExitStatus> st = p.Wait();
  timer.request_stop();
  // The timer thread fills the list of steps without a lock, so it must be joined before the list
  // is compared.
  timer.join();
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->String(), "signal: quit");
  EXPECT_EQ(steps, std::vector<std::string>{"quit"});
}

TEST(ProcessTest, DestructorKillsAndReapsARunningChild) {
  pid_t pid;
  {
    Process p("/bin/sleep", {"1000"});
    ASSERT_FALSE(p.Start());
    pid = p.pid();
    // Signal 0 delivers nothing and only checks that the pid exists. A zombie would still pass
    // this check, so ESRCH after the scope proves that the child was reaped too.
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_EQ(::kill(pid, 0), -1);  // neither running nor a zombie
  EXPECT_EQ(errno, ESRCH);
}

TEST(ProcessTest, LookPathSearchesLikeTheShell) {
  TempDir tmp;
  const auto exec = fs::perms::owner_all;
  const auto noexec = fs::perms::owner_read | fs::perms::owner_write;
  std::string tool = tmp.File("vt-tool", "#!/bin/sh\necho tool\n", exec);
  tmp.File("vt-plain", "", noexec);
  fs::create_directory(tmp.path / "vt-dir");
  // The directory gets execute permission so that permissions alone would accept it; only the
  // directory check in the lookup rejects it.
  fs::permissions(tmp.path / "vt-dir", fs::perms::owner_all);

  ScopedEnv path("PATH", "/nonexistent:" + tmp.path.string() + ":/usr/bin:/bin");
  EXPECT_EQ(LookPath("vt-tool").value_or("?"), tool);
  // During a $PATH search an unusable candidate is skipped and its reason dropped, so the result
  // is "not found". The same file named with a slash, below, reports its own error instead.
  EXPECT_EQ(LookPath("vt-plain").error().Text(),
            R"(exec: "vt-plain": executable file not found in $PATH)");
  EXPECT_EQ(LookPath("vt-dir").error().Text(),
            R"(exec: "vt-dir": executable file not found in $PATH)");
  EXPECT_EQ(LookPath(tool).value_or("?"), tool);
  EXPECT_EQ(LookPath(tmp.path.string() + "/vt-plain").error().Text(),
            "exec: \"" + tmp.path.string() + "/vt-plain\": permission denied");

  // A program found through the current directory is refused.
  fs::path cwd = fs::current_path();
  fs::current_path(tmp.path);
  {
    // The leading colon is an empty entry, which the lookup turns into ".". The candidate
    // "./vt-tool" is executable, but its directory does not begin with '/', so it is refused. The
    // outer PATH returns at the end of this scope, and the run below depends on it.
    ScopedEnv relative("PATH", ":/usr/bin");
    EXPECT_EQ(LookPath("vt-tool").error().Text(),
              R"(exec: "vt-tool": cannot run executable found relative to current directory)");
  }
  fs::current_path(cwd);

  // A bare name runs the program found on the path.
  Process p("vt-tool");
  CombinedOutput r = RunCombined(p);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.output, "tool\n");
}

}  // namespace
}  // namespace base
