/*
 * Checks the mapping between NATS status codes and base::Error values in both directions:
 * StatusError gives the error for a code, StatusOf reads the code back, and Is must match errors
 * obtained by either route. It also pins how durations become whole milliseconds and which error a
 * failed connection attempt yields. Only the last test tries to open a connection.
 */
#include "natsio/status.h"

#include <gtest/gtest.h>

#include <chrono>

#include "natsio/connection.h"

namespace natsio {
namespace {

TEST(StatusTest, WellKnownCodesHaveTheirTextsAndKeepTheirCode) {
  const struct {
    natsStatus status;
    const char* text;
  } cases[] = {
      {NATS_TIMEOUT, "nats: timeout"},
      {NATS_CONNECTION_CLOSED, "nats: connection closed"},
      {NATS_NO_SERVER, "nats: no servers available for connection"},
      {NATS_STALE_CONNECTION, "nats: stale connection"},
      {NATS_INVALID_SUBSCRIPTION, "nats: invalid subscription"},
      {NATS_SLOW_CONSUMER, "nats: slow consumer, messages dropped"},
  };
  for (const auto& c : cases) {
    const base::Error& err = StatusError(c.status);
    EXPECT_EQ(err.Text(), c.text);
    EXPECT_EQ(StatusOf(err), c.status);
    EXPECT_TRUE(err.Is(StatusError(c.status))) << c.text;
    // The exact texts never grow libnats' explanation.
    EXPECT_TRUE(LastError(c.status).Is(err)) << c.text;
  }
  EXPECT_TRUE(ErrTimeout().Is(StatusError(NATS_TIMEOUT)));
}

TEST(StatusTest, ClassificationLooksThroughWrappingAndIgnoresOtherErrors) {
  // The outer error adds its own text, so StatusOf has to search the chain of causes to find the
  // timeout.
  base::Error wrapped = base::Error::Wrap("call failed: nats: timeout", ErrTimeout());
  EXPECT_EQ(StatusOf(wrapped), NATS_TIMEOUT);
  // Another error with the same numeric code is not a NATS error.
  EXPECT_EQ(StatusOf(base::Error::WithCode("exit status 26", NATS_TIMEOUT)), NATS_OK);
  EXPECT_EQ(StatusOf(base::Error()), NATS_OK);
}

TEST(StatusTest, EveryCodeHasAText) {
  // Starts at 1 because 0 is NATS_OK. Codes after NATS_MISSED_HEARTBEAT would not be covered
  // without moving this bound.
  for (int i = 1; i <= static_cast<int>(NATS_MISSED_HEARTBEAT); ++i) {
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(StatusError(static_cast<natsStatus>(i)).Text().rfind("nats: ", 0), 0u) << i;
  }
}

TEST(StatusTest, TimeoutsRoundUpToWholeMilliseconds) {
  using namespace std::chrono;
  EXPECT_EQ(TimeoutMillis(nanoseconds(1)), 1);
  EXPECT_EQ(TimeoutMillis(milliseconds(5)), 5);
  // 5001 microseconds are 5.001 ms, so any remainder must push the result up to 6. Zero and
  // negative durations still give 1.
  EXPECT_EQ(TimeoutMillis(microseconds(5001)), 6);
  EXPECT_EQ(TimeoutMillis(nanoseconds(0)), 1);
  EXPECT_EQ(TimeoutMillis(seconds(-1)), 1);
}

TEST(StatusTest, NoServerListeningGivesTheNoServersError) {
  Options opts;
  opts.url = "nats://127.0.0.1:1";
  opts.connect_timeout = std::chrono::milliseconds(500);
  auto conn = Connection::Connect(opts);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().Text(), "nats: no servers available for connection");
  EXPECT_EQ(StatusOf(conn.error()), NATS_NO_SERVER);
}

}  // namespace
}  // namespace natsio
