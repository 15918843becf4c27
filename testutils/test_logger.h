// TestLogger: a Logger for integration tests that expects some error lines and fails on others.
//
// Every line is written into the log of the attached test, with a label: "[DBG] ", "[INF] ",
// "[TRC] ", "[FTL] " (a fatal failure of the test), "[ERR] (expected) " and "[ERR] (unexpected) "
// (a failure of the test). Debug and trace lines are always written.
//
// A test declares the error lines it expects with ExpectsError. An error line is matched on its
// fully formatted text against the pending expectations in declaration order; the first that
// accepts it is consumed. An error line that no expectation accepts fails the test.
// VerifyExpectations, called at the end of a test, fails it once for each expectation that never
// came; it leaves the list alone, so calling it again reports the same ones again.
//
// With print_to_stdout every line but the unexpected errors is also printed to standard output.
//
// Ownership: the logger does not own the TestHandle; the handle must outlive its attachment
// (until SetTest's restore function or another SetTest puts a different one in place).
// Thread-safety: every member function may be called from any thread. One mutex guards the
// attached handle and the expectation list; it is never held while a predicate or the test
// handle is called.

#ifndef VESK_TESTUTILS_TEST_LOGGER_H_
#define VESK_TESTUTILS_TEST_LOGGER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/logger/logger.h"
#include "vesk/logger/test_handle.h"

namespace testutils {

// Answers whether the fully formatted text of an error line is the one expected.
using MatchMessage = std::function<bool(std::string_view)>;

// One expected error line: the predicate, and how it is named when it never comes.
struct ExpectedError {
  testutils::MatchMessage MatchMessage;
  std::string Name;
};

// An expectation that accepts exactly `text` (same bytes, same length) and is named by it.
ExpectedError ExpectsEqual(std::string_view text);

class TestLogger : public vesk::Logger {
 public:
  // `t` receives the lines (it may be attached later with SetTest); `print_to_stdout` also prints
  // them to standard output.
  explicit TestLogger(vesk::TestHandle* t = nullptr, bool print_to_stdout = false);
  TestLogger(const TestLogger&) = delete;
  TestLogger& operator=(const TestLogger&) = delete;

  // Attaches `t` and returns a function that puts back the handle attached before this call.
  std::function<void()> SetTest(vesk::TestHandle* t) override;

  // Declares an expected error line. The string form expects exactly that text
  // (ExpectsEqual); the predicate form is named `name` when it never comes. A predicate that
  // holds no function is a programming error: std::logic_error with the text
  // "Invalid type for expectedError. Expected a MatchMessage function or a string".
  void ExpectsError(ExpectedError expected);
  void ExpectsError(std::string_view text);
  void ExpectsError(MatchMessage match, std::string name = "<MatchMessage>");

  // Fails the test with "Expected error not received: %s" for every pending expectation, first
  // to last. The list is not changed.
  void VerifyExpectations();

  // vesk::Logger. Every level is enabled.
  bool Enabled(vesk::LogLevel level) const override;
  void Log(vesk::LogLevel level, std::string_view format, base::FormatArgs args) override;

 private:
  using Entry = std::shared_ptr<const ExpectedError>;

  // Consumes the first pending expectation that accepts `text`; false when none does.
  bool ConsumeMatch(const std::string& text);
  vesk::TestHandle* Handle() const;
  // Writes `line` to the test through `report`, or to standard error when no test is attached.
  void ToTest(void (vesk::TestHandle::*report)(std::string_view), const std::string& line);
  void Print(const std::string& line) const;

  const bool print_to_stdout_;
  mutable std::mutex mu_;
  vesk::TestHandle* t_ = nullptr;       // guarded by mu_
  std::vector<Entry> expected_errors_;  // guarded by mu_; declaration order
};

}  // namespace testutils

#endif  // VESK_TESTUTILS_TEST_LOGGER_H_
