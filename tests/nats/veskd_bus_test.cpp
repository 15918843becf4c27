// The veskd stand-in as a bus endpoint, run as the orchestrator runs it: child processes in a
// work directory, a real nats-server, TLS, and the registration stub of the client side.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "fakebus/stand_in.h"
#include "fakebus/test_child.h"
#include "natsio/connection.h"
#include "testutils/free_port.h"
#include "vesk/api/rpc_stubs.h"
#include "vesk/tools/csr.h"
#include "vesk/tools/keys.h"
#include "vesk/tools/nats_adapters.h"
#include "vesk/tools/openssl.h"
#include "vesk/tools/pem.h"

namespace fakebus {
namespace {

namespace api = vesk::api;
namespace tools = vesk::tools;
using namespace std::chrono_literals;
using testing::Child;
using testing::ChildResult;
using testing::ChildSpec;
using testing::RunChild;
using testing::TempDir;
using testing::VeskctlIn;
using testing::VeskdIn;

using testutils::FreePort;

// Signal 0 delivers nothing and only asks whether the pid exists. ESRCH alone counts as gone:
// success or EPERM means that some process, even a zombie nobody has reaped yet, still holds the
// pid.
bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Polls every 10 ms for up to 10 seconds. The pid is one that serve printed, not a child this
// process started, so waitpid cannot be used on it.
bool WaitGone(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!Gone(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// True when `cert_pem` is signed by the key of `ca_pem`.
bool SignedBy(const std::string& cert_pem, const std::string& ca_pem) {
  // A text that does not parse gives a null certificate, which the return line below turns into
  // false. Only the first certificate in the text is read.
  auto read = [](const std::string& pem) {
    tools::OpenSslPtr<BIO> bio = tools::MemoryReader(pem);
    return tools::OpenSslPtr<X509>(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  };
  tools::OpenSslPtr<X509> cert = read(cert_pem), ca = read(ca_pem);
  // X509_verify returns 1 for a good signature, 0 for a bad one and a negative value on error, so
  // only 1 may pass. It checks the signature alone, not dates or names.
  return cert && ca && X509_verify(cert.get(), X509_get0_pubkey(ca.get())) == 1;
}

// Gives each test its own work directory and port. GenerateCerts has to come before StartServe and
// Anonymous, since Anonymous reads server-ca.crt when it is called.
class VeskdBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    // Quoted, as a value that came from a variable.
    wd_.WriteFile("veskd.yaml", "fakebus:\n  nats-port: \"" + std::to_string(port_) +
                                    "\"\ndatabase:\n  dsn: \"\"\n");
    wd_.MakeDir("certs/veskd");
    wd_.WriteFile("veskctl/veskctl.yaml", "account-name: ctl");
  }

  std::string At(const std::string& name) const { return wd_.path() + "/" + name; }
  ChildSpec Veskd(const std::vector<std::string>& words) const { return VeskdIn(wd_, words); }
  ChildSpec Veskctl(const std::vector<std::string>& words) const { return VeskctlIn(wd_, words); }
  // A failing command is recorded with its standard error, but the test goes on, as EXPECT does
  // not return.
  void Run(const ChildSpec& spec) {
    ChildResult r = RunChild(spec);
    EXPECT_EQ(r.ExitStatus(), kExitOk) << r.err;
  }
  void GenerateCerts() {
    Run(Veskd({"cert", "generate", "server-ca"}));
    Run(Veskd({"cert", "generate", "client-ca"}));
  }
  // Starts serve and waits for its two standard-output lines; the nats-server's pid.
  pid_t StartServe(std::unique_ptr<Child>& serve) {
    // The child goes into the caller's pointer before anything is checked, so the caller holds it
    // whatever the lines say.
    serve = std::make_unique<Child>(Veskd({"serve"}));
    const std::string answering = serve->ReadLine();
    const std::string prefix =
        "fakebus veskd: answering on nats://127.0.0.1:" + std::to_string(port_) +
        " (nats-server pid ";
    // rfind with position 0 can match only at the start: it returns 0 when the line begins with
    // the prefix, npos otherwise.
    EXPECT_EQ(answering.rfind(prefix, 0), 0u) << answering;
    EXPECT_EQ(serve->ReadLine().rfind("fakebus veskd: serving as pid ", 0), 0u);
    // atoi stops at the first character that is no digit, so a line going on with "4242)" after
    // the prefix gives 4242. A line without the prefix gives 0, which the callers' ASSERT_GT
    // catches.
    return answering.starts_with(prefix) ? std::atoi(answering.c_str() + prefix.size()) : 0;
  }
  natsio::Options Anonymous() const {
    natsio::Options o;
    o.url = "nats://127.0.0.1:" + std::to_string(port_);
    o.secure = true;
    o.ca_pem = testing::ReadFile(At("certs/veskd/server-ca.crt"));
    // The URL holds an address, so the host name to expect is given separately.
    o.expected_hostname = "localhost";
    o.connect_timeout = 10s;
    return o;
  }

  TempDir wd_;
  int port_ = 0;
};

struct Registrant {
  std::string name;
  tools::PrivateKey key;
  api::RegistrationRequest request;
};

// The private key stays in the Registrant and only the CSR made from it enters the request. The
// same key is needed again once the signed certificate comes back.
Registrant MakeRegistrant(const std::string& name) {
  Registrant r{.name = name};
  r.key = *tools::GenerateKey();
  base::Result<std::string> csr =
      tools::CreateCSR(r.key, "localhost", {.organization = {""}, .common_name = name});
  EXPECT_TRUE(csr.ok());
  r.request.Name = name;
  r.request.Type = api::Account_Type::ACTOR;
  r.request.CSR = tools::EncodePEM("CERTIFICATE REQUEST", csr.ok() ? *csr : "");
  r.request.ActorList.resize(2);
  r.request.ActorList[0].Name = "tamsel.consumer";
  r.request.ActorList[1].Name = "tamsel.emitter";
  return r;
}

// Registers three accounts, accepts two with veskctl, registers all three again to collect the
// outcome, and connects with each certificate issued. The replies of the first round are the
// reference for every identifier checked later.
TEST_F(VeskdBusTest, RegistrationAcceptedThroughTheAdministrationToolThenConnectsWithItsCert) {
  GenerateCerts();
  std::unique_ptr<Child> serve;
  const pid_t nats_pid = StartServe(serve);
  ASSERT_GT(nats_pid, 0);

  auto anonymous = natsio::Connection::Connect(Anonymous());
  ASSERT_TRUE(anonymous.ok()) << anonymous.error().Text();
  api::Client client(std::make_shared<api::NatsConn>(*anonymous));

  // by-id: accepted by its identifier (in upper case: any spelling of it); by-name: by its
  // name; never: not accepted, so acceptance is per account.
  struct Case {
    Registrant who;
    std::string accept_word;  // set from the PENDING reply for by-id
  } cases[] = {{MakeRegistrant("by-id"), ""},
               {MakeRegistrant("by-name"), "by-name"},
               {MakeRegistrant("never"), ""}};
  std::map<std::string, api::Registration> pending;
  for (Case& c : cases) {
    base::Result<api::Registration> reg = client.SvcRegistration->Register(c.who.request);
    ASSERT_TRUE(reg.ok()) << reg.error().Text();
    EXPECT_EQ(reg->RegistrationStatus, api::Registration_Status::PENDING);
    EXPECT_FALSE(reg->ID.IsZero());
    // A pending account already has its identifiers, but gets no certificate until it is accepted.
    EXPECT_TRUE(reg->SignedCertificate.empty());
    ASSERT_EQ(reg->ActorList.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(reg->ActorList[i].Name, c.who.request.ActorList[i].Name);
      EXPECT_FALSE(reg->ActorList[i].ID.IsZero());
    }
    pending[c.who.name] = *reg;
    if (c.who.name == "by-id") {
      c.accept_word = reg->ID.String();
      for (char& ch : c.accept_word) ch = static_cast<char>(std::toupper(ch));
    }
  }
  for (const Case& c : cases) {
    // Only "never" is still empty here, as the loop above filled in the word for "by-id".
    if (c.accept_word.empty()) continue;
    Run(Veskctl({"account", "accept", c.accept_word}));
    // The command names no account, although all three registrants have an actor of this name. The
    // test asks only that it exits with kExitOk.
    Run(Veskctl({"actor", "accept", "tamsel.consumer"}));
  }
  struct stat st {};
  ASSERT_EQ(::stat(At("fakebus-state").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
  // regular file's 0100600 becomes 0600, readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const std::string server_ca = testing::ReadFile(At("certs/veskd/server-ca.crt"));
  const std::string client_ca = testing::ReadFile(At("certs/veskd/client-ca.crt"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who.name);
    // Repeating the same request is how a client learns that it was accepted. It must find the
    // existing account, not create a second one.
    base::Result<api::Registration> reg = client.SvcRegistration->Register(c.who.request);
    ASSERT_TRUE(reg.ok()) << reg.error().Text();
    const api::Registration& before = pending[c.who.name];
    EXPECT_EQ(reg->ID, before.ID);
    EXPECT_EQ(reg->ActorList, before.ActorList);  // same identifiers
    if (c.who.name == "never") {
      EXPECT_EQ(reg->RegistrationStatus, api::Registration_Status::PENDING);
      EXPECT_TRUE(reg->SignedCertificate.empty());
      continue;
    }
    ASSERT_EQ(reg->RegistrationStatus, api::Registration_Status::ACCEPTED);
    EXPECT_EQ(reg->ServerCA, server_ca);
    EXPECT_TRUE(SignedBy(reg->SignedCertificate, client_ca));
    // Together with the line above, this shows that the two CAs have different keys and that the
    // client one signed.
    EXPECT_FALSE(SignedBy(reg->SignedCertificate, server_ca));

    // The client's second connection: its certificate, the server checked against ServerCA.
    natsio::Options with_cert = Anonymous();
    // The CA now comes from the reply instead of the file, so the connection shows that what the
    // client was sent is enough.
    with_cert.ca_pem = reg->ServerCA;
    with_cert.cert_chain_pem = reg->SignedCertificate;
    // This must be the key the CSR was made from, or it would not match the public key in the
    // certificate.
    with_cert.private_key_pem =
        tools::EncodePEM("EC PRIVATE KEY", *tools::MarshalECPrivateKey(c.who.key));
    auto conn = natsio::Connection::Connect(with_cert);
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    api::Client authenticated(std::make_shared<api::NatsConn>(*conn));
    // A copy of the stub, so that its connection can be replaced without changing the one in
    // `authenticated`.
    api::WhoAmIClient whoami = *authenticated.WhoAmI;
    whoami.nc = std::make_shared<tools::WhoAmIConn>(*conn);
    base::Result<api::Account> account = whoami.WhoAmI(c.who.name);
    ASSERT_TRUE(account.ok()) << account.error().Text();
    EXPECT_EQ(account->ID, before.ID);
    EXPECT_EQ(account->Name, c.who.name);
    EXPECT_EQ(account->Type, api::Account_Type::ACTOR);
    base::Result<api::ClientGetActorsReply> actors =
        authenticated.NewClientAPI(before.ID.String()).GetActors();
    ASSERT_TRUE(actors.ok()) << actors.error().Text();
    EXPECT_EQ(actors->Actors, before.ActorList);
  }
  // An actor announcing itself, by its identifier.
  ASSERT_EQ(client.Sentinel->ActorReady(pending["by-name"].ActorList[0].ID.String()).Text(), "");
  (*anonymous)->Close();

  // serve's standard output shows each registration's answer and the actor, in the order they
  // came (the announcement may overtake the registrations).
  std::multiset<std::string> shown;
  auto line = [&](const std::string& name, const char* status) {
    return "fakebus veskd: registration of account \"" + name + "\" answered " + status +
           " (identifier " + pending[name].ID.String() + ")\n";
  };
  // A multiset, because the line for "never" is expected twice, once per round; a set would hold
  // six entries instead of seven and the reading loop would stop early.
  const std::multiset<std::string> expected = {
      line("by-id", "PENDING"),
      line("by-name", "PENDING"),
      line("never", "PENDING"),
      line("by-id", "ACCEPTED"),
      line("by-name", "ACCEPTED"),
      line("never", "PENDING"),
      "fakebus veskd: actor \"tamsel.consumer\" of \"by-name\" ready\n"};
  while (shown.size() < expected.size()) shown.insert(serve->ReadLine());
  EXPECT_EQ(shown, expected);

  // Taken before the signal, so the 3 second limit covers the whole shutdown.
  const auto interrupted = std::chrono::steady_clock::now();
  serve->Signal(SIGINT);
  ChildResult end = serve->Wait();
  EXPECT_EQ(end.ExitStatus(), 0) << end.err;
  EXPECT_LT(std::chrono::steady_clock::now() - interrupted, 3s);
  EXPECT_TRUE(WaitGone(nats_pid));
}

// However serve ends, its nats-server ends with it.
TEST_F(VeskdBusTest, NothingOutlivesServe) {
  GenerateCerts();
  // SIGTERM lets serve shut down in order and exit with 0. SIGKILL cannot be caught, so in that
  // case the nats-server has to end without any clean-up code running in serve.
  const struct {
    int signal;
    int exit_status;  // -1: ended by `signal`
  } cases[] = {{SIGTERM, 0}, {SIGQUIT, -1}, {SIGKILL, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    std::unique_ptr<Child> serve;
    const pid_t nats_pid = StartServe(serve);
    ASSERT_GT(nats_pid, 0);
    serve->Signal(c.signal);
    ChildResult end = serve->Wait();
    EXPECT_EQ(end.ExitStatus(), c.exit_status) << end.err;
    // An exit status and a signal exclude each other: SIGTERM expects 0 and no signal, SIGKILL
    // expects -1 and SIGKILL.
    EXPECT_EQ(end.TermSignal(), c.exit_status < 0 ? c.signal : 0);
    EXPECT_TRUE(WaitGone(nats_pid));
    // The port is free again for the next case.
  }
}

}  // namespace
}  // namespace fakebus
