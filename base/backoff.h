// ExpBackoff: a growing wait between two attempts of something that may succeed later (taking
// a lock another process holds, reconnecting to a server).
//
//   base::ExpBackoff backoff(std::chrono::seconds(1));
//   while (!TryAgain()) backoff.Sleep();
//
// Each Sleep() waits the current duration, then grows it by a random fraction of itself drawn
// uniformly from [0, 1) and computed in single precision: trunc(float(d) * r) nanoseconds are
// added. So each wait is between one and two times the previous one: 1 s, then between 1 s
// and 2 s, and so on. There is no upper bound.
//
// The sleep and the random source are injectable, so that tests observe the waits without
// waiting. Thread-safety: one object is used by one thread at a time; SleepFor and
// RandomFraction may be called from any thread.

#ifndef VESK_BASE_BACKOFF_H_
#define VESK_BASE_BACKOFF_H_

#include <chrono>
#include <functional>

namespace base {

// Sleeps the calling thread for `d`.
void SleepFor(std::chrono::nanoseconds d);
// A fraction drawn uniformly from [0, 1) from one process-wide generator behind a mutex.
float RandomFraction();

class ExpBackoff {
 public:
  // Sleeps for the given duration.
  using SleepFunc = std::function<void(std::chrono::nanoseconds)>;
  // Returns a fraction drawn uniformly from [0, 1).
  using RandomFunc = std::function<float()>;

  explicit ExpBackoff(std::chrono::nanoseconds start, SleepFunc sleep = SleepFor,
                      RandomFunc random = RandomFraction);

  // Sleeps for the current duration, then adds trunc(float(duration) * r) nanoseconds to it.
  void Sleep();
  std::chrono::nanoseconds duration() const { return d_; }

 private:
  std::chrono::nanoseconds d_;
  SleepFunc sleep_;
  RandomFunc random_;
};

}  // namespace base

#endif  // VESK_BASE_BACKOFF_H_
