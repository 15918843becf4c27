#include "testutils/test_handle.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace testutils {

GTestHandle::GTestHandle() : test_thread_(std::this_thread::get_id()) {}

void GTestHandle::Log(std::string_view line) {
  std::string out(line);
  out.push_back('\n');
  std::lock_guard<std::mutex> lock(write_mu_);
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void GTestHandle::Fail(std::string_view line) { ADD_FAILURE() << line; }

void GTestHandle::Fatal(std::string_view line) {
  // FAIL() records a fatal failure and returns from the enclosing function only, which is why
  // it sits in a lambda of its own; ending the test takes the exception below.
  [&] { FAIL() << line; }();
  if (std::this_thread::get_id() == test_thread_) throw FatalTestFailure(std::string(line));
}

bool GTestHandle::Failed() const { return ::testing::Test::HasFailure(); }

}  // namespace testutils
