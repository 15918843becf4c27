// A private nats-server for tests, and the GoogleTest fixture that shares one per test suite.
//
// NatsServer::Start() runs `nats-server` ($VT_NATS_SERVER, else found on $PATH, else
// /usr/sbin/nats-server) on free loopback ports (clients and monitoring) in a fresh temporary
// directory, which also holds its log, its ports file and an optional configuration file.
// Stop() kills it by process id and reaps it; Restart() then starts it again on the same port
// with the same configuration (a test of lost and regained connections); the destructor stops
// it and removes the directory.
//
// With NatsServerOptions::tls the server requires TLS: a certificate authority is made for it at
// start (ca()), and the server presents a certificate of that authority for 127.0.0.1 and
// localhost (or the names asked for). With `verify` it also requires every client to present a
// certificate of that authority. TlsTestOptions() gives a connection that trusts the authority
// (and carries a client certificate of it when the server verifies clients).
//
// The monitoring port lets a test ask the server itself what is left: Subscriptions() counts
// the subscriptions of every client, so "no inbox left behind" is checked by the server, not
// by the code under test.
//
//   class MyTest : public testutils::NatsServerFixture {};
//   TEST_F(MyTest, X) {
//     auto conn = Connect();                      // a natsio::Connection to the suite's server
//     ASSERT_TRUE(conn);
//     ... raw peer: natsConnection_* calls on Connect()->raw() or RawConnect() ...
//   }
//
// Thread-safety: one NatsServer per owner; Subscriptions() and Connections() may be called
// from any thread.

#ifndef VESK_TESTS_NATS_NATS_SERVER_H_
#define VESK_TESTS_NATS_NATS_SERVER_H_

#include <gtest/gtest.h>
#include <nats/nats.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process.h"
#include "natsio/connection.h"
#include "vesk/tools/cert_authority.h"

namespace testutils {

struct NatsServerTls {
  // Require a client certificate signed by the server's authority.
  bool verify = false;
  // The names of the server's certificate (addresses become IP names).
  std::string hosts = "127.0.0.1,localhost";
};

struct NatsServerOptions {
  // TLS required, with a test authority made at start (see above).
  std::optional<NatsServerTls> tls;
  // Written to a configuration file and passed with -c when not empty (TLS blocks, limits...).
  std::string config;
  // More command-line arguments.
  std::vector<std::string> args;
};

class NatsServer {
 public:
  static base::Result<std::unique_ptr<NatsServer>> Start(NatsServerOptions options = {});
  ~NatsServer();
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  // "nats://127.0.0.1:<port>".
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  // The temporary directory (log file "server.log", configuration "server.conf").
  const std::string& dir() const { return dir_; }

  // Kills the server and reaps it. Idempotent.
  void Stop();
  // Starts the stopped server again on the same port, with the same configuration and
  // certificates. Errors: the server's, when it does not listen within 20 s.
  base::Error Restart();
  bool running() const;

  // The authority of a TLS server (null without TLS).
  const std::shared_ptr<const vesk::tools::CertAuthority>& ca() const { return ca_; }
  bool verifies_clients() const { return verify_; }

  // What the server reports through its monitoring port: the subscriptions of all client
  // connections (count and subjects) and the number of client connections.
  base::Result<int> Subscriptions() const;
  base::Result<std::vector<std::string>> SubscriptionSubjects() const;
  base::Result<int> Connections() const;
  // Polls Subscriptions() until it equals `n` or `timeout` passes; the last count seen.
  int WaitSubscriptions(int n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  NatsServer() = default;
  base::Result<nlohmann::json> Monitor(const std::string& path) const;
  // Runs nats-server with args_ and the port `port` (-1: a free one) until it listens.
  base::Error Launch(int port);

  std::vector<std::string> args_;
  std::shared_ptr<const vesk::tools::CertAuthority> ca_;
  bool verify_ = false;
  std::string dir_;
  std::string url_;
  int port_ = 0;
  int monitor_port_ = 0;
  std::unique_ptr<base::Process> process_;
};

// Connection options for tests: the server's URL, a short connect time-out.
natsio::Options TestOptions(const std::string& url);
// TestOptions for a TLS server: TLS required, the server's authority trusted, and, when the server
// verifies clients, a client certificate of its authority (named `common_name`).
natsio::Options TlsTestOptions(const NatsServer& server, std::string_view common_name = "test");

// A fixture with one server for the whole test suite, started before its first test.
class NatsServerFixture : public ::testing::Test {
 public:
  static void SetUpTestSuite();
  static void TearDownTestSuite();

 protected:
  void SetUp() override;

  static NatsServer& server() { return *server_; }
  static const std::string& url() { return server_->url(); }

  // A new natsio connection to the suite's server (null, with a test failure, when it fails).
  std::shared_ptr<natsio::Connection> Connect();
  // A plain libnats connection for raw peers, destroyed with the test.
  natsConnection* RawConnect();

  void TearDown() override;

 private:
  static std::unique_ptr<NatsServer> server_;
  std::vector<natsConnection*> raw_;
};

// The suite's server with, for each test, one natsio connection (the side under test) and one
// plain libnats connection (the raw peer).
class NatsPeerFixture : public NatsServerFixture {
 protected:
  void SetUp() override;

  std::shared_ptr<natsio::Connection> conn_;
  natsConnection* raw_ = nullptr;
};

}  // namespace testutils

#endif  // VESK_TESTS_NATS_NATS_SERVER_H_
