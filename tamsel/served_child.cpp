/*
 * Runs one child process at a time with its output relayed, and ends it by escalating signals.
 * Start builds the process and its relay as locals and keeps them only once the child runs.
 * WaitEnded polls the pidfd and paces Stop, and Reap collects the exit status before finishing the
 * relay. Stop and Reap dereference the held process, so they need an earlier successful Start.
 */
#include "tamsel/served_child.h"

#include <poll.h>

#include <cerrno>
#include <csignal>

namespace tamsel {

ServedChild::~ServedChild() {
  process_.reset();
  relay_.reset();
}

base::Error ServedChild::Start(const std::string& path, std::vector<std::string> args,
                               const std::string& dir, std::string_view relay_name,
                               std::shared_ptr<vesk::Logger> log) {
  process_.reset();
  relay_.reset();
  auto process = std::make_unique<base::Process>(path, std::move(args));
  process->SetDir(dir);
  // The relay is attached before the process starts, so that the child's first output is already
  // captured. If the start then fails, both locals are dropped and the members stay null.
  auto relay = captureCmdOutputs(relay_name, *process, std::move(log));
  if (!relay.ok()) return relay.error();
  if (base::Error err = process->Start()) {
    (*relay)->Finish();
    return err;
  }
  relay_ = std::move(*relay);
  process_ = std::move(process);
  return base::Error();
}

bool ServedChild::Ended() const { return process_ != nullptr && WaitEnded({}); }

bool ServedChild::WaitEnded(std::chrono::nanoseconds timeout) const {
  if (process_->Reaped().IsClosed()) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Rounds up: with 300 µs left, truncation would give poll 0 ms and end the wait early, while
    // the ceiling gives 1 ms. Recomputing from the fixed deadline keeps EINTR retries from
    // stretching the timeout. A zero timeout becomes one non-blocking check.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{process_->pidfd(), POLLIN, 0};
    int n = ::poll(&fd, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return process_->Reaped().IsClosed();
  }
}

base::Error ServedChild::Stop(const StopEscalation& esc, vesk::Logger& log) {
  auto escalate = [&](const std::string& line) { log.Errorf("%s", line); };
  if (!WaitEnded({})) {
    base::IgnoreError(process_->Signal(SIGINT),
                      "a failure to send changes nothing: the escalation follows");
    if (!WaitEnded(esc.quit_after)) {
      escalate(esc.quit_line);
      if (base::Error err = process_->Signal(SIGQUIT)) {
        log.Errorf("SIGQUIT failed with '%s', killing the process.", err);
        base::IgnoreError(process_->Kill(),
                          "the wait below reaps the child whatever happened to the signal");
      } else if (!WaitEnded(esc.kill_after)) {
        escalate(esc.kill_line);
        base::IgnoreError(process_->Kill(),
                          "the wait below reaps the child whatever happened to the signal");
      }
    }
  }
  return Reap();
}

base::Error ServedChild::Reap() {
  base::Result<base::ExitStatus> status = process_->Wait();
  // Every writer of the pipes is gone once the child is reaped (or only a grandchild holds
  // them): drain what is left and end the relay.
  if (relay_) relay_->Finish();
  if (!status.ok()) return status.error();
  return status->ToError();
}

}  // namespace tamsel
