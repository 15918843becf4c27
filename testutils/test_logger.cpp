/*
 * Sorts log lines by level and reports them to the attached test, checking error lines against a
 * list of expectations. Log formats the text and, for errors, asks ConsumeMatch to remove one
 * matching entry; the outcome decides between a plain log line and a test failure. Entries that
 * remain are reported by VerifyExpectations. Shared state is copied under the mutex and used after
 * its release, so predicates and test handles can call back into the logger without deadlock.
 */
#include "testutils/test_logger.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace testutils {
namespace {

constexpr std::string_view kInvalidExpectation =
    "Invalid type for expectedError. Expected a MatchMessage function or a string";

std::string_view Label(vesk::LogLevel level) {
  switch (level) {
    case vesk::LogLevel::kDebug:
      return "[DBG] ";
    case vesk::LogLevel::kNotice:
      return "[INF] ";
    case vesk::LogLevel::kTrace:
      return "[TRC] ";
    case vesk::LogLevel::kFatal:
      return "[FTL] ";
    case vesk::LogLevel::kError:
      break;
  }
  return "[ERR] ";
}

void WriteLine(std::FILE* f, const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), f);  // one write keeps concurrent lines whole
  std::fflush(f);
}

}  // namespace

ExpectedError ExpectsEqual(std::string_view text) {
  // The predicate keeps its own copy of the text, because the view may be gone by the time an
  // error line arrives.
  return ExpectedError{[want = std::string(text)](std::string_view got) { return got == want; },
                       std::string(text)};
}

TestLogger::TestLogger(vesk::TestHandle* t, bool print_to_stdout)
    : print_to_stdout_(print_to_stdout), t_(t) {}

std::function<void()> TestLogger::SetTest(vesk::TestHandle* t) {
  std::lock_guard<std::mutex> lock(mu_);
  vesk::TestHandle* previous = std::exchange(t_, t);
  // The restore function uses this logger, so it must not run after the logger is destroyed. It
  // puts back its saved handle whatever is attached by then, so nested calls must be undone in
  // reverse order.
  return [this, previous] {
    std::lock_guard<std::mutex> restore_lock(mu_);
    t_ = previous;
  };
}

void TestLogger::ExpectsError(ExpectedError expected) {
  // Rejected here, at the declaration, since calling an empty std::function later would throw
  // std::bad_function_call from within Log.
  if (!expected.MatchMessage) throw std::logic_error(std::string(kInvalidExpectation));
  auto entry = std::make_shared<const ExpectedError>(std::move(expected));
  std::lock_guard<std::mutex> lock(mu_);
  expected_errors_.push_back(std::move(entry));
}

void TestLogger::ExpectsError(std::string_view text) { ExpectsError(ExpectsEqual(text)); }

void TestLogger::ExpectsError(MatchMessage match, std::string name) {
  ExpectsError(ExpectedError{std::move(match), std::move(name)});
}

void TestLogger::VerifyExpectations() {
  std::vector<Entry> pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending = expected_errors_;
  }
  for (const Entry& e : pending) {
    std::string line = base::Format("Expected error not received: %s", e->Name);
    if (print_to_stdout_) Print(line);
    ToTest(&vesk::TestHandle::Fail, line);
  }
}

bool TestLogger::Enabled(vesk::LogLevel) const { return true; }

void TestLogger::Log(vesk::LogLevel level, std::string_view format, base::FormatArgs args) {
  std::string text = base::VFormat(format, args);
  if (level != vesk::LogLevel::kError) {
    std::string line = std::string(Label(level)) + text;
    // Printed before the test is told, because a handle's Fatal may end the test by throwing.
    if (print_to_stdout_) Print(line);
    ToTest(level == vesk::LogLevel::kFatal ? &vesk::TestHandle::Fatal : &vesk::TestHandle::Log,
           line);
    return;
  }
  if (ConsumeMatch(text)) {
    std::string line = "[ERR] (expected) " + text;
    if (print_to_stdout_) Print(line);
    ToTest(&vesk::TestHandle::Log, line);
  } else {
    ToTest(&vesk::TestHandle::Fail, "[ERR] (unexpected) " + text);
  }
}

bool TestLogger::ConsumeMatch(const std::string& text) {
  // The predicates run without the lock (they are the test's code). The accepting entry is then
  // claimed by identity; when another thread consumed it meanwhile, the search starts again on
  // the current list, so each expectation is consumed by exactly one line.
  for (;;) {
    std::vector<Entry> snapshot;
    {
      std::lock_guard<std::mutex> lock(mu_);
      snapshot = expected_errors_;
    }
    // A predicate can run several times for one line, when the search restarts, so it should not
    // count its calls.
    auto hit = std::find_if(snapshot.begin(), snapshot.end(),
                            [&](const Entry& e) { return e->MatchMessage(text); });
    if (hit == snapshot.end()) return false;
    std::lock_guard<std::mutex> lock(mu_);
    // Compares pointers, not texts, so expecting "x" twice takes two lines "x". If two threads
    // match the same single entry, the slower one finds it gone, takes a new snapshot and returns
    // false.
    auto it = std::find(expected_errors_.begin(), expected_errors_.end(), *hit);
    if (it != expected_errors_.end()) {
      expected_errors_.erase(it);
      return true;
    }
  }
}

vesk::TestHandle* TestLogger::Handle() const {
  std::lock_guard<std::mutex> lock(mu_);
  return t_;
}

void TestLogger::ToTest(void (vesk::TestHandle::*report)(std::string_view),
                        const std::string& line) {
  // The line goes to the handle read here, even if SetTest swaps it before the call below.
  vesk::TestHandle* t = Handle();
  if (t == nullptr) {
    // No test attached (yet): keep the line rather than lose it.
    WriteLine(stderr, line);
    return;
  }
  (t->*report)(line);
}

void TestLogger::Print(const std::string& line) const { WriteLine(stdout, line); }

}  // namespace testutils
