/*
 * Repeats an output attempt while it is refused as busy, sleeping between attempts in a wait that
 * a stop request can interrupt, and turns the final answer into an acknowledgement and an error.
 */
#include "vesk/envelope_output.h"

#include <condition_variable>
#include <mutex>

#include "base/cancel.h"

namespace vesk {

bool WaitUnlessStopped(std::chrono::nanoseconds delay, std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // The predicate stays false, so a spurious wake-up sleeps on until the delay passes or a stop
  // comes.
  cv.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

OutputResult SendOutput(const OutputAttempt& attempt,
                        const std::function<bool(const base::Error&)>& is_busy, Logger& log,
                        std::stop_token stop, const BusyWait& wait) {
  BusyBackoff backoff;
  for (;;) {
    base::Result<api::EnvelopeAck> ack = attempt();
    if (ack.ok()) {
      if (ack->Status == api::EnvelopeAck_ReceptionStatus::ERROR) {
        return {*ack, base::Error::New(ack->Reason)};
      }
      return {*ack, {}};
    }
    base::Error err = ack.error();
    if (is_busy(err)) {
      if (wait(backoff.Next(), stop)) continue;
      // Replaces the busy error, so the log and the caller both see the cancellation.
      err = base::ErrCanceled();
    }
    log.Errorf("Error sending envelope: %s", err);
    return {{}, err};
  }
}

}  // namespace vesk
