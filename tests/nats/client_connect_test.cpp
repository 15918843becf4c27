// The client's connection, identity and registration against a real nats-server with TLS and
// the stand-in daemon.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "fakebus/daemon/daemon.h"
#include "tests/nats/nats_server.h"
#include "vesk/client.h"
#include "vesk/file_persistent_store.h"
#include "vesk/logger/recording_logger.h"
#include "vesk/tools/nats_adapters.h"
#include "vesk/tools/pem.h"

namespace vesk {
namespace {

using namespace std::chrono_literals;
using fakebus::Route;
using logger::RecordingLogger;
using testutils::NatsServer;

// Runs a real client against a nats-server with TLS and checks which server certificates it
// accepts, who it claims to be and what registration changes. A suite shares one server through a
// static pointer, while a test gets its own daemon connection, store directory and logger. Tests
// build options, create a client from them, then compare three views: the client's session and
// options, the calls the daemon recorded, and the logged notices. Key and request must exist
// before a certificate can be signed, and a client holding a certificate connects as authenticated
// instead of anonymous.
const char kNoTrustWarning[] =
    "Warning: no trusted roots: the server's certificate is accepted without verification";

// Client options hold certificates as DER while the authority hands out PEM, so comparisons go
// through here. The decode result is dereferenced unchecked: pass only valid PEM.
std::string Der(const std::string& pem) { return tools::DecodePEM(pem)->bytes; }

// The prefix is visible only on the wrapping connection type, hence the cast. A session whose bus
// uses another connection type yields an empty string, which fails the callers' comparisons
// instead of crashing.
std::string InboxPrefixOf(const ClientSession& session) {
  auto* conn = dynamic_cast<const tools::CustomInboxPrefixConn*>(session.bus->conn().get());
  return conn == nullptr ? "" : conn->InboxPrefix();
}

// Keeps what the client hands it.
class RecordingSaver : public TLSOptionsSaver {
 public:
  base::Error SetCSR(const std::string&) override { return Add("csr"); }
  base::Error SetCertificate(const std::string& c) override {
    // Overwrites the earlier value, so after several calls only the last certificate remains,
    // while `calls` still shows how many there were.
    certificate = c;
    return Add("certificate");
  }
  base::Error SetPrivKey(const tools::PrivateKey&) override { return Add("key"); }
  base::Error SetRootCAs(const std::vector<std::string>& r) override {
    roots = r;
    return Add("roots");
  }
  // Call names in order of arrival; tests compare the whole sequence, so an extra or reordered
  // call fails them.
  std::vector<std::string> calls;
  std::string certificate;
  std::vector<std::string> roots;

 private:
  // Reports success for every setter, so the client never meets a failing saver here.
  base::Error Add(std::string call) {
    calls.push_back(std::move(call));
    return base::Error();
  }
};

// A TLS server (the suite's), the stand-in daemon on it (signing with the server's authority)
// and a store directory per test.
class ClientTlsTest : public ::testing::Test {
 public:
  // A failed start only leaves the pointer null; SetUp then reports it in each test, with a
  // message.
  static void SetUpTestSuite() {
    auto started = NatsServer::Start({.tls = testutils::NatsServerTls{}});
    if (started.ok()) server_ = std::move(*started);
  }
  static void TearDownTestSuite() { server_.reset(); }

 protected:
  void SetUp() override {
    ASSERT_TRUE(server_ != nullptr) << "nats-server could not be started";
    StartDaemon(*server_);
    // A writable array, not a pointer to a literal, because mkdtemp replaces the X characters in
    // place.
    char dir[] = "/tmp/vt-client-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    // The daemon goes before the directory is removed; the server stays up for the suite's next
    // test.
    daemon_.reset();
    std::filesystem::remove_all(dir_);
  }

  void StartDaemon(const NatsServer& server) {
    auto conn = natsio::Connection::Connect(testutils::TlsTestOptions(server, "daemon"));
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    daemon_conn_ = *conn;
    // Sharing the server's authority means that certificates issued on registration chain to the
    // same root that Options() configures as trusted.
    auto daemon = fakebus::Daemon::Start(daemon_conn_, {.ca = server.ca()});
    ASSERT_TRUE(daemon.ok()) << daemon.error().Text();
    daemon_ = std::move(*daemon);
  }

  // Options of an ACTOR account `name` with one actor "a1" of service "test.svc", trusting
  // the server's authority.
  COptions Options(const std::string& name, const NatsServer& server) {
    COptions options;
    options.Name = name;
    options.Type = api::Account_Type::ACTOR;
    options.ConnOptions.Url = server.url();
    options.ConnOptions.Timeout = 10s;
    options.TLS.RootCAs = {Der(server.ca()->cert_pem())};
    // The path depends only on the test's directory, so repeated calls within one test name the
    // same file.
    options.PersistentStore = *NewFilePersistentStore(dir_ + "/pstore.db");
    ActorOptions actor;
    actor.Actor.Name = "a1";
    actor.Service.Type = "test.svc";
    options.ActorList = {actor};
    return options;
  }
  COptions Options(const std::string& name) { return Options(name, *server_); }

  // Uses EXPECT because gtest's fatal assertions cannot return from a function with a result; a
  // failed creation is reported and gives null.
  std::shared_ptr<Client> NewClient(COptions options, ClientTiming timing = {}) {
    auto client = Client::Create(std::move(options), log_, std::move(timing));
    EXPECT_TRUE(client.ok()) << client.error().Text();
    return client.ok() ? *client : nullptr;
  }

  static std::unique_ptr<NatsServer> server_;
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  std::shared_ptr<natsio::Connection> daemon_conn_;
  std::unique_ptr<fakebus::Daemon> daemon_;
  std::string dir_;
};

// One slot serves this suite and the mutual TLS suite derived from it. That works because gtest
// runs suites one after another and TearDownTestSuite empties the slot in between.
std::unique_ptr<NatsServer> ClientTlsTest::server_;

TEST_F(ClientTlsTest, RegistersAnonymouslyThenConnectsWithItsCertificate) {
  auto saver = std::make_shared<RecordingSaver>();
  COptions options = Options("reg");
  options.TLS.TLSSaver = saver;
  std::shared_ptr<Client> client = NewClient(options);
  // An Error converts to true when it holds a failure, so ASSERT_FALSE means success throughout
  // these tests.
  ASSERT_FALSE(client->CreateKey(false));
  ASSERT_FALSE(client->CreateCSR("127.0.0.1,localhost", "", "reg", false));

  // Anonymous: no who-am-I, an "anon-" reply prefix, and the daemon hands out an identifier.
  ASSERT_FALSE(client->Connect());
  // Comparing the whole list also proves that no trust warning was logged, since a root is
  // configured.
  EXPECT_EQ(log_->Texts(LogLevel::kNotice), std::vector<std::string>{"Anonymous connection"});
  // Holding the session keeps it readable after Close, for the generation comparison further down.
  std::shared_ptr<const ClientSession> anon = client->Session();
  ASSERT_TRUE(anon);
  EXPECT_FALSE(anon->authenticated);
  EXPECT_TRUE(
      std::regex_match(InboxPrefixOf(*anon), std::regex("_INBOX\\.anon-[0-9A-Za-z]{22}\\.in\\.")))
      << InboxPrefixOf(*anon);
  EXPECT_EQ(daemon_->calls().Count(Route::kWhoAmI), 0u);

  auto status = client->Register();
  ASSERT_TRUE(status.ok()) << status.error().Text();
  EXPECT_EQ(*status, api::Registration_Status::PENDING);
  std::optional<api::Account> account = daemon_->AccountNamed("reg");
  ASSERT_TRUE(account);
  // The identifier is adopted while registration is still pending; the certificate comes only with
  // acceptance.
  EXPECT_EQ(client->ID(), account->ID);
  EXPECT_TRUE(client->GetOptions().TLS.Certificate.empty());
  auto sent = daemon_->calls().Of(Route::kRegister).back().Decode<api::RegistrationRequest>();
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent->Name, "reg");
  EXPECT_EQ(sent->Type, api::Account_Type::ACTOR);
  // The request travels as PEM text, unlike the certificate, which the options keep as DER.
  EXPECT_TRUE(sent->CSR.starts_with("-----BEGIN CERTIFICATE REQUEST-----\n"));
  ASSERT_EQ(sent->ActorList.size(), 1u);
  EXPECT_EQ(sent->ActorList[0].Name, "a1");

  // Acceptance does not reach the client by itself: it has to call Register again, still on the
  // anonymous connection.
  daemon_->AcceptRegistrations(true);
  status = client->Register();
  ASSERT_TRUE(status.ok()) << status.error().Text();
  EXPECT_EQ(*status, api::Registration_Status::ACCEPTED);
  COptions accepted = client->GetOptions();
  EXPECT_FALSE(accepted.TLS.Certificate.empty());
  // The daemon signs with the server's authority, so this equals the root configured at the start.
  // The "roots" entry in the saver's calls is what shows that roots were handed over.
  EXPECT_EQ(accepted.TLS.RootCAs, std::vector<std::string>{Der(daemon_->ca().cert_pem())});
  EXPECT_EQ(saver->calls,
            (std::vector<std::string>{"key", "csr", "certificate", "certificate", "roots"}));
  // The saver was given two certificates; the last one must be the one now in use.
  EXPECT_EQ(saver->certificate, accepted.TLS.Certificate);
  ASSERT_EQ(accepted.ActorList.size(), 1u);
  EXPECT_FALSE(accepted.ActorList[0].Actor.ID.IsZero());  // echoed with its identifier
  EXPECT_EQ(accepted.ActorList[0].Service.Type, "test.svc");

  // With the certificate: who-am-I by name, the account's reply prefix, the actor list.
  client->Close();
  EXPECT_EQ(client->GetConn(), nullptr);
  ASSERT_FALSE(client->Connect());
  std::shared_ptr<const ClientSession> authed = client->Session();
  ASSERT_TRUE(authed);
  EXPECT_TRUE(authed->authenticated);
  // A reconnect must produce a higher generation, so sessions from before and after can be told
  // apart.
  EXPECT_GT(authed->generation, anon->generation);
  EXPECT_EQ(InboxPrefixOf(*authed), "_INBOX." + account->ID.String() + ".in.");
  ASSERT_EQ(daemon_->calls().Count(Route::kWhoAmI), 1u);
  EXPECT_EQ(daemon_->calls().Of(Route::kWhoAmI)[0].param, "reg");
  EXPECT_EQ(daemon_->calls().Count(Route::kGetActors), 1u);
  // The service type comes from the local options and must survive the merge with the daemon's
  // actor list.
  EXPECT_EQ(client->ActorOptions()[0].Service.Type, "test.svc");

  // Registering again, authenticated: an update with empty name, type and request.
  status = client->Register();
  ASSERT_TRUE(status.ok()) << status.error().Text();
  // An authenticated Register takes the update route, addressed by account identifier instead of
  // by name. The count is asserted first because the next line indexes the call.
  ASSERT_EQ(daemon_->calls().Count(Route::kUpdate), 1u);
  fakebus::Call update = daemon_->calls().Of(Route::kUpdate)[0];
  EXPECT_EQ(update.param, account->ID.String());
  auto update_req = update.Decode<api::RegistrationRequest>();
  ASSERT_TRUE(update_req.ok());
  EXPECT_EQ(update_req->Name, "");
  EXPECT_EQ(update_req->Type, api::Account_Type::NOTYPE);
  EXPECT_EQ(update_req->CSR, "");
}

TEST_F(ClientTlsTest, AnonymousConnectionsVerifyTheServer) {
  auto other_ca = tools::CertAuthority::Create("another CA");
  ASSERT_TRUE(other_ca.ok());
  const std::string other_roots_file = dir_ + "/other-roots.pem";
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // client reads it.
  std::ofstream(other_roots_file) << other_ca->cert_pem();
  struct Case {
    std::string name;
    std::vector<std::string> roots;
    std::string system_roots_file;
    bool connects;
    bool warns;
  };
  // Configured roots decide when present, otherwise the system store does. A store that exists but
  // lacks the authority still refuses; only when neither source yields a root is the server
  // accepted, with a warning.
  for (const Case& c : {
           Case{"configured roots", {Der(server_->ca()->cert_pem())}, "", true, false},
           Case{"wrong configured roots", {Der(other_ca->cert_pem())}, "", false, false},
           Case{"system store without the authority", {}, other_roots_file, false, false},
           Case{"no roots at all", {}, dir_ + "/missing.pem", true, true},
       }) {
    SCOPED_TRACE(c.name);
    // A fresh logger must be in place before NewClient passes it on, otherwise warnings from
    // earlier cases would be counted too.
    log_ = std::make_shared<RecordingLogger>();
    COptions options = Options("anon");
    options.TLS.RootCAs = c.roots;
    std::shared_ptr<Client> client =
        NewClient(options, ClientTiming{.system_roots_file = c.system_roots_file});
    // Two attempts show that the outcome is repeatable and that the warning is logged per
    // connection: 2 notices for the last case, 0 for the others.
    for (int attempt = 0; attempt < 2; ++attempt) {
      base::Error err = client->Connect();
      EXPECT_EQ(!err, c.connects) << err.Text();
      EXPECT_EQ(client->GetConn() != nullptr, c.connects);
    }
    const std::vector<std::string> notices = log_->Texts(LogLevel::kNotice);
    EXPECT_EQ(std::count(notices.begin(), notices.end(), kNoTrustWarning), c.warns ? 2 : 0);
  }
}

TEST_F(ClientTlsTest, TheServerCertificateMustNameTheUrlsHost) {
  auto other = NatsServer::Start({.tls = testutils::NatsServerTls{.hosts = "bus.example"}});
  ASSERT_TRUE(other.ok()) << other.error().Text();
  // The options trust this second server's own authority, so the chain verifies and the host name
  // is the only reason left to refuse.
  std::shared_ptr<Client> client = NewClient(Options("anon", **other));
  base::Error err = client->Connect();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("address mismatch"), std::string::npos) << err.Text();
  EXPECT_EQ(client->GetConn(), nullptr);
}

TEST_F(ClientTlsTest, ASecondConnectClosesTheFirst) {
  std::shared_ptr<Client> client = NewClient(Options("twice"));
  ASSERT_FALSE(client->Connect());
  // A separate reference, so the old connection can still be asked for its state after the client
  // has replaced it.
  std::shared_ptr<natsio::Connection> first = client->GetConn();
  ASSERT_FALSE(client->Connect());
  EXPECT_TRUE(first->IsClosed());
  EXPECT_FALSE(client->GetConn()->IsClosed());
  client->Close();
  // Closing an already closed client must be harmless.
  client->Close();
}

TEST_F(ClientTlsTest, AFailedWhoAmILeavesTheClientDisconnected) {
  // A certificate the server accepts, for an account the daemon does not know.
  COptions options = Options("ghost");
  // This first client never connects; it only produces the key and the signing request.
  std::shared_ptr<Client> client = NewClient(options);
  ASSERT_FALSE(client->CreateKey(false));
  ASSERT_FALSE(client->CreateCSR("", "", "ghost", false));
  auto cert = server_->ca()->SignCSR(client->GetOptions().TLS.CSR);
  ASSERT_TRUE(cert.ok()) << cert.error().Text();
  // Reading the options back carries over the generated key, without which the signed certificate
  // would be useless to the second client.
  options = client->GetOptions();
  options.TLS.Certificate = Der(*cert);
  client = NewClient(options);
  base::Error err = client->Connect();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "CLIENT error: account not found: ghost");
  // The TLS connection itself succeeded, so the client must drop it when the identity check fails.
  EXPECT_EQ(client->GetConn(), nullptr);
}

// A server that requires client certificates (mutual TLS).
class ClientMutualTlsTest : public ClientTlsTest {
 public:
  // Hides the base suite's setup, while the inherited teardown still releases the shared server.
  static void SetUpTestSuite() {
    auto started = NatsServer::Start({.tls = testutils::NatsServerTls{.verify = true}});
    if (started.ok()) server_ = std::move(*started);
  }
};

TEST_F(ClientMutualTlsTest, CertificateClientsConfirmTheirIdentityAndActors) {
  COptions options = Options("mtls");
  // Set so that the session's bus and control timeouts can be checked against it below.
  options.NatsTimeout = 10s;
  std::shared_ptr<Client> anonymous = NewClient(options);
  EXPECT_TRUE(anonymous->Connect());  // the server asks for a certificate
  EXPECT_EQ(anonymous->GetConn(), nullptr);

  ASSERT_FALSE(anonymous->CreateKey(false));
  ASSERT_FALSE(anonymous->CreateCSR("", "org", "mtls", false));
  options = anonymous->GetOptions();
  auto cert = server_->ca()->SignCSR(options.TLS.CSR);
  ASSERT_TRUE(cert.ok()) << cert.error().Text();
  options.TLS.Certificate = Der(*cert);

  api::Account account;
  account.ID = api::MustUUIDFromString("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  account.Name = "mtls";
  account.Type = api::Account_Type::ACTOR;
  // The account must be known before the client connects, or its identity lookup would fail as in
  // the ghost test.
  daemon_->AddAccount(account);
  api::Actor a1;
  a1.Name = "a1";
  a1.ID = api::MustUUIDFromString("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  api::Actor a2;
  a2.Name = "a2";
  a2.ID = api::MustUUIDFromString("6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  // Listed in reverse on purpose: the result must follow the local configuration, with a1 first,
  // and not the daemon's order.
  daemon_->SetActors(account.ID, {a2, a1});

  std::shared_ptr<Client> client = NewClient(options);
  ASSERT_FALSE(client->Connect());
  EXPECT_EQ(client->ID(), account.ID);
  std::shared_ptr<const ClientSession> session = client->Session();
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->authenticated);
  EXPECT_EQ(InboxPrefixOf(*session), "_INBOX." + account.ID.String() + ".in.");
  EXPECT_EQ(session->bus->default_timeout(), 10s);
  EXPECT_EQ(session->control->default_timeout(), 10s);

  std::vector<ActorOptions> actors = client->ActorOptions();
  ASSERT_EQ(actors.size(), 2u);
  // The configured a1 had no identifier, so it is matched by name and takes its identifier from
  // the daemon.
  EXPECT_EQ(actors[0].Actor.ID, a1.ID);
  EXPECT_EQ(actors[0].Service.Type, "test.svc");
  EXPECT_EQ(actors[1].Actor.ID, a2.ID);
  // The daemon knows a2 but the local options do not, so it is appended without a service type.
  EXPECT_EQ(actors[1].Service.Type, "");

  // The administration facade runs over the same session.
  auto accounts = client->Administration().AccountList();
  EXPECT_TRUE(accounts.ok()) << accounts.error().Text();
}

}  // namespace
}  // namespace vesk
