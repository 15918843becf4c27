/*
 * Drives a SentryReporter against a local HTTP server that can hold back its answers, which lets
 * the tests fix where each report is: in flight, queued or refused. Outcomes gathers the callbacks
 * with the thread they ran on, and each test compares them with the requests the server received.
 * Hold comes before the first Capture, and Release, where used, before the Flush that must
 * succeed.
 */
#include "vesk/logger/sentry_reporter.h"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vesk/logger/http_capture.h"

namespace vesk::logger {
namespace {

using namespace std::chrono_literals;

// The outcomes a reporter gave, in the order given.
struct Outcomes {
  struct Entry {
    std::string id;
    std::string error;  // "" for a success
    std::thread::id thread;
  };
  // The callback keeps a pointer to this object, so it must outlive the reporter. The tests
  // declare it first, and it is therefore destroyed last.
  SentryReporter::Outcome Callback() {
    return [this](const std::string& id, const base::Error& err) {
      // The callback may run on the sender thread while the test thread calls Get.
      std::lock_guard lock(mu);
      entries.push_back({id, err ? err.Text() : "", std::this_thread::get_id()});
    };
  }
  std::vector<Entry> Get() {
    std::lock_guard lock(mu);
    return entries;
  }
  std::mutex mu;
  std::vector<Entry> entries;
};

std::unique_ptr<SentryReporter> NewReporter(const HttpCapture& server,
                                            SentryReporter::Options options = {}) {
  // The last path part, 7, is the project, which comes back in the request target as
  // /api/7/store/.
  auto r = SentryReporter::New("http://pub@127.0.0.1:" + std::to_string(server.port()) + "/7",
                               std::move(options));
  // A throw fails the test at once; the ASSERT macros need a function returning void.
  if (!r.ok()) throw std::runtime_error(r.error().Text());
  return std::move(*r);
}

SentryEvent Event(std::string message) { return SentryEvent{message, message, {}}; }

TEST(SentryReporterTest, SendsInOrderAndFlushWaitsForWhatWasQueued) {
  // The scheme is refused before any queue or thread is made.
  EXPECT_EQ(SentryReporter::New("ftp://k@h/1", {}).error().Text(),
            "Invalid Sentry DSN: unsupported scheme \"ftp\"");

  HttpCapture server;
  server.Hold();
  Outcomes outcomes;
  auto reporter = NewReporter(server, {.client = "t/1", .context = {.environment = "test"}});
  std::vector<std::string> ids;
  for (const char* m : {"one", "two", "three"}) {
    ids.push_back(reporter->Capture(Event(m), outcomes.Callback()));
  }
  // With the first answer held, no report can finish, so the wait has to run out.
  EXPECT_FALSE(reporter->Flush(100ms)) << "the server holds its answers";
  server.Release();
  ASSERT_TRUE(reporter->Flush(5s));

  const auto got = outcomes.Get();
  ASSERT_EQ(got.size(), 3u);
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[i].id, ids[i]);
    EXPECT_EQ(got[i].error, "");
    EXPECT_NE(got[i].thread, std::this_thread::get_id());
    const auto event = nlohmann::json::parse(requests[i].body);
    EXPECT_EQ(event["event_id"], ids[i]);
    EXPECT_EQ(event["message"], (std::vector<std::string>{"one", "two", "three"})[i]);
    EXPECT_EQ(event["server_name"], host);
    EXPECT_EQ(event["environment"], "test");
    EXPECT_EQ(requests[i].target, "/api/7/store/");
    EXPECT_EQ(requests[i].headers.at("user-agent"), "t/1");
  }
}

TEST(SentryReporterTest, TheExcessIsDroppedAndCounted) {
  HttpCapture server;
  server.Hold();
  Outcomes outcomes;
  auto reporter = NewReporter(server, {.capacity = 1});
  const std::string sent = reporter->Capture(Event("in flight"), outcomes.Callback());
  // The first report must have left the queue before the next Capture. Otherwise it could still
  // fill the single slot, and "queued" would be the one refused.
  ASSERT_TRUE(server.WaitForRequests(1, 5s));
  const std::string queued = reporter->Capture(Event("queued"), outcomes.Callback());
  const std::string dropped = reporter->Capture(Event("dropped"), outcomes.Callback());

  // The dropped report's outcome is given at once, on the caller's thread.
  auto got = outcomes.Get();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].id, dropped);
  EXPECT_EQ(got[0].error, "Sentry report queue is full");
  EXPECT_EQ(got[0].thread, std::this_thread::get_id());
  EXPECT_EQ(reporter->Dropped(), 1u);

  server.Release();
  ASSERT_TRUE(reporter->Flush(5s));
  got = outcomes.Get();
  // The refusal was recorded first, during Capture, so the two sent reports follow it at indexes 1
  // and 2.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].id, sent);
  EXPECT_EQ(got[2].id, queued);
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(SentryReporterTest, DestructionAbandonsTheSendInProgress) {
  HttpCapture server;
  server.Hold();
  Outcomes outcomes;
  // The 60 s send limit is far above the 10 s checked below, so a quick return can only come from
  // the stop request.
  auto reporter = NewReporter(server, {.send_timeout = 60s});
  reporter->Capture(Event("held"), outcomes.Callback());
  reporter->Capture(Event("never sent"), outcomes.Callback());
  // Makes sure there is a send in progress to abandon.
  ASSERT_TRUE(server.WaitForRequests(1, 5s));
  const auto start = std::chrono::steady_clock::now();
  reporter.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(outcomes.Get().empty());
  EXPECT_EQ(server.Requests().size(), 1u);
}

}  // namespace
}  // namespace vesk::logger
