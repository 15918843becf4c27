// The stand-in daemon on a real nats-server, called through the project's own stubs as the
// client library calls it: every subject it answers, its scripts (errors, silence, delays,
// busy refusals, streams), its call log, its own calls (Process, the survey), and the
// certificates of its registration working for a mutual-TLS connection.

#include "fakebus/daemon/daemon.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/nats/nats_server.h"
#include "vesk/api/actor_agent_handler.h"
#include "vesk/api/rpc_stubs.h"
#include "vesk/tools/csr.h"
#include "vesk/tools/keys.h"
#include "vesk/tools/nats_adapters.h"
#include "vesk/tools/pem.h"

namespace fakebus {
namespace {

namespace api = vesk::api;
namespace tools = vesk::tools;
using namespace std::chrono_literals;
using api::nrpc::Error_Type;

// The daemon, the client and the actor handler are all given this period, so each side expects
// beats at the rate the other sends them. It is short so that several beats fit into a fraction of
// a second.
constexpr auto kPeriod = 60ms;

api::RpcTiming ShortTiming() {
  api::RpcTiming t;
  t.heartbeat_period = kPeriod;
  return t;
}

// Serves as the actor in subjects and also as the envelope's identifier in the broker test, where
// the acknowledgement must bring it back.
const api::UUID kActor = api::MustUUIDFromString("0b9c7a52-7c1f-4a4e-9d7e-000000000001");

class FakebusDaemonTest : public testutils::NatsServerFixture {
 protected:
  void SetUp() override {
    NatsServerFixture::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the code would go on to connect without a server.
    if (HasFatalFailure()) return;
    // Separate connections, so that calls between client and daemon really pass through the
    // server.
    daemon_conn_ = Connect();
    client_conn_ = Connect();
    ASSERT_TRUE(daemon_conn_ && client_conn_);
    auto d = Daemon::Start(daemon_conn_, {.timing = ShortTiming()});
    ASSERT_TRUE(d.ok()) << d.error().Text();
    daemon_ = std::move(*d);
    client_ =
        std::make_unique<api::Client>(std::make_shared<api::NatsConn>(client_conn_), ShortTiming());
    // Long enough for the scripted 300 ms delay to succeed, and the time a call left in silence
    // has to wait. RetrievalStreams sets its own value.
    client_->SetTimeout(1s);
  }
  void TearDown() override {
    // gtest runs TearDown even when SetUp ended at a fatal assertion, so there may be no daemon.
    // It is stopped before the base fixture tears down.
    if (daemon_) daemon_->Stop();
    NatsServerFixture::TearDown();
  }

  // Declared before the daemon and the client, so the connections are released last.
  std::shared_ptr<natsio::Connection> daemon_conn_, client_conn_;
  std::unique_ptr<Daemon> daemon_;
  std::unique_ptr<api::Client> client_;
};

TEST_F(FakebusDaemonTest, RegistrationThenWhoAmIAndTheActorList) {
  auto key = tools::GenerateKey();
  ASSERT_TRUE(key.ok());
  auto csr = tools::CreateCSR(*key, "", {.organization = {""}, .common_name = "client-a"});
  ASSERT_TRUE(csr.ok());
  api::RegistrationRequest req;
  req.Name = "client-a";
  req.Type = api::Account_Type::ACTOR;
  req.CSR = tools::EncodePEM("CERTIFICATE REQUEST", *csr);
  req.ActorList.resize(2);
  req.ActorList[0].Name = "one";
  req.ActorList[1].Name = "two";

  // This first answer is kept to the end of the test as the reference for the account's and the
  // actors' identifiers.
  base::Result<api::Registration> pending = client_->SvcRegistration->Register(req);
  ASSERT_TRUE(pending.ok()) << pending.error().Text();
  EXPECT_EQ(pending->RegistrationStatus, api::Registration_Status::PENDING);
  EXPECT_FALSE(pending->ID.IsZero());
  EXPECT_TRUE(pending->SignedCertificate.empty());
  ASSERT_EQ(pending->ActorList.size(), 2u);
  EXPECT_FALSE(pending->ActorList[0].ID.IsZero());
  EXPECT_EQ(pending->ActorList[1].AccountID, pending->ID);

  // Not known to who-am-I until accepted.
  api::WhoAmIClient whoami = *client_->WhoAmI;
  // Only this copy of the stub gets the who-am-I connection; the one inside client_ keeps its own.
  whoami.nc = std::make_shared<tools::WhoAmIConn>(client_conn_, ShortTiming());
  EXPECT_EQ(whoami.WhoAmI("client-a").error().Text(), "CLIENT error: account not found: client-a");

  daemon_->AcceptRegistrations(true);
  client_->SetEncoding("json");  // the same answers in the other encoding
  // The same request again is how the client learns of its acceptance: the daemon recognises the
  // account and now adds the certificate and its CA.
  base::Result<api::Registration> accepted = client_->SvcRegistration->Register(req);
  ASSERT_TRUE(accepted.ok()) << accepted.error().Text();
  EXPECT_EQ(accepted->RegistrationStatus, api::Registration_Status::ACCEPTED);
  EXPECT_EQ(accepted->ID, pending->ID);
  EXPECT_EQ(accepted->ActorList, pending->ActorList);  // stable identifiers
  EXPECT_EQ(tools::DecodePEM(accepted->SignedCertificate)->type, "CERTIFICATE");
  EXPECT_EQ(accepted->ServerCA, daemon_->ca().cert_pem());

  base::Result<api::Account> account = whoami.WhoAmI("client-a");
  ASSERT_TRUE(account.ok()) << account.error().Text();
  EXPECT_EQ(account->ID, pending->ID);
  EXPECT_EQ(account->Type, api::Account_Type::ACTOR);

  // The identifier is known only from the registration, so it has to be set here, before the first
  // ClientAPI call.
  client_->SetClientAPIParams(pending->ID.String());
  base::Result<api::ClientGetActorsReply> actors = client_->ClientAPI->GetActors();
  ASSERT_TRUE(actors.ok()) << actors.error().Text();
  EXPECT_EQ(actors->Actors, pending->ActorList);

  // An update without a certificate request keeps the account accepted. The actor left out
  // disappears, and the remaining one keeps its identifier.
  req.CSR.clear();
  req.ActorList.pop_back();
  base::Result<api::Registration> updated =
      client_->SvcRegistration->Update(pending->ID.String(), req);
  ASSERT_TRUE(updated.ok()) << updated.error().Text();
  EXPECT_EQ(updated->RegistrationStatus, api::Registration_Status::ACCEPTED);
  ASSERT_EQ(updated->ActorList.size(), 1u);
  EXPECT_EQ(updated->ActorList[0].ID, pending->ActorList[0].ID);

  // The two entries are the pending and the accepted registration; the update is not counted under
  // this route.
  EXPECT_EQ(daemon_->calls().Count(Route::kRegister), 2u);
  EXPECT_EQ(daemon_->calls().Of(Route::kRegister)[1].encoding, "json");
  // Entry 0 is the call made before acceptance, so calls answered with an error are logged too.
  EXPECT_EQ(daemon_->calls().Of(Route::kWhoAmI)[0].param, "client-a");
}

TEST_F(FakebusDaemonTest, DirectorCallsAreRecordedAndScriptable) {
  api::ActorProcessingState end;
  end.Status = api::ActorProcessingState_Status::SUCCESS;
  end.Context.NodeID = "n";
  const std::string actor = kActor.String();

  // An error object converts to true when it holds an error, so EXPECT_FALSE on a call means that
  // it succeeded.
  EXPECT_FALSE(client_->Director->ProcessingEnd(actor, end));
  api::ActorLogRequest log;
  log.Messages.resize(1);
  log.Messages[0].Text = "hello";
  EXPECT_FALSE(client_->Director->Log(actor, log));
  ASSERT_EQ(daemon_->calls().Count(Route::kProcessingEnd), 1u);
  const Call got = daemon_->calls().Of(Route::kProcessingEnd)[0];
  EXPECT_EQ(got.param, actor);
  EXPECT_EQ(*got.Decode<api::ActorProcessingState>(), end);
  EXPECT_EQ(daemon_->calls().Of(Route::kLog)[0].Decode<api::ActorLogRequest>()->Messages[0].Text,
            "hello");

  // Scripts for one route queue up and each serves one call, in order. The four calls below
  // therefore meet the error, the silence (a time-out after 1 s), the 300 ms delay and then the
  // normal answer.
  daemon_->Script(Route::kProcessingEnd, {.error = api::nrpc::Error{.Message = "no such process"}});
  daemon_->Script(Route::kProcessingEnd, {.silent = true});
  daemon_->Script(Route::kProcessingEnd, {.delay = 300ms});
  EXPECT_EQ(client_->Director->ProcessingEnd(actor, end).Text(), "CLIENT error: no such process");
  EXPECT_EQ(client_->Director->ProcessingEnd(actor, end).Text(), "nats: timeout");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client_->Director->ProcessingEnd(actor, end));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  EXPECT_FALSE(client_->Director->ProcessingEnd(actor, end));  // scripts used up
  // One call before the scripts and four after them: the unanswered call is logged as well.
  EXPECT_EQ(daemon_->calls().Count(Route::kProcessingEnd), 5u);
}

TEST_F(FakebusDaemonTest, SentinelPublicationsAndTheSurvey) {
  base::Result<api::EventSubscription<api::SurveyRequest>> survey =
      client_->Sentinel->SurveySubscribeSync();
  ASSERT_TRUE(survey.ok());
  // The survey is published over another connection, so the server must have this subscription
  // first or the message would be lost.
  ASSERT_FALSE(client_conn_->Flush());

  // These are publications without an answer: success says nothing about arrival, hence the wait
  // on the call log below.
  EXPECT_FALSE(client_->Sentinel->ActorReady(kActor.String()));
  EXPECT_FALSE(client_->Sentinel->ActorLeaving(kActor.String()));
  EXPECT_TRUE(daemon_->calls().WaitFor(
      [](const std::vector<Call>& all) {
        return CountOf(all, Route::kActorReady) == 1 && CountOf(all, Route::kActorLeaving) == 1;
      },
      2s));
  EXPECT_TRUE(daemon_->calls().All()[0].reply.empty());

  EXPECT_FALSE(daemon_->PublishSurvey(true));
  api::SurveyRequest got;
  EXPECT_FALSE(survey->Next(2s, got));
  EXPECT_TRUE(got.OnlineStatus);
  EXPECT_EQ(daemon_->calls().All().size(), 2u);  // its own survey is not recorded
}

// Builds message i of a three-part envelope: 0 has Start set, 2 has Last set, 1 has neither.
// Fragment and Position are both present in each.
api::EnvelopeFragmentAndPosition Fragment(int i) {
  api::EnvelopeFragmentAndPosition f;
  f.Fragment.emplace().Last = i == 2;
  f.Position.emplace().Start = i == 0;
  return f;
}

TEST_F(FakebusDaemonTest, RetrievalStreams) {
  const struct {
    const char* what;
    StreamScript script;
    size_t items;
    std::string error;
  } cases[] = {
      {"three items, slower than the caller's time-out",
       {.items = {Fragment(0), Fragment(1), Fragment(2)}, .item_delay = 1500ms},
       3,
       ""},
      {"nothing stored", {}, 0, ""},
      {"a wrong count",
       {.items = {Fragment(0)}, .eos_count = 2},
       1,
       "Stream reply received an incorrect number of messages"},
      {"no end", {.items = {Fragment(0)}, .no_end = true}, 1, "nats: timeout"},
  };
  // The keep-alive bytes (every 60 ms) hold the slow stream, even when a loaded machine delays
  // a few of them.
  client_->SetTimeout(900ms);
  // Items come 1500 ms apart against a time-out of 900 ms, so the first case passes only if
  // keep-alives extend the wait. In the last case nothing extends it after the item, and the call
  // times out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    daemon_->SetRetrieve("client-a", c.script);
    std::vector<api::EnvelopeFragmentAndPosition> got;
    // The vector is read without a lock after Retrieve returns, so the callback must have finished
    // by then.
    base::Error err = client_->EnvelopeStorage->Retrieve(
        {}, "actor", "client-a", api::EnvelopePosition{},
        [&](const base::CancelToken&, api::EnvelopeFragmentAndPosition f) { got.push_back(f); });
    EXPECT_EQ(err.Text(), c.error);
    // Items that arrived before a failure are still delivered: the wrong count gives one item and
    // an error. The fatal check also keeps the loop's index within the script's items.
    ASSERT_EQ(got.size(), c.items);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.script.items[i]);
  }
  const Call last = daemon_->calls().Of(Route::kRetrieve).back();
  EXPECT_EQ(last.kind, "actor");
  EXPECT_EQ(last.param, "client-a");
}

TEST_F(FakebusDaemonTest, BrokerOutputBusyThenAcknowledged) {
  client_->SetBrokerParams(kActor.String());
  api::OutputRequest req;
  req.Output = "out";
  req.Envelope.emplace().ID = kActor;
  // The last argument makes the script serve two calls, so the third Output gets the daemon's
  // normal acknowledgement.
  daemon_->Script(Route::kOutput, {.error = Busy()}, 2);
  for (int i = 0; i < 2; ++i) {
    base::Result<api::EnvelopeAck> busy = client_->Broker->Output(req);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(api::AsRpcError(busy.error())->Type, Error_Type::SERVERTOOBUSY);
  }
  // Unscripted, the daemon returns the envelope's identifier, with RECEIVING while Last is unset
  // and ACCEPTED once it is set.
  base::Result<api::EnvelopeAck> ack = client_->Broker->Output(req);
  ASSERT_TRUE(ack.ok()) << ack.error().Text();
  EXPECT_EQ(ack->ID, kActor);
  EXPECT_EQ(ack->Status, api::EnvelopeAck_ReceptionStatus::RECEIVING);
  req.Envelope->Last = true;
  EXPECT_EQ(client_->Broker->Output(req)->Status, api::EnvelopeAck_ReceptionStatus::ACCEPTED);

  // A refusal inside the acknowledgement is an ordinary reply, unlike Busy: the result is ok and
  // the refusal is in its Status.
  api::EnvelopeAck refused;
  refused.Status = api::EnvelopeAck_ReceptionStatus::ERROR;
  refused.Reason = "invalid envelope";
  daemon_->Script(Route::kOutput, {.reply = api::AnyReply(refused)});
  EXPECT_EQ(*client_->Broker->Output(req), refused);
  // Two busy refusals, RECEIVING, ACCEPTED and the scripted refusal make five.
  EXPECT_EQ(daemon_->calls().Count(Route::kOutput), 5u);
  EXPECT_EQ(daemon_->calls().Of(Route::kOutput)[0].Decode<api::OutputRequest>()->Output, "out");
}

// An actor served by the project's actor-agent handler, called by the daemon.
class CountingServer : public api::ActorAgentServer {
 public:
  // Atomic because the handler's side writes it while the test reads it from its own thread.
  std::atomic<bool> cancelled{false};
  std::chrono::milliseconds work{0};
  // Sends RUNNING, waits up to `work` for a cancellation, then sends SUCCESS even if it was
  // cancelled, so the caller sees two states either way. With `work` at zero it skips the wait and
  // leaves `cancelled` untouched.
  base::Error Process(const base::CancelToken& ctx, const api::ActorProcessRequest&,
                      const api::ProcessSendFn& send) override {
    api::ActorProcessingState s;
    s.Status = api::ActorProcessingState_Status::RUNNING;
    if (base::Error err = send(s)) return err;
    if (work.count() > 0) cancelled = ctx.WaitFor(work);
    s.Status = api::ActorProcessingState_Status::SUCCESS;
    return send(s);
  }
};

TEST_F(FakebusDaemonTest, ProcessCallsAnActorAndCanWithholdHeartbeats) {
  auto server = std::make_shared<CountingServer>();
  auto pool = std::make_shared<api::RpcWorkerPool>(base::CancelToken(), 1, 0, 1s);
  api::ActorAgentHandler h{.workers = pool,
                           .nc = std::make_shared<api::NatsConn>(client_conn_),
                           .server = server,
                           .timing = ShortTiming()};
  // The handler is captured by value, so the callback holds its own references to the pool,
  // connection and server. The wildcard takes every subject below this actor.
  auto sub = client_conn_->Subscribe("vesk.default.actoragent." + kActor.String() + ".>",
                                     [h](natsio::Message m) { h.Handler(std::move(m)); });
  ASSERT_TRUE(sub.ok());
  // The daemon calls over its own connection, so the server must know the subscription before
  // Process is called.
  ASSERT_FALSE(client_conn_->Flush());

  std::vector<api::ActorProcessingState> states;
  auto collect = [&](api::ActorProcessingState s) { states.push_back(std::move(s)); };
  EXPECT_FALSE(daemon_->Process(kActor.String(), {}, collect, {.heartbeat_period = kPeriod}));
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].Status, api::ActorProcessingState_Status::SUCCESS);

  // Heartbeats withheld: the actor's side cancels after five ticks.
  server->work = 2s;
  states.clear();
  // A period of one hour means no heartbeat during the call. Five missed ticks of 60 ms are about
  // 300 ms, well before the 2 s of work end, so the wait is cut short by the cancellation.
  EXPECT_FALSE(
      daemon_->Process(kActor.String(), {}, collect, {.timeout = 1s, .heartbeat_period = 1h}));
  EXPECT_TRUE(server->cancelled);
  EXPECT_EQ(states.size(), 2u);
  *sub = natsio::Subscription();
  // Closed after the subscription is dropped, so that no new message is handed to a closed pool.
  pool->Close(1s);
}

// The certificates the daemon hands out open a mutual-TLS connection to a server whose own
// certificate comes from the same authority.
TEST(FakebusDaemonTlsTest, RegisteredCertificateConnectsWithMutualTls) {
  auto ca = tools::CertAuthority::Create("fakebus tls test CA");
  ASSERT_TRUE(ca.ok());
  auto server_cert = ca->Issue("nats-server", "127.0.0.1,localhost", true);
  ASSERT_TRUE(server_cert.ok());
  // mkdtemp writes the final name into its argument, so this must be a writable array.
  char dir[] = "/tmp/fakebus_tls.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string d = dir;
  // Each temporary stream closes at the end of its statement, so the files are complete before the
  // server reads them.
  std::ofstream(d + "/server.pem") << server_cert->cert_pem;
  std::ofstream(d + "/server.key") << server_cert->key_pem;
  std::ofstream(d + "/ca.pem") << ca->cert_pem();
  // With `verify: true` nats-server demands a client certificate that chains to `ca_file`.
  auto server = testutils::NatsServer::Start(
      {.config = "tls {\n  cert_file: \"" + d + "/server.pem\"\n  key_file: \"" + d +
                 "/server.key\"\n  ca_file: \"" + d + "/ca.pem\"\n  verify: true\n}\n"});
  ASSERT_TRUE(server.ok()) << server.error().Text();

  auto key = tools::GenerateKey();
  ASSERT_TRUE(key.ok());
  auto csr = tools::CreateCSR(*key, "", {.common_name = "client-tls"});
  ASSERT_TRUE(csr.ok());
  auto cert = ca->SignCSR(*csr);
  ASSERT_TRUE(cert.ok()) << cert.error().Text();

  natsio::Options opts = testutils::TestOptions((*server)->url());
  opts.secure = true;
  opts.ca_pem = ca->cert_pem();
  auto without = natsio::Connection::Connect(opts);
  EXPECT_FALSE(without.ok());  // the server asks for a client certificate
  // The same options are used again, so the certificate and its key are all that differs from the
  // refused attempt.
  opts.cert_chain_pem = *cert;
  opts.private_key_pem = tools::EncodePEM("EC PRIVATE KEY", *tools::MarshalECPrivateKey(*key));
  auto with = natsio::Connection::Connect(opts);
  EXPECT_TRUE(with.ok()) << with.error().Text();
  // Closed before the server goes, so that no reconnection races the end of the test.
  if (with.ok()) (*with)->Close();
  (*server)->Stop();
  std::filesystem::remove_all(d);
}

}  // namespace
}  // namespace fakebus
