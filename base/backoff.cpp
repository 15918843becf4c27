/*
 * Waits for a duration and then lengthens it by a random share of itself, with a process-wide
 * generator as the default source of fractions.
 */
#include "base/backoff.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

namespace base {

ExpBackoff::ExpBackoff(std::chrono::nanoseconds start, SleepFunc sleep, RandomFunc random)
    : d_(start), sleep_(std::move(sleep)), random_(std::move(random)) {}

void ExpBackoff::Sleep() {
  // The growth comes after the wait, so the first call waits exactly the start value.
  sleep_(d_);
  const float grown = static_cast<float>(d_.count()) * random_();
  d_ += std::chrono::nanoseconds(static_cast<int64_t>(std::trunc(grown)));
}

void SleepFor(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

float RandomFraction() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  uint64_t bits;
  {
    // Drawing changes the generator's state, so it needs the lock; the conversion below uses only
    // a local copy.
    std::lock_guard<std::mutex> lock(mu);
    bits = gen();
  }
  // The top 24 bits fill a float's mantissa exactly: uniform in [0, 1), never 1.
  return static_cast<float>(bits >> 40) * 0x1p-24f;
}

}  // namespace base
