// GTestHandle: the TestHandle of a running GoogleTest test.
//
// Header-only, so that only test programs (which link GoogleTest anyway) depend on GoogleTest.

#ifndef VESK_TESTUTILS_GTEST_HANDLE_H_
#define VESK_TESTUTILS_GTEST_HANDLE_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "vesk/logger/test_handle.h"

namespace testutils {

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
class GTestHandle : public vesk::TestHandle {
 public:
  GTestHandle() : test_thread_(std::this_thread::get_id()) {}
  GTestHandle(const GTestHandle&) = delete;
  GTestHandle& operator=(const GTestHandle&) = delete;

  void Log(std::string_view line) override {
    std::string out(line);
    out.push_back('\n');
    std::lock_guard<std::mutex> lock(write_mu_);
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
  }
  void Fail(std::string_view line) override { ADD_FAILURE() << line; }
  void Fatal(std::string_view line) override {
    // FAIL() records a fatal failure and returns from the enclosing function only, which is why
    // it sits in a lambda of its own; ending the test takes the exception below.
    [&] { FAIL() << line; }();
    if (std::this_thread::get_id() == test_thread_) throw FatalTestFailure(std::string(line));
  }
  bool Failed() const override { return ::testing::Test::HasFailure(); }

 private:
  const std::thread::id test_thread_;
  std::mutex write_mu_;  // keeps concurrent log lines whole
};

}  // namespace testutils

#endif  // VESK_TESTUTILS_GTEST_HANDLE_H_
