/*
 * Runs a real nats-server process for tests and asks it, over its HTTP monitoring port, what its
 * clients still hold there. Start() fills a temporary directory with certificates and
 * configuration, then Launch() spawns the process and waits for the ports file that tells which
 * ports it got. Restart() goes through Launch() again with the saved arguments and the client port
 * learnt earlier, so the process must be stopped first. The queries go through Monitor(), which
 * opens a new connection for each one. The suite fixture holds one server in a static pointer,
 * while client connections belong to single tests.
 */
#include "tests/nats/nats_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/fd.h"
#include "base/format.h"

namespace testutils {
namespace {

namespace fs = std::filesystem;

// An empty variable counts as unset. The last path is returned without a check that it exists.
std::string ServerBinary() {
  if (const char* env = std::getenv("VT_NATS_SERVER"); env != nullptr && *env != '\0') return env;
  if (auto found = base::LookPath("nats-server"); found.ok()) return *found;
  return "/usr/sbin/nats-server";
}

base::Result<std::string> MakeTempDir() {
  const char* tmp = std::getenv("TMPDIR");
  // mkdtemp replaces the X characters in place, so this string holds the real directory name
  // afterwards.
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vt-nats-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    return base::Error::New("mkdtemp: " + base::ErrnoText(errno));
  }
  return pattern;
}

// The port of a URL "scheme://host:port".
int PortOf(const std::string& url) {
  size_t colon = url.rfind(':');
  return colon == std::string::npos ? 0 : std::atoi(url.c_str() + colon + 1);
}

// One HTTP/1.0 GET on the loopback interface; the body.
base::Result<std::string> HttpGet(int port, const std::string& path) {
  base::UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::Error::New("socket: " + base::ErrnoText(errno));
  // The limit holds for each read or write, not for the whole exchange; a stalled server ends in
  // an error instead of a hung test.
  timeval tv{5, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return base::Error::New("connect monitoring port: " + base::ErrnoText(errno));
  }
  // HTTP/1.0 without keep-alive makes the server close the connection after its answer, so the
  // loop below can take end of stream as the end of the body.
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (int e = base::WriteAll(fd.get(), request); e != 0) {
    return base::Error::New("write: " + base::ErrnoText(e));
  }
  std::string response;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::New("read: " + base::ErrnoText(errno));
    }
    if (n == 0) break;
    response.append(buf, static_cast<size_t>(n));
  }
  // The headers are cut off with the status line unread; a body that is no JSON object is turned
  // down in Monitor().
  size_t body = response.find("\r\n\r\n");
  if (body == std::string::npos) return base::Error::New("malformed HTTP response");
  return response.substr(body + 4);
}

}  // namespace

base::Result<std::unique_ptr<NatsServer>> NatsServer::Start(NatsServerOptions options) {
  base::Result<std::string> dir = MakeTempDir();
  if (!dir.ok()) return dir.error();
  std::unique_ptr<NatsServer> server(new NatsServer());
  // Set before anything else can fail: each early return below destroys the server object, and its
  // destructor removes this directory.
  server->dir_ = *dir;

  std::string config = options.config;
  if (options.tls) {
    base::Result<vesk::tools::CertAuthority> ca = vesk::tools::CertAuthority::Create("test CA");
    if (!ca.ok()) return ca.error();
    base::Result<vesk::tools::IssuedCert> cert =
        ca->Issue("nats-server", options.tls->hosts, /*server=*/true);
    if (!cert.ok()) return cert.error();
    // The authority moves only after it has issued the server's certificate. The server object
    // keeps it because TlsTestOptions() issues client certificates from it later.
    server->ca_ = std::make_shared<const vesk::tools::CertAuthority>(std::move(*ca));
    server->verify_ = options.tls->verify;
    const std::string ca_file = server->dir_ + "/ca.pem";
    const std::string cert_file = server->dir_ + "/server-cert.pem";
    const std::string key_file = server->dir_ + "/server-key.pem";
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before the process starts.
    std::ofstream(ca_file) << server->ca_->cert_pem();
    std::ofstream(cert_file) << cert->cert_pem;
    std::ofstream(key_file) << cert->key_pem;
    // A generous handshake time-out: the tests run on a loaded machine.
    config += base::Format(
        "\ntls {\n  cert_file: \"%s\"\n  key_file: \"%s\"\n  ca_file: \"%s\"\n  verify: %s\n"
        "  timeout: 10\n}\n",
        cert_file, key_file, ca_file, options.tls->verify ? "true" : "false");
  }

  // No -p here: Launch() adds it, since the port differs between the first start and a restart.
  // "-m -1" lets the server pick a free monitoring port.
  server->args_ = {"-a",
                   "127.0.0.1",
                   "-m",
                   "-1",
                   "--ports_file_dir",
                   server->dir_,
                   "-l",
                   server->dir_ + "/server.log"};
  if (!config.empty()) {
    const std::string conf = server->dir_ + "/server.conf";
    std::ofstream(conf) << config;
    server->args_.insert(server->args_.end(), {"-c", conf});
  }
  server->args_.insert(server->args_.end(), options.args.begin(), options.args.end());
  if (base::Error err = server->Launch(-1)) return err;
  return server;
}

base::Error NatsServer::Launch(int port) {
  // A copy, so that args_ stays free of -p for the next launch.
  std::vector<std::string> args = args_;
  args.insert(args.end(), {"-p", std::to_string(port)});
  process_ = std::make_unique<base::Process>(ServerBinary(), std::move(args));
  process_->SetStdout(base::Stdio::kNull);
  process_->SetStderr(base::Stdio::kNull);
  if (base::Error err = process_->Start()) return err;

  // The server writes its ports once it listens.
  const std::string ports = base::Format("%s/nats-server_%d.ports", dir_, static_cast<int>(pid()));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // The file name carries the pid of the child just started, which keeps a file left by the
    // previous process from being read after a restart.
    std::ifstream in(ports);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      // A file caught half-written parses to a discarded value, not an object, and the loop simply
      // tries again.
      nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
      if (j.is_object() && j.contains("nats") && j.contains("monitoring")) {
        port_ = PortOf(j["nats"][0].get<std::string>());
        monitor_port_ = PortOf(j["monitoring"][0].get<std::string>());
        url_ = base::Format("nats://127.0.0.1:%d", port_);
        return base::Error();
      }
    }
    // The pidfd polls readable once the child has ended.
    pollfd pfd{process_->pidfd(), POLLIN, 0};
    // This poll is also the 10 ms pause between two looks at the file. A server that dies at
    // start, say on a bad configuration, is reported at once with its log instead of after the
    // full 20 s.
    if (poll(&pfd, 1, 10) > 0) {
      std::stringstream log;
      log << std::ifstream(dir_ + "/server.log").rdbuf();
      return base::Error::New("nats-server ended before listening: " + log.str());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return base::Error::New("nats-server did not listen within 20 s");
    }
  }
}

base::Error NatsServer::Restart() {
  if (running()) return base::Error::New("nats-server is still running");
  // Reusing port_ keeps url() the same, so clients can come back to the address they know. The
  // monitoring port may change and is read again.
  return Launch(port_);
}

// False as well before the first Launch(), when process_ is null; the destructor depends on that
// if Start() fails early.
bool NatsServer::running() const { return process_ && !process_->Reaped().IsClosed(); }

NatsServer::~NatsServer() {
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    // The process is stopped first so that it no longer writes here. The error_code overload
    // reports failure without throwing, which a destructor must not do.
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}

void NatsServer::Stop() {
  if (running()) {
    (void)process_->Kill();
    (void)process_->Wait();
  }
}

base::Result<nlohmann::json> NatsServer::Monitor(const std::string& path) const {
  base::Result<std::string> body = HttpGet(monitor_port_, path);
  if (!body.ok()) return body.error();
  nlohmann::json j = nlohmann::json::parse(*body, nullptr, /*allow_exceptions=*/false);
  // Callers index the result by key, so anything but an object, including text that failed to
  // parse, has to stop here.
  if (!j.is_object()) return base::Error::New("monitoring " + path + ": not a JSON object");
  return j;
}

base::Result<std::vector<std::string>> NatsServer::SubscriptionSubjects() const {
  base::Result<nlohmann::json> connz = Monitor("/connz?subs=1");
  if (!connz.ok()) return connz.error();
  std::vector<std::string> subjects;
  // A missing "connections" key becomes null through operator[], and looping over null does
  // nothing, so the result is then empty.
  for (const auto& c : (*connz)["connections"]) {
    if (!c.contains("subscriptions_list")) continue;
    for (const auto& s : c["subscriptions_list"]) subjects.push_back(s.get<std::string>());
  }
  return subjects;
}

base::Result<int> NatsServer::Subscriptions() const {
  // Client connections only: the server's own system account holds subscriptions too.
  base::Result<nlohmann::json> connz = Monitor("/connz");
  if (!connz.ok()) return connz.error();
  int n = 0;
  for (const auto& c : (*connz)["connections"]) n += c.value("subscriptions", 0);
  return n;
}

base::Result<int> NatsServer::Connections() const {
  base::Result<nlohmann::json> connz = Monitor("/connz");
  if (!connz.ok()) return connz.error();
  return (*connz).value("num_connections", 0);
}

// Asks at least once, even with a zero timeout. A failed query leaves the last good count in
// place, and -1 means none succeeded. Callers must compare the result with `n`, as a timeout is
// not reported otherwise.
int NatsServer::WaitSubscriptions(int n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int last = -1;
  for (;;) {
    base::Result<int> count = Subscriptions();
    if (count.ok()) last = *count;
    if (last == n || std::chrono::steady_clock::now() >= deadline) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

natsio::Options TestOptions(const std::string& url) {
  natsio::Options opts;
  opts.url = url;
  opts.name = "test";
  opts.connect_timeout = std::chrono::seconds(5);
  return opts;
}

natsio::Options TlsTestOptions(const NatsServer& server, std::string_view common_name) {
  natsio::Options opts = TestOptions(server.url());
  opts.secure = true;
  if (server.ca() == nullptr) return opts;
  opts.ca_pem = server.ca()->cert_pem();
  if (server.verifies_clients()) {
    // The empty host list and `false` ask for a client certificate, the counterpart of the server
    // one issued in Start().
    base::Result<vesk::tools::IssuedCert> cert = server.ca()->Issue(common_name, "", false);
    if (cert.ok()) {
      opts.cert_chain_pem = cert->cert_pem;
      opts.private_key_pem = cert->key_pem;
    }
  }
  return opts;
}

std::unique_ptr<NatsServer> NatsServerFixture::server_;

void NatsServerFixture::SetUpTestSuite() {
  if (server_) return;
  base::Result<std::unique_ptr<NatsServer>> started = NatsServer::Start();
  // A failed start leaves server_ null, and SetUp() then fails each test of the suite with a
  // message.
  if (started.ok()) server_ = std::move(*started);
}

void NatsServerFixture::TearDownTestSuite() { server_.reset(); }

void NatsServerFixture::SetUp() {
  ASSERT_TRUE(server_ != nullptr) << "nats-server could not be started";
}

std::shared_ptr<natsio::Connection> NatsServerFixture::Connect() {
  base::Result<std::shared_ptr<natsio::Connection>> conn =
      natsio::Connection::Connect(TestOptions(url()));
  if (!conn.ok()) {
    // ASSERT_* needs a function returning void, so the failure is recorded here and callers must
    // check for null.
    ADD_FAILURE() << "connect: " << conn.error().Text();
    return nullptr;
  }
  return *conn;
}

natsConnection* NatsServerFixture::RawConnect() {
  natsOptions* opts = nullptr;
  natsConnection* nc = nullptr;
  if (natsOptions_Create(&opts) != NATS_OK) return nullptr;
  natsOptions_SetURL(opts, url().c_str());
  natsOptions_SetAllowReconnect(opts, false);
  // With this off, a raw request that nobody serves runs into its timeout instead of getting a "no
  // responders" answer.
  natsOptions_DisableNoResponders(opts, true);
  natsStatus s = natsConnection_Connect(&nc, opts);
  // The connection works on its own copy of the options, so they can go whether or not the connect
  // succeeded.
  natsOptions_Destroy(opts);
  if (s != NATS_OK) {
    ADD_FAILURE() << "raw connect: " << natsStatus_GetText(s);
    return nullptr;
  }
  // The fixture owns the connection from here on and destroys it in TearDown(); a test must not
  // destroy it too.
  raw_.push_back(nc);
  return nc;
}

void NatsServerFixture::TearDown() {
  for (natsConnection* nc : raw_) {
    natsConnection_Close(nc);
    natsConnection_Destroy(nc);
  }
  raw_.clear();
}

void NatsPeerFixture::SetUp() {
  NatsServerFixture::SetUp();
  // A failed ASSERT in the base SetUp() only leaves that function. Going on would make Connect()
  // read the URL through a null server_.
  if (HasFatalFailure()) return;
  conn_ = Connect();
  ASSERT_TRUE(conn_);
  // This raw_ hides the base's private list of the same name; the base still owns the connection.
  raw_ = RawConnect();
  ASSERT_NE(raw_, nullptr);
}

}  // namespace testutils
