// Durations in the notation of configuration files and log lines.
//
// ParseDuration reads a signed sequence of decimal numbers, each with an optional fraction
// and a unit: "300ms", "-1.5h", "2h45m", "0". Units: "ns", "us" (or "µs", "μs"), "ms", "s",
// "m", "h". Faults are reported with these texts (the input quoted):
//   time: invalid duration "x"
//   time: missing unit in duration "1"
//   time: unknown unit "d" in duration "1d"
// Values beyond the range of a signed 64-bit count of nanoseconds are invalid.
//
// FormatDuration writes the shortest form that reads back to the same value: "1h2m3.5s",
// "1.5s", "100ms", "2µs", "0s". Units from hours down; below one second the largest unit that
// keeps an integer part.
//
// Both are pure functions and thread-safe.

#ifndef VESK_BASE_DURATION_H_
#define VESK_BASE_DURATION_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace base

#endif  // VESK_BASE_DURATION_H_
