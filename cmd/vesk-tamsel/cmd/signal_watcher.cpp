#include "cmd/vesk-tamsel/cmd/signal_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>

#include "base/format.h"

namespace cmd {
namespace {

// The self-pipe, made once and kept for the life of the process: the handlers may run at any
// time after they are installed, also after the watcher is gone.
int g_signal_pipe[2] = {-1, -1};

void OnSignal(int /*sig*/) {
  int saved = errno;
  const char byte = 1;
  // Non-blocking: when the pipe is full, a signal is already pending and this one adds nothing.
  [[maybe_unused]] ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

base::Error SystemError(const char* what) {
  return base::Error::New(base::Format("%s: %s", what, base::ErrnoText(errno)));
}

// Makes the pipe and installs the handlers, once per process.
base::Error InstallHandlers() {
  static std::mutex mu;
  static bool installed = false;
  std::lock_guard<std::mutex> lock(mu);
  if (installed) return {};
  if (::pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return SystemError("pipe");
  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM}) {
    if (::sigaction(sig, &sa, nullptr) != 0) return SystemError("sigaction");
  }
  installed = true;
  return {};
}

// Empties the pipe of signals that arrived while no watcher was running.
void Drain(int fd) {
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

base::Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Start(base::Event& done,
                                                                  std::function<void()> on_signal) {
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return SystemError("eventfd");
  if (base::Error err = InstallHandlers()) return err;
  Drain(g_signal_pipe[0]);
  return std::unique_ptr<SignalWatcher>(
      new SignalWatcher(done, std::move(on_signal), std::move(wake), g_signal_pipe[0]));
}

SignalWatcher::SignalWatcher(base::Event& done, std::function<void()> on_signal,
                             base::UniqueFd wake, int signal_fd)
    : done_(done),
      on_signal_(std::move(on_signal)),
      wake_(std::move(wake)),
      signal_fd_(signal_fd),
      thread_([this] { Watch(); }) {}

SignalWatcher::~SignalWatcher() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void SignalWatcher::Watch() {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;  // cannot happen with valid descriptors; the run then ends on its other ways
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      char byte;
      if (::read(signal_fd_, &byte, 1) == 1) {
        if (on_signal_) on_signal_();
        done_.Close();
        return;
      }
    }
  }
}

}  // namespace cmd
