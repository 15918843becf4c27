// natsio against a real nats-server; the other side of each exchange is plain libnats.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/event.h"
#include "natsio/connection.h"
#include "natsio/status.h"
#include "tests/nats/nats_server.h"

namespace {

using namespace std::chrono_literals;
using natsio::Bytes;
using natsio::Message;

// The subclass gives these tests a suite name of their own, and with it one server for all of
// them.
class NatsioTest : public testutils::NatsServerFixture {};

TEST_F(NatsioTest, SubscribedMessagesArriveWhole) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  // Shared with the handler, which runs on a delivery thread. Four slots for two messages, so
  // TrySend() has room for both.
  auto got = std::make_shared<base::Channel<Message>>(4);
  auto sub = conn->Subscribe("t.whole", [got](Message m) { (void)got->TrySend(std::move(m)); });
  ASSERT_TRUE(sub.ok()) << sub.error().Text();
  // An error converts to true, so ASSERT_FALSE expects success. The round trip makes sure the
  // server knows the subscription before a different connection publishes; between two connections
  // there is no order otherwise.
  ASSERT_FALSE(conn->Flush());

  natsConnection* raw = RawConnect();
  // The NUL and the 0xff byte would show a payload handled as a C string or as UTF-8 text; the
  // length is passed as 4 for the same reason.
  const char payload[] = {'a', '\0', '\xff', 'b'};
  ASSERT_EQ(natsConnection_PublishRequest(raw, "t.whole", "r.x", payload, 4), NATS_OK);
  ASSERT_EQ(natsConnection_Publish(raw, "t.whole", nullptr, 0), NATS_OK);

  std::optional<Message> m;
  ASSERT_EQ(got->ReceiveFor(m, 5s), base::ChannelStatus::kOk);
  EXPECT_EQ(m->subject, "t.whole");
  EXPECT_EQ(m->reply, "r.x");
  EXPECT_EQ(m->text(), std::string_view(payload, 4));
  // The second message reuses `m`, so the empty checks also show that nothing of the first one
  // remains.
  ASSERT_EQ(got->ReceiveFor(m, 5s), base::ChannelStatus::kOk);
  EXPECT_TRUE(m->data.empty());
  EXPECT_TRUE(m->reply.empty());
}

TEST_F(NatsioTest, RequestGetsTheReplyOrTimesOutWhenNobodyListens) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  // Nobody listens: a time-out, never an empty "no responders" message taken as the reply.
  auto start = std::chrono::steady_clock::now();
  auto none = conn->Request("t.nobody", Bytes("x"), 200ms);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "nats: timeout");
  EXPECT_EQ(natsio::StatusOf(none.error()), NATS_TIMEOUT);
  // Shows that the request really waited instead of failing at once; 10 ms below the 200 ms asked
  // for leaves slack for timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);

  auto echo = conn->Subscribe("t.echo", [conn](Message m) {
    std::string back = "re:" + std::string(m.text());
    (void)conn->Publish(m.reply, Bytes(back));
  });
  ASSERT_TRUE(echo.ok());
  ASSERT_FALSE(conn->Flush());
  auto reply = conn->Request("t.echo", Bytes("hi"), 5s);
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  EXPECT_EQ(reply->text(), "re:hi");
}

TEST_F(NatsioTest, HandlerStateLivesUntilTheLastDeliveryAndNothingIsLeft) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  // The server is shared by the suite, so subscriptions of earlier tests must be gone before the
  // counts below mean anything.
  const int before = server().WaitSubscriptions(0);
  ASSERT_EQ(before, 0);

  // A handler still running when the subscription goes keeps its captured state.
  auto entered = std::make_shared<base::Event>();
  auto release = std::make_shared<base::Event>();
  auto state = std::make_shared<std::vector<std::string>>();
  // Watches the state without owning it. Once the local reference is reset, the handler's capture
  // is the sole owner, so expiry shows that the handler itself was destroyed.
  std::weak_ptr<std::vector<std::string>> watch = state;
  auto sub = conn->Subscribe("t.slow", [entered, release, state](Message m) {
    entered->Close();
    release->WaitFor(5s);
    state->push_back(m.subject);
  });
  state.reset();
  ASSERT_TRUE(sub.ok());
  ASSERT_FALSE(conn->Flush());
  // The count is checked from both sides: what the server has registered and what the client
  // library still keeps alive.
  EXPECT_EQ(server().WaitSubscriptions(1), 1);
  EXPECT_EQ(conn->LiveSubscriptions(), 1);

  natsConnection* raw = RawConnect();
  ASSERT_EQ(natsConnection_PublishString(raw, "t.slow", "x"), NATS_OK);
  // The handler must be inside before Unsubscribe() is called, or the test would not cover a
  // delivery in progress. Its own 5 s limit lets it finish if an assertion fails before the
  // release.
  ASSERT_TRUE(entered->WaitFor(5s));
  natsio::Subscription held = std::move(*sub);
  ASSERT_FALSE(held.Unsubscribe());
  EXPECT_FALSE(held.WaitDone(50ms));  // the handler is still inside
  EXPECT_FALSE(watch.expired());
  release->Close();
  EXPECT_TRUE(held.WaitDone(5s));
  EXPECT_TRUE(watch.expired());
  // Assigning an empty subscription drops the handle before the final counts are taken.
  held = natsio::Subscription();
  EXPECT_EQ(conn->LiveSubscriptions(), 0);
  EXPECT_EQ(server().WaitSubscriptions(0), 0);
}

TEST_F(NatsioTest, FullChannelDropsAndReportsASlowConsumer) {
  // The callback captures both by reference from another thread: hence the lock, and hence their
  // declaration before the connection, which makes them go after it.
  std::mutex mu;
  std::vector<std::string> reports;
  natsio::Options opts = testutils::TestOptions(url());
  opts.on_async_error = [&](const std::string* subject, const base::Error& err) {
    std::lock_guard lock(mu);
    reports.push_back((subject != nullptr ? *subject : "-") + " " + err.Text());
  };
  auto conn = natsio::Connection::Connect(opts);
  ASSERT_TRUE(conn.ok());
  // Two slots for four messages: "1" and "2" stay queued, "3" and "4" find the channel full, which
  // gives exactly two reports.
  auto queue = std::make_shared<base::Channel<Message>>(2);
  auto sub = (*conn)->ChanSubscribe("t.chan", queue);
  ASSERT_TRUE(sub.ok());
  ASSERT_FALSE((*conn)->Flush());

  natsConnection* raw = RawConnect();
  for (const char* p : {"1", "2", "3", "4"}) {
    ASSERT_EQ(natsConnection_PublishString(raw, "t.chan", p), NATS_OK);
  }
  ASSERT_EQ(natsConnection_Flush(raw), NATS_OK);
  // The delivery thread never waits: the two extra messages are dropped and reported.
  for (int i = 0; i < 500; ++i) {
    {
      // The inner block gives the lock back before the sleep, so the callback can add its report.
      // The loop waits about 5 s at most.
      std::lock_guard lock(mu);
      if (reports.size() == 2) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "t.chan nats: slow consumer, messages dropped");
  }
  std::optional<Message> m;
  // The queued messages survive and the newcomers are lost, so the oldest two come out in order.
  ASSERT_EQ(queue->ReceiveFor(m, 1s), base::ChannelStatus::kOk);
  EXPECT_EQ(m->text(), "1");
  ASSERT_EQ(queue->ReceiveFor(m, 1s), base::ChannelStatus::kOk);
  EXPECT_EQ(m->text(), "2");
  // Room again: the next message arrives.
  ASSERT_EQ(natsConnection_PublishString(raw, "t.chan", "5"), NATS_OK);
  ASSERT_EQ(queue->ReceiveFor(m, 5s), base::ChannelStatus::kOk);
  EXPECT_EQ(m->text(), "5");
}

TEST_F(NatsioTest, SyncSubscriptionTimesOutThenEndsAfterItsLastMessage) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  auto sub = conn->SubscribeSync("t.sync");
  ASSERT_TRUE(sub.ok());
  // Nothing has been published yet. The timeout must leave the subscription usable for the steps
  // that follow.
  auto none = sub->NextMsg(50ms);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "nats: timeout");

  // A limit of one with two messages sent: "one" is delivered, "two" never is.
  ASSERT_FALSE(sub->AutoUnsubscribe(1));
  ASSERT_FALSE(conn->Flush());
  natsConnection* raw = RawConnect();
  ASSERT_EQ(natsConnection_PublishString(raw, "t.sync", "one"), NATS_OK);
  ASSERT_EQ(natsConnection_PublishString(raw, "t.sync", "two"), NATS_OK);
  auto m = sub->NextMsg(5s);
  ASSERT_TRUE(m.ok()) << m.error().Text();
  EXPECT_EQ(m->text(), "one");
  auto after = sub->NextMsg(200ms);
  ASSERT_FALSE(after.ok());
  // The status tells a finished subscription from one that is merely quiet, which would give
  // NATS_TIMEOUT as above.
  EXPECT_EQ(natsio::StatusOf(after.error()), NATS_MAX_DELIVERED_MSGS);
  EXPECT_EQ(server().WaitSubscriptions(0), 0);
  // The limit has already ended the subscription, so there is nothing left to unsubscribe.
  EXPECT_EQ(sub->Unsubscribe().Text(), "nats: invalid subscription");
}

TEST_F(NatsioTest, QueueGroupMembersShareTheMessages) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  // Atomic because the handlers count on delivery threads while the test thread reads.
  std::atomic<int> a{0}, b{0};
  auto sa = conn->QueueSubscribe("t.q", "g", [&](Message) { ++a; });
  auto sb = conn->QueueSubscribe("t.q", "g", [&](Message) { ++b; });
  ASSERT_TRUE(sa.ok() && sb.ok());
  ASSERT_FALSE(conn->Flush());
  natsConnection* raw = RawConnect();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(natsConnection_PublishString(raw, "t.q", "m"), NATS_OK);
  ASSERT_EQ(natsConnection_Flush(raw), NATS_OK);
  for (int i = 0; i < 500 && a + b < 200; ++i) std::this_thread::sleep_for(10ms);
  // Each message goes to one member of the group, so both counters together make 200, not 400.
  EXPECT_EQ(a + b, 200);
  // The server picks a member at random for each message; over 200 messages, one member getting
  // none is practically impossible.
  EXPECT_GT(a.load(), 0);
  EXPECT_GT(b.load(), 0);
}

TEST_F(NatsioTest, ClosedConnectionRefusesAndEndsItsSubscriptions) {
  auto conn = Connect();
  ASSERT_TRUE(conn);
  auto sub = conn->Subscribe("t.closed", [](Message) {});
  ASSERT_TRUE(sub.ok());
  conn->Close();
  EXPECT_TRUE(conn->IsClosed());
  EXPECT_EQ(conn->Publish("t.closed", Bytes("x")).Text(), "nats: connection closed");
  // Close() must end the subscription by itself, as the test never calls Unsubscribe().
  EXPECT_TRUE(sub->WaitDone(5s));
  EXPECT_EQ(conn->LiveSubscriptions(), 0);  // its handler cannot run any more
}

// A server of its own: this test kills it.
TEST(NatsioServerLossTest, ServerLossIsReportedAndTheConnectionStaysClosed) {
  auto server = testutils::NatsServer::Start();
  ASSERT_TRUE(server.ok()) << server.error().Text();
  // Declared before the connection, because its callbacks refer to them.
  base::Event disconnected, closed;
  natsio::Options opts = testutils::TestOptions((*server)->url());
  opts.on_disconnected = [&] { disconnected.Close(); };
  opts.on_closed = [&] { closed.Close(); };
  auto conn = natsio::Connection::Connect(opts);
  ASSERT_TRUE(conn.ok());
  (*server)->Stop();
  // Killing the server breaks the socket, so the client learns of the loss without any call from
  // the test.
  EXPECT_TRUE(disconnected.WaitFor(10s));
  EXPECT_TRUE(closed.WaitFor(10s));  // no automatic reconnection
  EXPECT_TRUE((*conn)->IsClosed());
  EXPECT_EQ((*conn)->Publish("x", Bytes("y")).Text(), "nats: connection closed");
}

}  // namespace
