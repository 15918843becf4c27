// SignalWatcher: closes the command's `done` event on the first SIGINT or SIGTERM.
//
// Start() installs handlers for SIGINT and SIGTERM and starts a thread that waits for them.
// The handlers only write one byte into a process-wide self-pipe; the thread reads the pipe,
// calls `on_signal` (the command interrupts the orchestrator's set-up with it) and closes
// `done` (unless someone else closed it first), then ends. The handlers stay
// installed for the rest of the process, so a later SIGINT or SIGTERM (during the close, say)
// is caught and has no effect; only SIGKILL ends the process then.
//
// The signals are caught, never blocked: a blocked signal mask would be inherited by every
// child program, which would then ignore the interrupt that stops it. exec() resets caught
// signals to their default action, so the children behave normally.
//
// Ownership: the watcher owns its thread; the destructor wakes and joins it (after `on_signal`,
// should it be running). `done` and what `on_signal` uses must outlive the watcher. At most one
// watcher should exist at a time (they share the pipe). Thread-safety: construct and destroy from
// one thread.

#ifndef VESK_CMD_VESK_TAMSEL_CMD_SIGNAL_WATCHER_H_
#define VESK_CMD_VESK_TAMSEL_CMD_SIGNAL_WATCHER_H_

#include <functional>
#include <memory>
#include <thread>

#include "base/error.h"
#include "base/event.h"
#include "base/process.h"

namespace cmd {

class SignalWatcher {
 public:
  // Installs the handlers and starts watching. `on_signal` (may be empty) runs on the watcher's
  // thread before `done` is closed. Fails only when the pipe or an eventfd cannot be made or a
  // handler cannot be installed.
  static base::Result<std::unique_ptr<SignalWatcher>> Start(base::Event& done,
                                                            std::function<void()> on_signal = {});

  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  SignalWatcher(base::Event& done, std::function<void()> on_signal, base::UniqueFd wake,
                int signal_fd);
  void Watch();

  base::Event& done_;
  const std::function<void()> on_signal_;
  base::UniqueFd wake_;  // eventfd: written by the destructor to end the thread
  int signal_fd_;        // read end of the process-wide self-pipe
  std::jthread thread_;  // last: started after the fields it reads, joined before they go
};

}  // namespace cmd

#endif  // VESK_CMD_VESK_TAMSEL_CMD_SIGNAL_WATCHER_H_
