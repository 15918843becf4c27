// TestHandle: the one running test that a test helper reports to.
//
// Test helpers (the expecting test logger of testutils/, the orchestrator's test hooks) never talk
// to the test framework directly; they are handed a TestHandle for the test that is running. It
// offers what such helpers need of a test: write a line into its log, report a failure (the test
// goes on), report a fatal failure (the test ends), and ask whether it has failed. A Logger takes
// one through Logger::SetTest (logger.h).
//
// testutils/gtest_handle.h adapts the handle to GoogleTest; tests of the helpers themselves use a
// fake. This header depends on no test framework, so programs (the orchestrator) may hold a
// handle.
//
// Implementations must accept calls from any thread: helpers are called by relay threads,
// timers and actor workers as well as by the test's own thread.

#ifndef VESK_VESK_LOGGER_TEST_HANDLE_H_
#define VESK_VESK_LOGGER_TEST_HANDLE_H_

#include <string_view>

namespace vesk {

class TestHandle {
 public:
  virtual ~TestHandle() = default;

  // Writes `line` into the test's log; the test goes on.
  virtual void Log(std::string_view line) = 0;
  // Logs `line` and marks the test failed; the test goes on.
  virtual void Fail(std::string_view line) = 0;
  // Logs `line`, marks the test failed and ends it where the framework allows it.
  virtual void Fatal(std::string_view line) = 0;
  // Whether the test has failed so far.
  virtual bool Failed() const = 0;
};

}  // namespace vesk

#endif  // VESK_VESK_LOGGER_TEST_HANDLE_H_
