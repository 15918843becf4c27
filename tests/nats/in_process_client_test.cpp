// An in-process client run by the orchestrator's client runner, against a TLS nats-server with
// the stand-in daemon: its key and request, the registration with its acceptance through the
// administration tool, the refusals, and its start and stop with the consumer test actor.
//
// The administration tool is a small script that journals its words; `account accept` waits
// until the test has told the daemon to accept registrations, as the real tool's change of the
// daemon's state is visible to the next registration.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakebus/daemon/daemon.h"
#include "tamsel/client_runner.h"
#include "tamsel/in_process_client.h"
#include "tamsel/test_actors.h"
#include "tests/nats/nats_server.h"
#include "tests/process_request.h"
#include "vesk/actor_service.h"
#include "vesk/logger/recording_logger.h"
#include "vesk/tools/cert_authority.h"

namespace tamsel {
namespace {

using namespace std::chrono_literals;
using fakebus::Route;
using testutils::NatsServer;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class InProcessClientTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    auto started = NatsServer::Start({.tls = testutils::NatsServerTls{}});
    if (started.ok()) server_ = std::move(*started);
  }
  static void TearDownTestSuite() { server_.reset(); }

 protected:
  void SetUp() override {
    ASSERT_TRUE(server_ != nullptr) << "nats-server could not be started";
    auto conn = natsio::Connection::Connect(testutils::TlsTestOptions(*server_, "daemon"));
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    daemon_conn_ = *conn;
    auto daemon = fakebus::Daemon::Start(daemon_conn_, {.ca = server_->ca()});
    ASSERT_TRUE(daemon.ok()) << daemon.error().Text();
    daemon_ = std::move(*daemon);

    char dir[] = "/tmp/vt-inproc-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    std::filesystem::create_directory(dir_ + "/client-ipc");
    journal_ = dir_ + "/ctl.journal";
    script_ = dir_ + "/veskctl.sh";
    std::ofstream(script_) << "echo \"$*\" >> '" << journal_ << "'\n"
                           << "if [ \"$1 $2\" = 'account accept' ]; then\n"
                           << "  while [ ! -f '" << dir_ << "/accepted' ]; do sleep 0.02; done\n"
                           << "fi\n";
  }
  void TearDown() override {
    if (acceptor_.joinable()) acceptor_.join();
    daemon_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Writes the client's file: account "ipc" on the suite's server, one consumer actor "sink"
  // with `settings` lines under it, then `extra` lines.
  void WriteConfig(const std::string& sink_settings = "", const std::string& extra = "") {
    std::ofstream(dir_ + "/client-ipc/vesk-client.yaml")
        << "account-name: ipc\n"
        << "nats-url: " << server_->url() << "\n"
        << "nats-timeout: 5s\n"
        << "actors:\n"
        << "  sink:\n"
        << "    service:\n"
        << "      type: tamsel.consumer\n"
        << (sink_settings.empty() ? "" : "      settings:\n" + sink_settings) << extra;
  }

  std::unique_ptr<ClientRunner> Runner(bool do_register = true) {
    ClientSettings settings{.name = "ipc", .do_register = do_register, .in_process = true};
    return std::make_unique<ClientRunner>(dir_ + "/client-ipc", "vesk-client", log_, settings);
  }

  CmdRunner Ctl() const { return CmdRunner{dir_, "/bin/sh", {script_}, log_}; }

  // Plays the daemon's side of `account accept`: once the tool has been called, the daemon
  // accepts, and the tool returns.
  void AcceptWhenAsked() {
    acceptor_ = std::jthread([this](std::stop_token stop) {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
        if (ReadFile(journal_).find("account accept") != std::string::npos) {
          daemon_->AcceptRegistrations(true);
          std::ofstream(dir_ + "/accepted") << "";
          return;
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }

  static std::unique_ptr<NatsServer> server_;
  std::shared_ptr<vesk::logger::RecordingLogger> log_ =
      std::make_shared<vesk::logger::RecordingLogger>();
  std::shared_ptr<natsio::Connection> daemon_conn_;
  std::unique_ptr<fakebus::Daemon> daemon_;
  std::string dir_;
  std::string journal_;
  std::string script_;
  std::jthread acceptor_;
};

std::unique_ptr<NatsServer> InProcessClientTest::server_;

TEST_F(InProcessClientTest, RegistersIsAcceptedAndReconnectsWithItsCertificate) {
  WriteConfig();
  std::unique_ptr<ClientRunner> runner = Runner();
  AcceptWhenAsked();
  ASSERT_EQ(runner->Setup(Ctl()).Text(), "");

  std::optional<vesk::api::Account> account = daemon_->AccountNamed("ipc");
  ASSERT_TRUE(account);
  // The account by the identifier the daemon gave, then each actor of the registration.
  EXPECT_EQ(
      Lines(ReadFile(journal_)),
      (std::vector<std::string>{"account accept " + account->ID.String(), "actor accept sink"}));
  EXPECT_EQ(daemon_->calls().Of(Route::kRegister).size(), 2u);

  std::shared_ptr<vesk::Client> client = runner->InProcessClient();
  ASSERT_TRUE(client);
  EXPECT_EQ(client->ID(), account->ID);
  std::shared_ptr<const vesk::ClientSession> session = client->Session();
  ASSERT_TRUE(session) << "connected again after the registration";
  EXPECT_TRUE(session->authenticated) << "with the certificate the registration delivered";
  EXPECT_FALSE(client->GetOptions().TLS.Certificate.empty());
  EXPECT_FALSE(runner->Running());

  runner->Release();
  EXPECT_EQ(client->Session(), nullptr);
}

TEST_F(InProcessClientTest, RefusalsAndTheUnregisteredClient) {
  // A key named in the file (any PEM block of the right type will do: it is refused first).
  auto ca = vesk::tools::CertAuthority::Create("other");
  ASSERT_TRUE(ca.ok());
  auto issued = ca->Issue("ipc", "localhost", false);
  ASSERT_TRUE(issued.ok());
  const std::string& key_pem = issued->key_pem;
  std::string indented;
  for (const std::string& line : Lines(key_pem)) indented += "    " + line + "\n";

  const struct {
    std::string what;
    bool accept_first;  // the daemon accepts from the first registration on
    bool do_register;
    std::string extra;  // more configuration
    std::string error;
  } cases[] = {
      {"accepted at once", true, true, "",
       "Invalid return from Register: ACCEPTED (should be 'pending')"},
      {"key in the configuration", false, true, "tls:\n  private-key: |\n" + indented,
       "Key or Certificate already exists"},
      {"register off", false, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    daemon_->AcceptRegistrations(c.accept_first);
    WriteConfig("", c.extra);
    std::unique_ptr<ClientRunner> runner = Runner(c.do_register);
    const size_t registrations = daemon_->calls().Of(Route::kRegister).size();
    EXPECT_EQ(runner->Setup(Ctl()).Text(), c.error);
    EXPECT_EQ(ReadFile(journal_), "") << "nothing run through the administration tool";
    if (c.error.empty()) {
      // Without registration the key and the request are still made, and nothing connects.
      std::shared_ptr<vesk::Client> client = runner->InProcessClient();
      ASSERT_TRUE(client);
      EXPECT_TRUE(client->GetOptions().TLS.PrivKey);
      EXPECT_FALSE(client->GetOptions().TLS.CSR.empty());
      EXPECT_EQ(client->Session(), nullptr);
      EXPECT_EQ(daemon_->calls().Of(Route::kRegister).size(), registrations);
    }
  }
}

// Start is the client's Startup: its consumer actor is served (the configured "autosuccess"
// ends the request with success); Stop is its Shutdown, which announces the actor's leaving;
// the client starts again afterwards.
TEST_F(InProcessClientTest, StartServesTheConsumerAndStopAnnouncesLeaving) {
  auto consumer = std::make_shared<Consumer>(log_);
  vesk::RegisterActorService("tamsel.consumer",
                             [consumer](vesk::Actor& a) { return consumer->Service(a); });
  struct Unregister {
    ~Unregister() { vesk::UnregisterActorService("tamsel.consumer"); }
  } unregister;
  WriteConfig("        autosuccess: 1\n");
  std::unique_ptr<ClientRunner> runner = Runner();
  AcceptWhenAsked();
  ASSERT_EQ(runner->Setup(Ctl()).Text(), "");

  ASSERT_EQ(runner->Start().Text(), "");
  EXPECT_TRUE(runner->Running());
  EXPECT_EQ(runner->Start().Text(), "Client 'ipc' already running");
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kActorReady, 1, 30s));
  std::shared_ptr<vesk::Actor> actor = runner->InProcessClient()->GetActorByName("sink");
  ASSERT_TRUE(actor);
  ASSERT_TRUE(consumer->Actor());
  EXPECT_EQ(consumer->Actor()->ID, actor->ID);

  const vesk::api::Envelope whole = testutils::WholeEnvelope(50, {"a", "b"});
  const vesk::api::ActorProcessRequest req = testutils::ProcessRequest("default", whole);
  std::vector<vesk::api::ActorProcessingState> states;
  base::Error err = daemon_->Process(
      actor->ID.String(), req, [&](vesk::api::ActorProcessingState s) { states.push_back(s); },
      {.timeout = 10s});
  EXPECT_EQ(err.Text(), "");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].Status, vesk::api::ActorProcessingState_Status::SUCCESS);
  EXPECT_EQ(consumer->Envelopes(), std::vector<vesk::api::Envelope>{whole});

  ASSERT_EQ(runner->Stop().Text(), "");
  EXPECT_FALSE(runner->Running());
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kActorLeaving, 1, 10s));
  EXPECT_EQ(runner->Stop().Text(), "Client 'ipc' is not running");

  ASSERT_EQ(runner->Start().Text(), "");
  ASSERT_TRUE(daemon_->calls().WaitForCount(Route::kActorReady, 2, 30s));
  ASSERT_EQ(runner->Stop().Text(), "");
  EXPECT_EQ(runner->InProcessClient()->Session(), nullptr) << "Shutdown closes the connection";
}

TEST(LoopbackUrlTest, OnlyLoopbackHostsAreTrustedOnFirstUse) {
  const struct {
    const char* url;
    bool loopback;
  } cases[] = {
      {"nats://localhost:4222", true},    {"tls://127.0.0.1:4222", true},
      {"nats://127.200.1.9:4222", true},  {"nats://[::1]:4222", true},
      {"nats://user:pw@127.0.0.1", true}, {"nats://128.0.0.1:4222", false},
      {"nats://10.0.0.1:4222", false},    {"nats://localhost.example:4222", false},
      {"nats://[::2]:4222", false},       {"nats://example.com:4222", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLoopbackUrl(c.url), c.loopback) << c.url;
}

}  // namespace
}  // namespace tamsel
