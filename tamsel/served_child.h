// ServedChild: one long-running child program (the daemon's serve, a client, a gateway) with its
// output relayed into the log, and its stop with an escalation from SIGINT to SIGQUIT to kill.
//
//   tamsel::ServedChild child;
//   if (base::Error err = child.Start(path, args, dir, "client-a", log)) return err;
//   ...
//   base::Error end = child.Stop({1s, 1s, "Client 'a' still running. Attempting a SIGQUIT",
//                                 "Client 'a' still running. Killing it"}, *log);
//
// The child runs in `dir` with the orchestrator's environment, standard input from /dev/null,
// in the orchestrator's process group, and its standard output and standard error are relayed
// line by line under the relay name (output_relay.h).
//
// Stop sends SIGINT, then waits on the child's pidfd. When the child has not ended after
// `quit_after`, it logs the first escalation line and sends SIGQUIT (if that cannot be sent:
// "SIGQUIT failed with '%s', killing the process." and a kill); when it still has not ended
// `kill_after` later, it logs the second line and kills it. The waits run on the caller's
// thread, so nothing is logged or signalled once the child has ended and Stop has returned.
// A child that ended on its own is noticed at once: Stop then only reaps it and reports how it
// ended. Signals go through the pidfd and never reach a reaped child.
//
// Ownership: a ServedChild owns its process and its relay; destroying it kills and reaps a
// child still running (silently) and ends the relay. Thread-safety: none; the owner serialises
// the calls.

#ifndef VESK_TAMSEL_SERVED_CHILD_H_
#define VESK_TAMSEL_SERVED_CHILD_H_

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "tamsel/output_relay.h"
#include "vesk/logger/logger.h"

namespace tamsel {

// How a child is stopped, and the error lines logged on the way (texts, not formats).
struct StopEscalation {
  std::chrono::nanoseconds quit_after;  // from SIGINT to SIGQUIT
  std::chrono::nanoseconds kill_after;  // from SIGQUIT to the kill
  std::string quit_line;                // logged before SIGQUIT
  std::string kill_line;                // logged before the kill
};

class ServedChild {
 public:
  ServedChild() = default;
  ServedChild(const ServedChild&) = delete;
  ServedChild& operator=(const ServedChild&) = delete;
  ~ServedChild();

  // Starts `path` with `args`. A child held from an earlier start must have been stopped (or
  // have ended and been reaped by Reap()); it is forgotten first. On failure nothing runs and
  // nothing is held.
  base::Error Start(const std::string& path, std::vector<std::string> args, const std::string& dir,
                    std::string_view relay_name, std::shared_ptr<vesk::Logger> log);

  // Whether a child is held (started, and not forgotten by a later Start).
  bool Held() const { return process_ != nullptr; }
  // Whether the held child has ended (reaped or not). False when none is held.
  bool Ended() const;
  // The held child's pid, or 0.
  pid_t pid() const { return process_ ? process_->pid() : 0; }

  // Stops the held child as described above and reaps it. Returns how it ended: empty for exit
  // status 0, else "exit status N" / "signal: <name>" (or a failure of the wait). A child
  // already reaped is not signalled again; its status is reported again.
  base::Error Stop(const StopEscalation& escalation, vesk::Logger& log);

  // Reaps a held child that has ended on its own and returns how it ended. Only call it when
  // Ended() is true.
  base::Error Reap();

 private:
  // Waits up to `timeout` for the child to end; true when it has.
  bool WaitEnded(std::chrono::nanoseconds timeout) const;

  // The relay is declared before the process, so that the process (killed and reaped by its
  // destructor) goes first and the relay then drains what it wrote.
  std::unique_ptr<OutputRelay> relay_;
  std::unique_ptr<base::Process> process_;
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_SERVED_CHILD_H_
