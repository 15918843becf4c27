/*
 * Checks the backoff sequence by its exact values, then drives SendOutput with scripted attempts.
 * The table test injects a wait that only records delays, so it takes no real time; the last test
 * uses the default wait and stops it from a second thread.
 */
#include "vesk/envelope_output.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "vesk/logger/recording_logger.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

using logger::RecordingLogger;

const base::Error kBusy = base::Error::New("SERVERTOOBUSY error: too many pending requests");
bool IsBusy(const base::Error& err) { return err.Is(kBusy); }

TEST(BusyBackoffTest, GrowsByHalfWhileBelowTenSeconds) {
  BusyBackoff backoff;
  std::vector<nanoseconds> waits;
  for (int i = 0; i < 17; ++i) waits.push_back(backoff.Next());
  EXPECT_EQ(waits[0], 50ms);
  EXPECT_EQ(waits[1], 75ms);
  EXPECT_EQ(waits[2], 112500us);
  EXPECT_EQ(waits[3], 168750us);
  // Exact integers show the rounding: 6487316892 * 3 / 2 is 9730975338, still below ten seconds,
  // so it grows once more to 14596463007.
  EXPECT_EQ(waits[12], nanoseconds(6487316892));
  EXPECT_EQ(waits[13], nanoseconds(9730975338));
  EXPECT_EQ(waits[14], nanoseconds(14596463007));
  // The delay has passed ten seconds, so it no longer grows.
  EXPECT_EQ(waits[16], nanoseconds(14596463007));
  nanoseconds first14{0};
  for (int i = 0; i < 14; ++i) first14 += waits[i];
  // The first 14 waits add up to about 29.09 s, which is how long a busy daemon is retried before
  // the delay levels off.
  EXPECT_GT(first14, 29s);
  EXPECT_LT(first14, 30s);
}

TEST(SendOutputTest, RetriesWhileBusyThenReportsTheAnswer) {
  struct Case {
    const char* name;
    int busy;  // busy answers before the final one
    base::Result<api::EnvelopeAck> final;
    std::string error;  // of the result; empty: none
    bool logged;
  };
  api::EnvelopeAck accepted;
  accepted.Status = api::EnvelopeAck_ReceptionStatus::ACCEPTED;
  api::EnvelopeAck refused;
  refused.Status = api::EnvelopeAck_ReceptionStatus::ERROR;
  refused.Reason = "no such output";
  const Case cases[] = {
      {"accepted after two busy answers", 2, accepted, "", false},
      {"refused by the daemon", 0, refused, "no such output", false},
      {"another error", 1, base::Error::New("nats: timeout"), "nats: timeout", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int attempts = 0;
    std::vector<nanoseconds> waits;
    RecordingLogger log;
    OutputResult r = SendOutput(
        [&]() -> base::Result<api::EnvelopeAck> {
          // The old value is compared, so with busy = 2 attempts 0 and 1 are refused and the third
          // call gives the final answer.
          return attempts++ < c.busy ? base::Result<api::EnvelopeAck>(kBusy) : c.final;
        },
        IsBusy, log, std::stop_token(),
        [&](nanoseconds d, std::stop_token) {
          // Returning true reports that the delay passed without a stop, so SendOutput tries again
          // at once.
          waits.push_back(d);
          return true;
        });
    EXPECT_EQ(attempts, c.busy + 1);
    ASSERT_EQ(waits.size(), static_cast<size_t>(c.busy));
    if (c.busy == 2) {
      EXPECT_EQ(waits, (std::vector<nanoseconds>{50ms, 75ms}));
    }
    EXPECT_EQ(r.err.Text(), c.error);
    // A failed call carries no acknowledgement to compare with.
    if (c.final.ok()) {
      EXPECT_EQ(r.ack, *c.final);
    }
    const std::vector<std::string> errors = log.Texts(LogLevel::kError);
    // A refusal by the daemon is an answered call: its reason comes back as the error, but only
    // failed calls are logged.
    EXPECT_EQ(errors.size(), c.logged ? 1u : 0u);
    if (c.logged) {
      EXPECT_EQ(errors[0], "Error sending envelope: " + c.error);
    }
  }
}

TEST(SendOutputTest, AStopEndsTheBusyWaitWithoutAThread) {
  base::CancelSource source;
  RecordingLogger log;
  // Atomic because the stopper thread reads it while SendOutput's thread counts.
  std::atomic<int> attempts = 0;
  auto start = std::chrono::steady_clock::now();
  // The stop comes while SendOutput waits after its first refusal; on a loaded machine the
  // stopper may be late, so later attempts are allowed, but the wait must end at the stop.
  std::jthread stopper([&] {
    while (attempts.load() == 0) std::this_thread::sleep_for(1ms);
    source.Cancel();
  });
  OutputResult r = SendOutput(
      [&]() -> base::Result<api::EnvelopeAck> {
        // Each attempt is busy, so only the stop can end the loop.
        ++attempts;
        return kBusy;
      },
      IsBusy, log, source.Token().stop_token());
  EXPECT_EQ(r.err, base::ErrCanceled());
  // A generous bound: the stop comes within milliseconds on an idle machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_GE(attempts.load(), 1);
  EXPECT_EQ(log.Texts(LogLevel::kError),
            std::vector<std::string>{"Error sending envelope: context canceled"});
}

}  // namespace
}  // namespace vesk
