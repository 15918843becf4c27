#include "vesk/logger/sentry_event.h"

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vesk/logger/http_capture.h"

namespace vesk::logger {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

TEST(SentryDSNTest, ParsesTheStoreEndpointAndCredentials) {
  struct Case {
    std::string dsn;
    std::string url;
    std::string auth;
  };
  const std::vector<Case> cases = {
      {"https://pub@o1.ingest.example/42", "https://o1.ingest.example/api/42/store/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub"},
      {"http://pub:sec@127.0.0.1:9000/sub/path/7/", "http://127.0.0.1:9000/sub/path/api/7/store/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=pub, sentry_secret=sec"},
      {"http://k@[::1]:8080/3?opt=1", "http://[::1]:8080/api/3/store/",
       "Sentry sentry_version=7, sentry_client=c/1, sentry_key=k"},
  };
  for (const Case& c : cases) {
    auto dsn = SentryDSN::Parse(c.dsn);
    ASSERT_TRUE(dsn.ok()) << c.dsn << ": " << dsn.error().Text();
    EXPECT_EQ(dsn->StoreURL(), c.url);
    EXPECT_EQ(dsn->AuthHeader("c/1"), c.auth);
  }
}

TEST(SentryDSNTest, RefusesWhatCannotBeSentTo) {
  struct Case {
    std::string dsn;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"", "no scheme"},
      {"pub@host/1", "no scheme"},
      {"ftp://pub@host/1", "unsupported scheme \"ftp\""},
      {"file://pub@/etc/1", "unsupported scheme \"file\""},
      {"https://host/1", "no public key"},
      {"https://:sec@host/1", "no public key"},
      {"https://pub@/1", "no host"},
      {"https://pub@host:99999/1", "invalid port"},
      {"https://pub@host:x/1", "invalid port"},
      {"https://pub@host", "no project ID"},
      {"https://pub@host/", "no project ID"},
      {"https://pub@host/1\r\nX-Injected: 1", "blanks or control characters"},
  };
  for (const Case& c : cases) {
    auto dsn = SentryDSN::Parse(c.dsn);
    ASSERT_FALSE(dsn.ok()) << c.dsn;
    EXPECT_EQ(dsn.error().Text(), "Invalid Sentry DSN: " + c.reason) << c.dsn;
  }
}

TEST(SentryEventTest, BodyCarriesTheMessageItsFormatAndParameters) {
  const int count = 3;
  const double ratio = 0.5;
  const double inf = 1.0 / 0.0;
  const bool flag = true;
  const std::string name = "db";
  const base::FormatArg args[] = {base::FormatArg(count), base::FormatArg(ratio),
                                  base::FormatArg(inf), base::FormatArg(flag),
                                  base::FormatArg(name)};
  SentryEvent event{"lost 3 rows in db \xff", "lost %d rows in %s", {}};
  for (const auto& a : args) event.params.push_back(SentryParam::From(a));

  const std::string id = NewSentryEventID();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}"))) << id;
  EXPECT_NE(id, NewSentryEventID());

  const auto when = std::chrono::system_clock::time_point(1700000000123456us);
  auto j = nlohmann::json::parse(
      SentryEventJSON(event, id, when, {.server_name = "host1", .release = "1.2"}));
  EXPECT_EQ(j["event_id"], id);
  EXPECT_EQ(j["timestamp"], "2023-11-14T22:13:20.123456Z");
  EXPECT_EQ(j["level"], "error");
  EXPECT_EQ(j["logger"], "root");
  EXPECT_EQ(j["platform"], "native");
  EXPECT_EQ(j["server_name"], "host1");
  EXPECT_EQ(j["release"], "1.2");
  EXPECT_FALSE(j.contains("environment"));
  EXPECT_EQ(j["message"], "lost 3 rows in db \xef\xbf\xbd");
  EXPECT_EQ(j["logentry"]["message"], "lost %d rows in %s");
  EXPECT_EQ(j["logentry"]["params"], nlohmann::json::parse(R"([3, 0.5, "+Inf", true, "db"])"));
  EXPECT_EQ(j["tags"], nlohmann::json::object());
}

TEST(SentryTransportTest, PostsToTheStoreEndpoint) {
  HttpCapture server;
  auto dsn = SentryDSN::Parse("http://pub:sec@127.0.0.1:" + std::to_string(server.port()) + "/s/9");
  ASSERT_TRUE(dsn.ok());
  SentryTransport transport(*dsn, "vesk-tamsel/0", 5s);

  EXPECT_FALSE(transport.Send(R"({"a":1})"));
  server.SetStatus(429);
  EXPECT_EQ(transport.Send("{}").Text(), "unexpected HTTP status 429");

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/s/api/9/store/");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_EQ(requests[0].headers["user-agent"], "vesk-tamsel/0");
  EXPECT_EQ(requests[0].headers["x-sentry-auth"],
            "Sentry sentry_version=7, sentry_client=vesk-tamsel/0, sentry_key=pub, "
            "sentry_secret=sec");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(server.Connections(), 1) << "the connection is kept between sends";
}

TEST(SentryTransportTest, FailuresOfTheTransfer) {
  int closed_port;
  {
    HttpCapture gone;
    closed_port = gone.port();
  }
  auto dsn = SentryDSN::Parse("http://pub@127.0.0.1:" + std::to_string(closed_port) + "/1");
  ASSERT_TRUE(dsn.ok());
  EXPECT_THAT(SentryTransport(*dsn, "c", 5s).Send("{}").Text(),
              StartsWith("Couldn't connect to server"));

  HttpCapture slow;
  slow.Hold();
  dsn = SentryDSN::Parse("http://pub@127.0.0.1:" + std::to_string(slow.port()) + "/1");
  ASSERT_TRUE(dsn.ok());
  EXPECT_THAT(SentryTransport(*dsn, "c", 100ms).Send("{}").Text(),
              StartsWith("Timeout was reached"));

  // A stop request abandons a send that waits for its answer.
  HttpCapture held;
  held.Hold();
  dsn = SentryDSN::Parse("http://pub@127.0.0.1:" + std::to_string(held.port()) + "/1");
  ASSERT_TRUE(dsn.ok());
  std::stop_source stop;
  std::jthread stopper([&] {
    held.WaitForRequests(1, 5s);
    stop.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THAT(SentryTransport(*dsn, "c", 30s).Send("{}", stop.get_token()).Text(),
              StartsWith("Operation was aborted by an application callback"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
}  // namespace vesk::logger
