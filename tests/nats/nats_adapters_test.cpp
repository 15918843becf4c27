// The client library's connection adapters on a real nats-server: where replies arrive, and
// that nothing stays subscribed.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "natsio/nuid.h"
#include "natsio/status.h"
#include "tests/nats/nats_server.h"
#include "tests/nats/raw_peer.h"
#include "vesk/api/rpc_stubs.h"
#include "vesk/tools/nats_adapters.h"

namespace vesk::tools {
namespace {

using namespace std::chrono_literals;
using testutils::Bytes;
using testutils::RawMsg;
using testutils::RawSub;

constexpr std::string_view kAccount = "3f2b8c1e-0000-4000-8000-00000000000a";

class NatsAdaptersTest : public testutils::NatsPeerFixture {
 protected:
  // Makes one GetActors call over `nc` and returns the reply subject the peer saw.
  std::string ReplySubjectOfUnary(std::shared_ptr<api::BusConn> nc) {
    // Subscribed before the call is made, so that the request finds a listener. The token "acc" is
    // the account given to NewClientAPI below.
    RawSub sub(raw_, "vesk.default.client.acc.getactors");
    std::string reply;
    // The peer thread writes `reply`, and it is read only after the join. If no request comes
    // within 5 s the thread ends and `reply` stays empty, so the join cannot hang.
    std::thread peer([&] {
      if (auto m = sub.Next(5s)) {
        reply = m->reply;
        // An empty payload is accepted as a valid reply, which is enough here because only the
        // subject matters.
        testutils::RawPublish(raw_, m->reply, Bytes{});
      }
    });
    api::Client client(std::move(nc));
    auto got = client.NewClientAPI("acc").GetActors();
    peer.join();
    EXPECT_TRUE(got.ok()) << got.error().Text();
    return reply;
  }

  // Opens one ListActors stream over `nc` and returns its reply subject as the peer saw it.
  std::string ReplySubjectOfStream(std::shared_ptr<api::BusConn> nc) {
    RawSub sub(raw_, "vesk.default.sentinel.listactors");
    std::string reply;
    std::thread peer([&] {
      if (auto m = sub.Next(5s)) {
        reply = m->reply;
        // This one message ends the stream without an error, so no item has to be sent.
        testutils::RawPublish(raw_, m->reply, Bytes{0x00, 0x08, 0x03});
      }
    });
    api::Client client(std::move(nc));
    EXPECT_FALSE(client.Sentinel->ListActors(
        {}, [](const base::CancelToken&, api::ClientGetActorsReply) {}));
    peer.join();
    return reply;
  }
};

TEST_F(NatsAdaptersTest, CustomPrefixForUnaryAndStreamedReplies) {
  const std::string prefix = InboxPrefixFor(kAccount);
  auto custom = std::make_shared<CustomInboxPrefixConn>(conn_, prefix);
  // The account's prefix, then ".in." and 22 letters or digits that differ from call to call.
  const std::regex shape("_INBOX\\." + std::string(kAccount) + "\\.in\\.[0-9A-Za-z]{22}");
  const std::string unary = ReplySubjectOfUnary(custom);
  EXPECT_TRUE(std::regex_match(unary, shape)) << unary;
  const std::string streamed = ReplySubjectOfStream(custom);
  EXPECT_TRUE(std::regex_match(streamed, shape)) << streamed;
  EXPECT_NE(unary, streamed);

  // A plain connection: a plain inbox for a stream.
  const std::string plain = ReplySubjectOfStream(std::make_shared<api::NatsConn>(conn_));
  EXPECT_TRUE(std::regex_match(plain, std::regex("_INBOX\\.[0-9A-Za-z]{22}"))) << plain;

  // An anonymous identity.
  const std::string anon = InboxPrefixFor(AnonymousIdentity()) + natsio::NewNuid();
  // The generated identity takes the account's place in the same shape, and the prefix already
  // ends in a dot, so the unique part is appended directly.
  EXPECT_TRUE(
      std::regex_match(anon, std::regex("_INBOX\\.anon-[0-9A-Za-z]{22}\\.in\\.[0-9A-Za-z]{22}")))
      << anon;
  // The helpers' raw subscriptions ended with their scopes, so anything still counted would have
  // been left by the adapters.
  EXPECT_EQ(server().WaitSubscriptions(0), 0);
}

TEST_F(NatsAdaptersTest, WhoAmIRepliesOnTheRequestSubject) {
  auto whoami = std::make_shared<WhoAmIConn>(conn_);
  api::Client client(whoami);
  // Keeps the unanswered call below short; the peer's answer to the first call has to arrive
  // within it too.
  client.SetTimeout(300ms);

  RawSub sub(raw_, "vesk.default.client.whoami.me");
  api::Account account;
  account.Name = "me";
  std::thread peer([&] {
    if (auto m = sub.Next(5s)) {
      // The reply subject is the request's own subject with ".reply" added, not an inbox.
      EXPECT_EQ(m->reply, "vesk.default.client.whoami.me.reply");
      testutils::RawPublish(raw_, m->reply, *account.Marshal());
    }
  });
  auto got = client.WhoAmI->WhoAmI("me");
  peer.join();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->Name, "me");

  // Nobody answers: the time-out, and no subscription left behind.
  auto none = client.WhoAmI->WhoAmI("nobody");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "nats: timeout");
  EXPECT_EQ(natsio::StatusOf(none.error()), NATS_TIMEOUT);
  EXPECT_EQ(server().WaitSubscriptions(1), 1);  // the raw peer's own
}

TEST_F(NatsAdaptersTest, RequestWithInboxEndsItsSubscriptionWhateverHappens) {
  RawSub sub(raw_, "t.req");
  std::thread peer([&] {
    if (auto m = sub.Next(5s)) {
      EXPECT_EQ(m->reply, "t.req.back");
      // Two replies to one request: the first is returned, and the second must not keep the
      // subscription open.
      testutils::RawPublish(raw_, m->reply, testutils::B("one"));
      testutils::RawPublish(raw_, m->reply, testutils::B("two"));
    }
  });
  auto got = RequestWithInbox(*conn_, "t.req", "t.req.back", natsio::Bytes("q"), 5s);
  peer.join();
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->text(), "one");
  // The one subscription left is the raw peer's, still in scope.
  EXPECT_EQ(server().WaitSubscriptions(1), 1);

  // With the connection closed the request must fail with an error and leave no subscription. This
  // is checked by the connection's own count, since the server no longer sees this client.
  conn_->Close();
  EXPECT_EQ(RequestWithInbox(*conn_, "t.req", "t.x", natsio::Bytes("q"), 5s).error().Text(),
            "nats: connection closed");
  EXPECT_EQ(conn_->LiveSubscriptions(), 0);
}

}  // namespace
}  // namespace vesk::tools
