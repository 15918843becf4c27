/*
 * Checks how TestLogger labels, formats and routes lines, and how GTestHandle turns them into
 * GoogleTest failures. The logger tests attach a FakeTest, drive the logger through its public
 * calls and compare the recorded lists as a whole, so a missing, extra or reordered line fails
 * them. Expectations are registered before the error that should meet them, because each error is
 * judged as it arrives. The GTestHandle tests cause real failures and catch them with the macros
 * of gtest-spi.h, which keeps the surrounding test green.
 */
#include "testutils/test_logger.h"
#include "testutils/gtest_handle.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testutils {
namespace {

// Records what the logger reports, by kind.
class FakeTest : public vesk::TestHandle {
 public:
  // All three kinds go through Add and only record. Fatal returns to its caller here, so a test
  // can go on to check the lists after Fatalf.
  void Log(std::string_view line) override { Add(logs, line); }
  void Fail(std::string_view line) override { Add(fails, line); }
  void Fatal(std::string_view line) override { Add(fatals, line); }
  // Failed when a Fail or a Fatal line was recorded; plain log lines do not count.
  bool Failed() const override {
    std::lock_guard<std::mutex> lock(mu);
    return !fails.empty() || !fatals.empty();
  }

  std::vector<std::string> logs, fails, fatals;

 private:
  void Add(std::vector<std::string>& to, std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    to.emplace_back(line);
  }
  // Guards the three lists while lines arrive from several threads; mutable because the const
  // Failed() locks it too. The tests read the lists directly, without the lock, so they do so only
  // after joining their threads.
  mutable std::mutex mu;
};

using Lines = std::vector<std::string>;

TEST(TestLoggerTest, LabelsAndWhereEachLineGoes) {
  FakeTest t;
  TestLogger log(&t);
  for (auto level : {vesk::LogLevel::kDebug, vesk::LogLevel::kError, vesk::LogLevel::kFatal,
                     vesk::LogLevel::kNotice, vesk::LogLevel::kTrace}) {
    EXPECT_TRUE(log.Enabled(level));
  }
  // The expectation is compared with the message alone, without its label: "wanted %d" with 7
  // becomes "wanted 7" and is met, so that error is logged as expected. "surprise 100" meets
  // nothing and goes to Fail.
  log.ExpectsError("wanted 7");
  log.Debugf("d %d", 1);
  log.Noticef("n %s", "x");
  log.Tracef("t %q", "y");
  log.Errorf("wanted %d", 7);
  log.Errorf("surprise %v", 100);
  log.Fatalf("end %d%%", 5);
  EXPECT_EQ(t.logs,
            (Lines{"[DBG] d 1", "[INF] n x", "[TRC] t \"y\"", "[ERR] (expected) wanted 7"}));
  EXPECT_EQ(t.fails, (Lines{"[ERR] (unexpected) surprise 100"}));
  EXPECT_EQ(t.fatals, (Lines{"[FTL] end 5%"}));
}

TEST(TestLoggerTest, MatchesFormattedTextExactly) {
  FakeTest t;
  TestLogger log(&t);
  // Neither near miss uses up the expectation, which is why the third error, formatted to exactly
  // "a 1", still finds it and is the one line in logs.
  log.ExpectsError(ExpectsEqual("a 1"));
  log.Errorf("a %d ", 1);  // one byte longer
  log.Errorf("a");         // shorter
  log.Errorf("a %d", 1);
  EXPECT_EQ(t.logs, (Lines{"[ERR] (expected) a 1"}));
  EXPECT_EQ(t.fails, (Lines{"[ERR] (unexpected) a 1 ", "[ERR] (unexpected) a"}));
}

TEST(TestLoggerTest, EachLineConsumesOnlyTheFirstAcceptingExpectation) {
  FakeTest t;
  TestLogger log(&t);
  // Three expectations, two errors. "boom" would satisfy all three but takes just the first;
  // "bold" then takes the predicate. The last "boom" stays pending and is what VerifyExpectations
  // reports.
  log.ExpectsError("boom");
  log.ExpectsError([](std::string_view s) { return s.starts_with("bo"); }, "starts with bo");
  log.ExpectsError("boom");
  log.Errorf("boom");
  log.Errorf("bold");
  log.VerifyExpectations();
  EXPECT_EQ(t.logs, (Lines{"[ERR] (expected) boom", "[ERR] (expected) bold"}));
  EXPECT_EQ(t.fails, (Lines{"Expected error not received: boom"}));
}

TEST(TestLoggerTest, VerifyReportsPendingEveryTimeAndNothingWhenMet) {
  FakeTest t;
  TestLogger log(&t);
  log.VerifyExpectations();
  EXPECT_TRUE(t.fails.empty());
  log.ExpectsError("one");
  // This predicate accepts nothing, so "two" stays pending to the end of the test, whatever is
  // logged.
  log.ExpectsError(ExpectedError{[](std::string_view) { return false; }, "two"});
  // Verifying does not remove what it reports: two calls with two pending expectations give four
  // lines, in the order of registration.
  log.VerifyExpectations();
  log.VerifyExpectations();
  EXPECT_EQ(t.fails,
            (Lines{"Expected error not received: one", "Expected error not received: two",
                   "Expected error not received: one", "Expected error not received: two"}));
  log.Errorf("one");
  // Drops the four earlier reports, so the next comparison shows just what is pending after "one"
  // was met.
  t.fails.clear();
  log.VerifyExpectations();
  EXPECT_EQ(t.fails, (Lines{"Expected error not received: two"}));
}

TEST(TestLoggerTest, PrintToStdoutSkipsUnexpectedErrors) {
  FakeTest t;
  TestLogger log(&t, /*print_to_stdout=*/true);
  log.ExpectsError("e 1");
  log.ExpectsError("never");
  // Capturing starts before the first line is logged, since output written earlier would be
  // missing from the captured text.
  testing::internal::CaptureStdout();
  log.Noticef("n %d", 1);
  log.Debugf("d");
  log.Errorf("e %d", 1);
  // Meets no expectation, so it is absent from the captured text but still reaches the handle
  // through Fail. The report of the pending "never" appears in both places.
  log.Errorf("secret %s", "unexpected");
  log.VerifyExpectations();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[INF] n 1\n[DBG] d\n[ERR] (expected) e 1\nExpected error not received: never\n");
  EXPECT_EQ(t.fails,
            (Lines{"[ERR] (unexpected) secret unexpected", "Expected error not received: never"}));
}

TEST(TestLoggerTest, NestedSetTestRestoresInReverse) {
  FakeTest a, b, c;
  TestLogger log(&a);
  // Each SetTest returns a function that puts back the handle it replaced: restore_a brings back
  // a, restore_b brings back b. Calling them in reverse order walks c, b, a, and each handle
  // receives exactly one line.
  auto restore_a = log.SetTest(&b);
  auto restore_b = log.SetTest(&c);
  log.Noticef("to c");
  restore_b();
  log.Noticef("to b");
  restore_a();
  log.Noticef("to a");
  EXPECT_EQ(a.logs, (Lines{"[INF] to a"}));
  EXPECT_EQ(b.logs, (Lines{"[INF] to b"}));
  EXPECT_EQ(c.logs, (Lines{"[INF] to c"}));

  // The first restore function alone brings back the handle from before the first SetTest.
  auto first = log.SetTest(&b);
  log.SetTest(&c);
  // The current handle is c, yet this goes straight to a, because the function restores the handle
  // it remembered and not the one before the current.
  first();
  log.Noticef("again a");
  EXPECT_EQ(a.logs.back(), "[INF] again a");
}

TEST(TestLoggerTest, LinesBeforeATestIsAttachedGoToStandardError) {
  TestLogger log;
  testing::internal::CaptureStderr();
  log.Noticef("early %d", 1);
  // Without a handle there is also no expectation to meet, so the error carries the (unexpected)
  // label on standard error.
  log.Errorf("early %s", "failure");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[INF] early 1\n[ERR] (unexpected) early failure\n");
}

TEST(TestLoggerTest, EmptyPredicateIsRejected) {
  TestLogger log;
  try {
    // An empty std::function-like matcher is refused at registration. FAIL() returns from the
    // test, so reaching it means that nothing was thrown.
    log.ExpectsError(MatchMessage{}, "nothing");
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "Invalid type for expectedError. Expected a MatchMessage function or a string");
  }
}

TEST(TestLoggerTest, ConcurrentLinesConsumeEachExpectationOnce) {
  FakeTest t;
  TestLogger log(&t);
  constexpr int kThreads = 8, kPerThread = 50;
  // 8 threads with 50 errors each make 400 lines for 400 equal expectations. If two lines shared
  // one expectation, some would stay pending and be reported; if one line used up two, a later
  // line would be unexpected. Either way Failed() turns true.
  for (int i = 0; i < kThreads * kPerThread; ++i) log.ExpectsError("hit");
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < kPerThread; ++j) log.Errorf("hit");
    });
  }
  // All threads must be done before verifying, or expectations still about to be met would be
  // reported as pending.
  for (auto& th : threads) th.join();
  log.VerifyExpectations();
  EXPECT_FALSE(t.Failed()) << (t.fails.empty() ? "" : t.fails.front());
  EXPECT_EQ(t.logs.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(GTestHandleTest, FailIsNonFatal) {
  // The macro passes only if the statement produces exactly one non-fatal failure whose message
  // contains the given text.
  EXPECT_NONFATAL_FAILURE(GTestHandle().Fail("[ERR] (unexpected) x"), "[ERR] (unexpected) x");
}

TEST(GTestHandleTest, FatalThrowsOnTheTestThreadOnly) {
  // GoogleTest runs this statement inside a static function, so it cannot use local variables of
  // the test; the handle and the flag are therefore declared within it. Exactly one failure is
  // allowed, so the ADD_FAILURE for a missing exception would make the check itself fail.
  EXPECT_FATAL_FAILURE(
      {
        GTestHandle h;
        bool thrown = false;
        try {
          h.Fatal("[FTL] here");
        } catch (const FatalTestFailure& e) {
          thrown = std::string(e.what()) == "[FTL] here";
        }
        if (!thrown) ADD_FAILURE() << "no FatalTestFailure on the test thread";
      },
      "[FTL] here");
  // An exception escaping the other thread would end the process.
  EXPECT_FATAL_FAILURE_ON_ALL_THREADS(
      {
        GTestHandle h;
        std::thread([&h] { h.Fatal("[FTL] elsewhere"); }).join();
      },
      "[FTL] elsewhere");
}

TEST(GTestHandleTest, LoggerReportsThroughGoogleTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        GTestHandle h;
        TestLogger log(&h);
        log.Errorf("stray %d", 3);
      },
      "[ERR] (unexpected) stray 3");
}

}  // namespace
}  // namespace testutils
