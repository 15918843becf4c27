#include "fakebus/test_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace fakebus::testing {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void Fatal(const std::string& what) {
  ADD_FAILURE() << what << ": " << std::strerror(errno);
  throw std::runtime_error(what);
}

std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "FAKEBUS_", 8) != 0) env.emplace_back(*e);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void ReadAll(int fd, std::string& into) {
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fatal("read");
    into.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

int ChildResult::ExitStatus() const {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
}

int ChildResult::TermSignal() const { return WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0; }

Child::Child(const ChildSpec& spec) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) Fatal("pipe2");
  if (::pipe2(err, O_CLOEXEC) != 0) Fatal("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.dir.c_str());

  std::vector<std::string> argv = {std::string(FAKEBUS_BIN_DIR) + "/" + spec.program};
  argv.insert(argv.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env = ChildEnvironment(spec.env);
  int rc = ::posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, Pointers(argv).data(),
                         Pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (rc != 0) {
    errno = rc;
    Fatal("posix_spawn " + argv[0]);
  }
}

Child::~Child() {
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
}

std::string Child::ReadLine() {
  size_t start = out_.size();
  char c = 0;
  while (c != '\n') {
    ssize_t n = ::read(out_fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fatal("read");
    if (n == 0) break;
    out_ += c;
  }
  return out_.substr(start);
}

void Child::Signal(int signal) {
  if (::kill(pid_, signal) != 0) Fatal("kill");
}

ChildResult Child::Wait() {
  ChildResult result;
  ReadAll(out_fd_, out_);
  result.out = out_;
  ReadAll(err_fd_, result.err);
  while (::waitpid(pid_, &result.wait_status, 0) < 0) {
    if (errno != EINTR) Fatal("waitpid");
  }
  waited_ = true;
  return result;
}

ChildResult RunChild(const ChildSpec& spec) { return Child(spec).Wait(); }

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "fakebus-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) Fatal("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::WriteFile(const std::string& name, const std::string& content) const {
  std::string path = path_ + "/" + name;
  fs::create_directories(fs::path(path).parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fatal("open " + path);
  bool complete =
      ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
  ::close(fd);
  if (!complete) Fatal("write " + path);
  return path;
}

std::string TempDir::MakeDir(const std::string& name) const {
  std::string path = path_ + "/" + name;
  fs::create_directories(path);
  return path;
}

ChildSpec VeskdIn(const TempDir& wd, const std::vector<std::string>& words) {
  std::vector<std::string> args = {"--config", wd.path() + "/veskd.yaml", "--cert-dir",
                                   wd.path() + "/certs/veskd"};
  args.insert(args.end(), words.begin(), words.end());
  return {"veskd", args, wd.path(), {}};
}

ChildSpec VeskctlIn(const TempDir& wd, const std::vector<std::string>& words) {
  std::vector<std::string> args = {"--config", wd.path() + "/veskctl/veskctl.yaml"};
  args.insert(args.end(), words.begin(), words.end());
  return {"veskctl", args, wd.path() + "/veskctl", {}};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace fakebus::testing
