// The client's main road, end to end, against a real nats-server with TLS (a test CA made here)
// and the stand-in daemon: built from its YAML file, it registers, connects with its
// certificate, serves a request whose input spans three fragments and whose output meets a busy
// broker, reports a detached end across a server restart, and shuts down leaving no thread.
// Also: two clients hosting one actor share its requests.

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "tests/nats/client_fixture.h"
#include "vesk/actor.h"
#include "vesk/actor_service.h"
#include "vesk/client.h"
#include "vesk/client_config.h"
#include "vesk/envelope_test_fragments.h"
#include "vesk/file_persistent_store.h"
#include "vesk/processing_context.h"
#include "vesk/tools/envelope_validator.h"
#include "vesk/tools/pem.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using fakebus::Route;
using testutils::Eventually;
using testutils::ThreadCount;
using State = api::ActorProcessingState_Status;

constexpr char kService[] = "core.e2e.worker";

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

api::UUID Id(uint8_t n) {
  api::UUID id = api::MustUUIDFromString("00000000-0000-4000-8000-000000000000");
  id[15] = n;
  return id;
}

// What the worker service does with a request, shared with the test.
struct Behaviour {
  std::mutex mu;
  std::condition_variable cv;
  api::UUID detach_process;  // requests of this process are detached and kept here
  std::shared_ptr<ActorProcessingContext> detached;
  api::UUID output_id;
  std::map<std::string, int> served;  // by the serving client's account name

  static Behaviour& Get() {
    static Behaviour b;
    return b;
  }
};

// Reads input "in" whole, emits two fragments and the final one on output "out", and succeeds;
// a request of Behaviour::detach_process is detached instead.
class WorkerService : public ActorService, public ActorProcessService {
 public:
  explicit WorkerService(Actor& actor) {
    std::shared_ptr<Client> client = actor.GetClient();
    client_name_ = client ? client->Name() : "";
  }

  base::Error Process(ActorProcessingContext& c) override {
    Behaviour& b = Behaviour::Get();
    {
      std::lock_guard lock(b.mu);
      ++b.served[client_name_];
      if (c.Request().Context && c.Request().Context->ProcessID == b.detach_process) {
        c.Detach();
        b.detached = c.shared_from_this();
        b.cv.notify_all();
        return base::Error();
      }
    }
    if (c.Request().Inputs.empty()) return base::Error();
    base::Result<api::Envelope> in = c.CompleteEnvelope("in", 20s);
    if (!in.ok()) return in.error();
    std::unique_ptr<EnvelopeSender> out = c.OpenOutput("out", {"out.t"});
    {
      std::lock_guard lock(b.mu);
      b.output_id = out->GetID();
    }
    size_t sent = 0;
    for (const api::Event& e : in->Events) {
      for (const api::Item& item : e.Items) {
        // Two fragments: the first two items, then the rest.
        if (base::Error err = out->AddItems("out.t", {std::string(item.view()) + "!"})) return err;
        if (++sent <= 2) out->Flush();
        if (base::Error err = out->Err()) return err;
      }
    }
    return out->Close();  // the final fragment
  }

 private:
  std::string client_name_;
};

class ClientEndToEndTest : public testutils::ClientBusTest {
 public:
  static void SetUpTestSuite() {
    RegisterActorService(kService, [](Actor& a) { return std::make_shared<WorkerService>(a); });
  }
  static void TearDownTestSuite() { UnregisterActorService(kService); }

 protected:
  // Runs Process of `actor` at the daemon; the streamed states and the call's error.
  std::pair<std::vector<api::ActorProcessingState>, base::Error> Process(
      const api::UUID& actor, const api::ActorProcessRequest& req) {
    std::vector<api::ActorProcessingState> states;
    std::mutex mu;
    base::Error err = daemon_->Process(actor.String(), req,
                                       [&](api::ActorProcessingState s) {
                                         std::lock_guard lock(mu);
                                         states.push_back(std::move(s));
                                       },
                                       {.timeout = 10s, .heartbeat_period = 200ms});
    return {states, err};
  }

  ClientTiming Timing() const {
    ClientTiming timing;
    timing.retry = 100ms;
    timing.whoami_timeout = 2s;
    timing.processing_end.first_delay = 200ms;
    return timing;
  }
};

// Keeps the certificate and the roots the client hands it.
class Saver : public TLSOptionsSaver {
 public:
  base::Error SetCSR(const std::string&) override { return base::Error(); }
  base::Error SetCertificate(const std::string& c) override {
    std::lock_guard lock(mu);
    certificate = c;
    return base::Error();
  }
  base::Error SetPrivKey(const tools::PrivateKey&) override { return base::Error(); }
  base::Error SetRootCAs(const std::vector<std::string>& r) override {
    std::lock_guard lock(mu);
    roots = r;
    return base::Error();
  }
  std::mutex mu;
  std::string certificate;
  std::vector<std::string> roots;
};

TEST_F(ClientEndToEndTest, MainRoad) {
  // The NATS library's own threads (started with its first connection, kept until the process
  // ends) are up before the count is taken.
  ASSERT_TRUE(natsio::Connection::Connect(testutils::TlsTestOptions(*server_)).ok());
  const int threads_before = ThreadCount();
  StartDaemon();
  Behaviour& behaviour = Behaviour::Get();
  {
    std::lock_guard lock(behaviour.mu);
    behaviour.detach_process = Id(0x22);
  }

  // 1. Built from its YAML file; key and request; anonymous registration, PENDING, then
  // ACCEPTED with the certificate and the CA handed to the saver.
  std::ofstream(dir_ + "/ca.pem") << server_->ca()->cert_pem();
  std::ofstream(dir_ + "/client.yaml") << base::Format(
      "account-name: e2e\n"
      "nats-url: %s\n"
      "nats-timeout: 5s\n"
      "persistent-store: %s\n"
      "tls:\n"
      "  rootca: %s/ca.pem\n"
      "  timeout: 5\n"
      "actors:\n"
      "  worker1:\n"
      "    kind: worker\n"
      "    service:\n"
      "      type: %s\n",
      server_->url(), dir_, dir_, kService);
  config::Config cfg;
  cfg.SetConfigFile(dir_ + "/client.yaml");
  ASSERT_FALSE(cfg.ReadInConfig());
  base::Result<COptions> options = COptionsFromConfig(cfg, api::Account_Type::ACTOR, dir_, log_);
  ASSERT_TRUE(options.ok()) << options.error().Text();
  auto saver = std::make_shared<Saver>();
  options->TLS.TLSSaver = saver;
  auto created = Client::Create(*options, log_, Timing());
  ASSERT_TRUE(created.ok()) << created.error().Text();
  std::shared_ptr<Client> client = *created;

  ASSERT_FALSE(client->CreateKey(false));
  ASSERT_FALSE(client->CreateCSR("127.0.0.1,localhost", "", "e2e", false));
  ASSERT_FALSE(client->Connect());
  auto status = client->Register();
  ASSERT_TRUE(status.ok()) << status.error().Text();
  EXPECT_EQ(*status, api::Registration_Status::PENDING);
  daemon_->AcceptRegistrations(true);
  status = client->Register();
  ASSERT_TRUE(status.ok()) << status.error().Text();
  ASSERT_EQ(*status, api::Registration_Status::ACCEPTED);
  {
    std::lock_guard lock(saver->mu);
    EXPECT_EQ(saver->certificate, client->GetOptions().TLS.Certificate);
    EXPECT_EQ(saver->roots, ServerRoots());
  }
  const api::Account account = *daemon_->AccountNamed("e2e");
  const std::vector<ActorOptions> actors = client->ActorOptions();
  ASSERT_EQ(actors.size(), 1u);
  const api::UUID actor_id = actors[0].Actor.ID;
  ASSERT_FALSE(actor_id.IsZero());

  // 2. Closes, connects with its certificate, starts: the actor is ready.
  client->Close();
  ASSERT_FALSE(client->Connect());
  EXPECT_TRUE(client->Session()->authenticated);
  ASSERT_FALSE(client->Startup(true));
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kActorReady, 1, 20s));
  EXPECT_EQ(daemon_->calls().Of(Route::kActorReady)[0].param, actor_id.String());

  // 3. A request whose input spans three fragments (the first in the request, the others
  // through the retrieval stream); the broker is busy twice; the output is valid.
  const api::UUID in_id = Id(0x10);
  std::vector<api::Envelope> input =
      testing::OneEventFragments(in_id, Id(0x11), "in.t", {{"a"}, {"b", "c"}, {"d"}});
  fakebus::StreamScript retrieval;
  for (size_t i = 1; i < input.size(); ++i) {
    api::EnvelopeFragmentAndPosition r;
    r.Fragment = input[i];
    retrieval.items.push_back(r);
  }
  daemon_->SetRetrieve(actor_id.String(), retrieval);
  daemon_->Script(Route::kOutput, {.error = fakebus::Busy()}, 2);
  api::ActorProcessRequest first;
  first.Context = api::ProcessingContext{Id(0x21), "node-1"};
  api::EnvelopePosition position;
  position.EnvelopeID = in_id;
  position.Start = true;
  first.Inputs.push_back({.Name = "in", .Envelope = input[0], .Position = position});
  auto [states, err] = Process(actor_id, first);
  ASSERT_FALSE(err) << err.Text();  // ended by EOS
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].Status, State::SUCCESS);

  // The first fragment three times (refused busy twice), the second, the final one.
  std::vector<fakebus::Call> sent;
  for (const fakebus::Call& call : daemon_->calls().Of(Route::kOutput)) {
    base::Result<api::OutputRequest> r = call.Decode<api::OutputRequest>();
    ASSERT_TRUE(r.ok());
    if (r->Envelope) sent.push_back(call);
  }
  ASSERT_EQ(sent.size(), 2u + 3u);
  EXPECT_EQ(sent[0].payload, sent[2].payload);
  EXPECT_EQ(sent[1].payload, sent[2].payload);
  tools::EnvelopeValidator validator;
  std::vector<std::string> items;
  for (size_t i = 2; i < sent.size(); ++i) {
    api::Envelope fragment = *sent[i].Decode<api::OutputRequest>()->Envelope;
    EXPECT_FALSE(validator.Add(fragment));
    EXPECT_EQ(validator.Complete(), i + 1 == sent.size());  // the final one completes it
    for (const api::Event& e : fragment.Events) {
      for (const api::Item& item : e.Items) items.emplace_back(item.view());
    }
  }
  EXPECT_TRUE(validator.Complete());
  EXPECT_TRUE(validator.Valid());
  EXPECT_EQ(validator.EnvelopeID(), behaviour.output_id);
  EXPECT_EQ(items, (std::vector<std::string>{"a!", "b!", "c!", "d!"}));

  // 4. A detached request; the server goes away; its end fails on the connection and the
  // journal holds only its put line.
  api::ActorProcessRequest second;
  second.Context = api::ProcessingContext{Id(0x22), "node-2"};
  auto [detached_states, detached_err] = Process(actor_id, second);
  ASSERT_FALSE(detached_err) << detached_err.Text();
  EXPECT_TRUE(detached_states.empty());
  std::shared_ptr<ActorProcessingContext> detached;
  {
    std::unique_lock lock(behaviour.mu);
    ASSERT_TRUE(behaviour.cv.wait_for(lock, 10s, [&] { return behaviour.detached != nullptr; }));
    detached = std::exchange(behaviour.detached, nullptr);
  }
  const std::string key = actor_id.String() + "/" + Id(0x22).String() + "/node-2/processingend";
  const std::string store = dir_ + "/pstore.db";
  const size_t store_lines = Lines(store).size();

  server_->Stop();
  ASSERT_TRUE(Eventually([&] { return client->Session() == nullptr; }));
  detached->Done();
  std::vector<std::string> journal = Lines(store);
  ASSERT_EQ(journal.size(), store_lines + 1);
  EXPECT_EQ(journal.back(), "put:" + key + ":SUCCESS");

  // 5. The server comes back on its port: the client reconnects, restarts its services and
  // delivers the waiting end.
  ASSERT_FALSE(server_->Restart());
  StartDaemon();
  daemon_->AddAccount(account);
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kActorReady, 1, 30s));
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kProcessingEnd, 1, 30s));
  base::Result<api::ActorProcessingState> end =
      daemon_->calls().Of(Route::kProcessingEnd)[0].Decode<api::ActorProcessingState>();
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(end->Status, State::SUCCESS);
  EXPECT_EQ(end->Context, second.Context);
  ASSERT_TRUE(Eventually([&] { return Lines(store).size() == store_lines + 2; }));
  EXPECT_EQ(Lines(store).back(), "del:" + key);
  const std::vector<std::string> errors = log_->Texts(LogLevel::kError);
  EXPECT_EQ(std::count(errors.begin(), errors.end(),
                       "Got disconnected. Stopping services then reconnect"),
            1);

  // 6. Shutdown: the actor leaves, the connection closes, and no thread is left.
  detached.reset();
  std::shared_ptr<natsio::Connection> conn = client->GetConn();
  ASSERT_TRUE(conn);
  client->Shutdown();
  EXPECT_TRUE(daemon_->calls().WaitForCount(Route::kActorLeaving, 1, 20s));
  EXPECT_TRUE(conn->IsClosed());
  EXPECT_EQ(client->GetConn(), nullptr);
  conn.reset();
  client.reset();
  daemon_.reset();
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads_before; }))
      << ThreadCount() << " threads, " << threads_before << " before";
}

TEST_F(ClientEndToEndTest, TwoClientsHostingOneActorShareItsRequests) {
  StartDaemon();
  const api::UUID actor_id = Id(0x31);
  std::vector<std::shared_ptr<Client>> clients;
  for (const std::string name : {"host1", "host2"}) {
    COptions options;
    options.ID = Id(name == "host1" ? 0x41 : 0x42);
    options.Name = name;
    options.Type = api::Account_Type::ACTOR;
    options.ConnOptions.Url = server_->url();
    options.TLS.RootCAs = ServerRoots();
    options.PersistentStore = *NewFilePersistentStore(dir_ + "/" + name + "/pstore.db");
    ActorOptions actor;
    actor.Actor.ID = actor_id;
    actor.Actor.Name = "shared";
    actor.Actor.Kind = api::Actor_Kind::WORKER;
    actor.Service.Type = kService;
    options.ActorList = {actor};
    auto client = Client::Create(options, log_, Timing());
    ASSERT_TRUE(client.ok()) << client.error().Text();
    ASSERT_FALSE((*client)->Startup(true));
    clients.push_back(*client);
  }
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kActorReady, 2, 20s));
  {
    std::lock_guard lock(Behaviour::Get().mu);
    Behaviour::Get().served.clear();
  }

  constexpr int kRequests = 24;
  for (int i = 0; i < kRequests; ++i) {
    api::ActorProcessRequest req;
    req.Context = api::ProcessingContext{Id(0x50), "node-" + std::to_string(i)};
    auto [states, err] = Process(actor_id, req);
    ASSERT_FALSE(err) << err.Text();
    ASSERT_EQ(states.size(), 1u);  // served once, by one of them
    EXPECT_EQ(states[0].Status, State::SUCCESS);
  }
  std::map<std::string, int> served;
  {
    std::lock_guard lock(Behaviour::Get().mu);
    served = Behaviour::Get().served;
  }
  EXPECT_EQ(served["host1"] + served["host2"], kRequests);
  // Random spreading: both take part (all 24 to one side has a chance of 2^-23).
  EXPECT_GT(served["host1"], 0);
  EXPECT_GT(served["host2"], 0);
  for (auto& c : clients) c->Shutdown();
}

}  // namespace
}  // namespace vesk
