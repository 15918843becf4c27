// TestHandle: the one running test that a test helper reports to.
//
// Test helpers (the expecting TestLogger, the orchestrator's test hooks) never talk to the test
// framework directly; they are handed a TestHandle for the test that is running. It offers what
// such helpers need of a test: write a line into its log, report a failure (the test goes on),
// report a fatal failure (the test ends), and ask whether it has failed.
//
// GTestHandle adapts the handle to GoogleTest. Tests of the helpers themselves use a fake.
//
// Implementations must accept calls from any thread: helpers are called by relay threads,
// timers and actor workers as well as by the test's own thread.

#ifndef VESK_TESTUTILS_TEST_HANDLE_H_
#define VESK_TESTUTILS_TEST_HANDLE_H_

#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

namespace testutils {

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

// Thrown by GTestHandle::Fatal on the test's own thread to end the running test.
// Its what() is the fatal line.
class FatalTestFailure : public std::runtime_error {
 public:
  explicit FatalTestFailure(const std::string& line) : std::runtime_error(line) {}
};

// The TestHandle of the GoogleTest test that is running when it is made.
//
// Log writes the line to standard error. Fail records a non-fatal failure (ADD_FAILURE).
// Fatal records a fatal failure and, only when called on the thread that made the handle (the
// test's own thread), throws FatalTestFailure so that the test body unwinds; GoogleTest reports
// the exception as well. On any other thread a fatal failure is recorded and the call returns:
// GoogleTest cannot end a test from a foreign thread.
//
// Make it inside the test body and keep it alive while anything may report to it.
class GTestHandle : public TestHandle {
 public:
  GTestHandle();
  GTestHandle(const GTestHandle&) = delete;
  GTestHandle& operator=(const GTestHandle&) = delete;

  void Log(std::string_view line) override;
  void Fail(std::string_view line) override;
  void Fatal(std::string_view line) override;
  bool Failed() const override;

 private:
  const std::thread::id test_thread_;
  std::mutex write_mu_;  // keeps concurrent log lines whole
};

}  // namespace testutils

#endif  // VESK_TESTUTILS_TEST_HANDLE_H_
