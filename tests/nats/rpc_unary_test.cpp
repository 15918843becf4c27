// Every unary and publish-only bus stub against a raw peer on a real nats-server: the exact
// subject with and without ".json", the request as the peer decodes it, the reply, a CLIENT
// error reply given as literal bytes, a silent peer, and the metrics each call leaves.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "natsio/status.h"
#include "tests/nats/nats_server.h"
#include "tests/nats/raw_peer.h"
#include "tests/nats/rpc_metrics_probe.h"
#include "tests/nats/stub_case.h"
#include "vesk/api/rpc_stubs.h"

namespace vesk::api {
namespace {

using namespace std::chrono_literals;
using testutils::B;
using testutils::Bytes;
using testutils::ClientCalls;
using testutils::ClientObservations;
using testutils::RawMsg;
using testutils::RawSub;

constexpr auto kTimeout = 300ms;

const UUID kA = MustUUIDFromString("3f2b8c1e-0000-4000-8000-00000000000a");

using UnaryCase = testutils::StubCase<Client>;

// Fixes the facade to Client, so a table entry names just its request and reply types. Because
// those are given explicitly, a lambda passed as `op` converts to the std::function parameter
// instead of taking part in deduction.
template <class Req, class Rep>
UnaryCase Case(std::string service, std::string method, std::string subject, Req req, Rep rep,
               std::function<base::Result<Rep>(Client&, const Req&)> op) {
  return testutils::UnaryCase<Client, Req, Rep>(std::move(service), std::move(method),
                                                std::move(subject), std::move(req), std::move(rep),
                                                std::move(op));
}

// Here Req is given and F deduced. The wrapped stub returns an error alone, and its success
// becomes a Void that the case compares with the sample Void.
template <class Req, class F>
auto VoidOp(F f) {
  return testutils::VoidOp<Client, Req>(f);
}

// Builds the table the main test walks. The stub arguments inside the lambdas ("A", "acc1", "me",
// "B") also appear as tokens in the subjects, and Run subscribes to exactly that subject, so the
// two must change together.
std::vector<UnaryCase> Cases() {
  ActorProcessingState state;
  state.Context.ProcessID = kA;
  state.Context.NodeID = "node";
  state.Status = ActorProcessingState_Status::SUCCESS;
  ActorLogRequest log;
  log.EnvelopeID = kA;
  log.Messages.push_back(LogMessage{base::TimePoint{}, LogLevel::WARNING, "careful"});
  ClientGetActorsReply actors;
  // Two entries with different fields set, so a reply that loses an entry, swaps them or mixes up
  // their fields no longer equals the sample.
  actors.Actors.resize(2);
  actors.Actors[0].Name = "one";
  actors.Actors[1].ID = kA;
  Account account;
  account.ID = kA;
  account.Name = "acc";
  account.Type = Account_Type::ACTOR;
  account.APIKey = "k";
  OutputRequest output;
  output.Output = "out";
  output.Close = true;
  EnvelopeAck ack;
  ack.ID = kA;
  ack.Status = EnvelopeAck_ReceptionStatus::ACCEPTED;
  RegistrationRequest reg;
  reg.Name = "n";
  reg.Type = Account_Type::GATEWAY;
  reg.CSR = "csr";
  Registration registration;
  registration.ID = kA;
  registration.RegistrationStatus = Registration_Status::ACCEPTED;

  using nrpc::NoReply;
  using nrpc::Void;
  // The reply type decides how a case is run: NoReply marks it publish-only, while Void still
  // makes the client wait for a reply that has to decode.
  return {
      Case<ActorProcessingState, Void>("Director", "ProcessingEnd",
                                       "vesk.default.director.processingend.A", state, Void{},
                                       VoidOp<ActorProcessingState>([](Client& c, const auto& r) {
                                         return c.Director->ProcessingEnd("A", r);
                                       })),
      Case<ActorLogRequest, Void>("Director", "Log", "vesk.default.director.log.A", log, Void{},
                                  VoidOp<ActorLogRequest>([](Client& c, const auto& r) {
                                    return c.Director->Log("A", r);
                                  })),
      Case<Void, ClientGetActorsReply>(
          "ClientAPI", "GetActors", "vesk.default.client.acc1.getactors", Void{}, actors,
          [](Client& c, const Void&) { return c.NewClientAPI("acc1").GetActors(); }),
      Case<Void, Account>("WhoAmI", "WhoAmI", "vesk.default.client.whoami.me", Void{}, account,
                          [](Client& c, const Void&) { return c.WhoAmI->WhoAmI("me"); }),
      Case<OutputRequest, EnvelopeAck>(
          "Broker", "Output", "vesk.default.broker.B.output", output, ack,
          [](Client& c, const OutputRequest& r) { return c.NewBroker("B").Output(r); }),
      Case<RegistrationRequest, Registration>(
          "SvcRegistration", "Register", "vesk.default.registration.register", reg, registration,
          [](Client& c, const RegistrationRequest& r) { return c.SvcRegistration->Register(r); }),
      Case<RegistrationRequest, Registration>(
          "SvcRegistration", "Update", "vesk.default.registration.update.acc1", reg, registration,
          [](Client& c, const RegistrationRequest& r) {
            return c.SvcRegistration->Update("acc1", r);
          }),
      Case<Void, NoReply>("Sentinel", "ActorReady", "vesk.default.sentinel.actorready.A", Void{},
                          NoReply{},
                          [](Client& c, const Void&) -> base::Result<NoReply> {
                            // A set error becomes a failed Result. Otherwise the NoReply below
                            // stands for a successful publication, since there is no reply to
                            // compare.
                            if (base::Error err = c.Sentinel->ActorReady("A")) return err;
                            return NoReply{};
                          }),
      Case<Void, NoReply>("Sentinel", "ActorLeaving", "vesk.default.sentinel.actorleaving.A",
                          Void{}, NoReply{},
                          [](Client& c, const Void&) -> base::Result<NoReply> {
                            if (base::Error err = c.Sentinel->ActorLeaving("A")) return err;
                            return NoReply{};
                          }),
  };
}

// What the peer does with a request it got. A publish-only case is never answered, whatever the
// mode.
enum class PeerMode { kReply, kClientError, kSilent };

// The client under test talks over `conn_` and the peer over `raw_`, so what the peer sees has
// really passed through the server.
class RpcUnaryTest : public testutils::NatsPeerFixture {
 protected:
  // Gives every run its own Client on the shared connection, so an encoding or timeout set on one
  // does not carry over to the next.
  Client MakeClient(std::string_view encoding) {
    Client c(std::make_shared<NatsConn>(conn_));
    c.SetEncoding(encoding);
    c.SetTimeout(kTimeout);
    return c;
  }

  // Runs `c` once against a peer in `mode`; checks what the peer received.
  base::Error Run(const UnaryCase& c, std::string_view encoding, PeerMode mode, bool& reply_ok) {
    const std::string subject = WithEncoding(c.subject, encoding);
    // Subscribed before the client calls, because the server drops a message that has no
    // subscriber at the moment it is published.
    RawSub sub(raw_, subject);
    EXPECT_TRUE(sub.ok());
    std::optional<RawMsg> received;
    // The stub blocks until its reply comes, so the peer has to answer from another thread.
    std::thread peer([&] {
      // The wait is bounded so that the join below returns even if the request never arrives. It
      // is far longer than kTimeout, so a slow delivery is still recorded.
      received = sub.Next(5s);
      if (!received || c.publish_only || mode == PeerMode::kSilent) return;
      if (mode == PeerMode::kReply) {
        testutils::RawPublish(raw_, received->reply, c.reply(encoding));
      } else if (encoding == "protobuf") {
        // Written out by hand rather than encoded by the library, so the client's reading of an
        // error is tested apart from its own encoder. Both encodings carry the text "nope", which
        // lets the test expect one error text for both.
        testutils::RawPublish(raw_, received->reply, Bytes{0x00, 0x12, 0x04, 'n', 'o', 'p', 'e'});
      } else {
        testutils::RawPublish(raw_, received->reply, B(R"({"__error__":{"message":"nope"}})"));
      }
    });
    Client client = MakeClient(encoding);
    base::Error err = c.call(client, reply_ok);
    // `received` is written by the peer thread without a lock, so it may be read only after this
    // join. The join also keeps `sub` alive for as long as the thread uses it.
    peer.join();
    EXPECT_TRUE(received.has_value()) << "the peer got nothing on " << subject;
    if (received) {
      EXPECT_EQ(received->subject, subject);
      EXPECT_TRUE(c.request_ok(encoding, received->data)) << "request as the peer decodes it";
      // A request carries the subject its answer should go to and a plain publication carries
      // none, so the reply field is empty exactly for the publish-only stubs.
      EXPECT_EQ(received->reply.empty(), c.publish_only);
    }
    return err;
  }
};

// A stub with a reply runs three times per encoding: answered, answered with an error, and left
// without an answer. The counters are checked against the values read at the start of that round.
TEST_F(RpcUnaryTest, RepliesErrorsAndSilenceForEveryStub) {
  for (const UnaryCase& c : Cases()) {
    for (std::string_view enc : {"protobuf", "json"}) {
      SCOPED_TRACE(c.subject + " " + std::string(enc));
      const double success = ClientCalls(c.service, c.method, enc, "success");
      const double failed = ClientCalls(c.service, c.method, enc, "call_fail");
      // This count has no encoding label, so the json round starts from what the protobuf round
      // left: if protobuf moves it from 0 to 1, json must move it from 1 to 2.
      const uint64_t observed = ClientObservations(c.service, c.method);

      bool reply_ok = false;
      base::Error err = Run(c, enc, PeerMode::kReply, reply_ok);
      EXPECT_FALSE(err) << err.Text();
      EXPECT_TRUE(reply_ok);
      EXPECT_EQ(ClientCalls(c.service, c.method, enc, "success"), success + 1);
      EXPECT_EQ(ClientObservations(c.service, c.method), observed + 1);
      // Without a reply there is no error reply or silence to test.
      if (c.publish_only) continue;

      err = Run(c, enc, PeerMode::kClientError, reply_ok);
      EXPECT_EQ(err.Text(), "CLIENT error: nope");
      ASSERT_NE(AsRpcError(err), nullptr);

      const auto start = std::chrono::steady_clock::now();
      err = Run(c, enc, PeerMode::kSilent, reply_ok);
      EXPECT_EQ(err.Text(), "nats: timeout");
      EXPECT_EQ(natsio::StatusOf(err), NATS_TIMEOUT);
      // Shows that the client really waited instead of failing at once. The bound is 300 - 10 =
      // 290 ms, the slack being for timer rounding.
      EXPECT_GE(std::chrono::steady_clock::now() - start, kTimeout - 10ms);

      // The error reply and the silence each add one failure, hence 2, while the success count
      // stays where the first run left it.
      EXPECT_EQ(ClientCalls(c.service, c.method, enc, "call_fail"), failed + 2);
      EXPECT_EQ(ClientCalls(c.service, c.method, enc, "success"), success + 1);
      EXPECT_EQ(ClientObservations(c.service, c.method), observed + 1);  // failures observe nothing
    }
  }
}

// For a request without subscribers, a nats-server can send back a message with an empty body. The
// client has to turn that into an error before it reaches the decoder.
TEST_F(RpcUnaryTest, NobodyListeningIsATimeoutNeverAnEmptyReply) {
  Client client = MakeClient("protobuf");
  // Has to exist before the call, or the line logged during the call would be missed.
  testutils::StderrCapture log;
  // An empty payload would decode as a valid Account: it must not come back.
  base::Result<Account> account = client.WhoAmI->WhoAmI("nobody");
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error().Text(), "nats: timeout");
  EXPECT_NE(log.Text().find(" nrpc: nats request failed: nats: timeout\n"), std::string::npos)
      << log.Text();
  // Publish-only calls succeed as soon as they are published.
  EXPECT_FALSE(client.Sentinel->ActorReady("A"));
}

// The steps share one client, so their order matters: the encoding is put back before the step
// that needs a reply, and the connection is closed last because nothing can be sent after that.
TEST_F(RpcUnaryTest, FailuresBeforeAndAfterTheWire) {
  Client client = MakeClient("protobuf");
  // A parameter that would change the subject never leaves.
  EXPECT_EQ(client.Director->Log("a.b", ActorLogRequest{}).Text(),
            "Invalid subject parameter: \"a.b\"");
  // An encoding that does not exist fails before anything is sent, with the marshal line.
  client.SetEncoding("JSON");
  {
    testutils::StderrCapture log;
    // Encoding names are case-sensitive: "json" is accepted elsewhere in these tests, "JSON" is
    // not.
    EXPECT_EQ(client.Director->Log("A", ActorLogRequest{}).Text(), "Invalid encoding: JSON");
    EXPECT_NE(log.Text().find(" nrpc: inner request marshal failed: Invalid encoding: JSON\n"),
              std::string::npos)
        << log.Text();
  }
  // A reply that does not decode is logged and returned.
  client.SetEncoding("protobuf");
  RawSub sub(raw_, "vesk.default.client.whoami.bad");
  std::thread peer([&] {
    // 0x0c is 1 * 8 + 4, the protobuf tag of field 1 with wire type 4, an end of group that no
    // group start precedes. That is the error expected below.
    if (auto m = sub.Next(5s)) testutils::RawPublish(raw_, m->reply, Bytes{0x0c});
  });
  testutils::StderrCapture log;
  base::Result<Account> account = client.WhoAmI->WhoAmI("bad");
  // Joined before the first ASSERT, since a failed ASSERT returns from the test and destroying a
  // thread that is still joinable ends the whole process.
  peer.join();
  ASSERT_FALSE(account.ok());
  EXPECT_EQ(account.error().Text(), "proto: Account: wiretype end group for non-group");
  EXPECT_NE(log.Text().find(" nrpc: response unmarshal failed: proto: Account: wiretype end group "
                            "for non-group\n"),
            std::string::npos)
      << log.Text();
  // A closed connection: the publish-only call reports and logs the publication's failure.
  conn_->Close();
  testutils::StderrCapture closed_log;
  // The client shares `conn_`, so the close above reaches it. Even a call that expects no reply
  // must return the failure and not just log it.
  EXPECT_EQ(client.Sentinel->ActorLeaving("A").Text(), "nats: connection closed");
  EXPECT_NE(closed_log.Text().find(" nrpc: nats publish failed: nats: connection closed\n"),
            std::string::npos);
}

}  // namespace
}  // namespace vesk::api
