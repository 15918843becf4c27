// Handing envelope fragments to the daemon's broker output, waiting while it is too busy.
//
// SendOutput makes one output request through `attempt` (the broker's Output call, bound by the
// client to the actor, the processing context, the output name and the fragment) and repeats
// it while the call fails with an error that `is_busy` recognises (the daemon's SERVERTOOBUSY
// reply). Between attempts it waits the steps of BusyBackoff: 50 ms first, and after each wait
// a delay still below 10 s grows by half (integer nanoseconds, rounded down), so 50 ms, 75 ms,
// 112.5 ms ... 9.730975338 s, then 14.596463007 s from the 15th wait on. The number of
// attempts has no limit, but every wait ends when a stop is requested on `stop`, and the send
// then fails with base::ErrCanceled().
//
// Any other failure (a stop included) is logged "Error sending envelope: %s" at error level
// and returned with an empty acknowledgement. An acknowledgement with status ERROR is returned
// with an error whose text is its reason; any other one with no error.
//
// Thread-safe; runs on the caller's thread and starts none.

#ifndef VESK_VESK_ENVELOPE_OUTPUT_H_
#define VESK_VESK_ENVELOPE_OUTPUT_H_

#include <chrono>
#include <functional>
#include <stop_token>

#include "base/error.h"
#include "vesk/api/records.h"
#include "vesk/logger/logger.h"

namespace vesk {

// The waits between attempts while the daemon is too busy.
class BusyBackoff {
 public:
  static constexpr std::chrono::nanoseconds kFirst = std::chrono::milliseconds(50);
  static constexpr std::chrono::nanoseconds kGrowBelow = std::chrono::seconds(10);

  // The next wait.
  std::chrono::nanoseconds Next() {
    const std::chrono::nanoseconds wait = delay_;
    if (delay_ < kGrowBelow) delay_ = std::chrono::nanoseconds(delay_.count() * 3 / 2);
    return wait;
  }

 private:
  std::chrono::nanoseconds delay_ = kFirst;
};

// Waits `delay`; false when a stop was requested on `stop` first. The default waits on a
// condition variable (no thread); tests inject a clock of their own.
using BusyWait = std::function<bool(std::chrono::nanoseconds delay, std::stop_token stop)>;
bool WaitUnlessStopped(std::chrono::nanoseconds delay, std::stop_token stop);

// One output request: the daemon's acknowledgement, or the call's error.
using OutputAttempt = std::function<base::Result<api::EnvelopeAck>()>;

struct OutputResult {
  api::EnvelopeAck ack;
  base::Error err;
};

OutputResult SendOutput(const OutputAttempt& attempt,
                        const std::function<bool(const base::Error&)>& is_busy, Logger& log,
                        std::stop_token stop, const BusyWait& wait = WaitUnlessStopped);

}  // namespace vesk

#endif  // VESK_VESK_ENVELOPE_OUTPUT_H_
