// A fixture for the parts of the client that reach the daemon through the client's current
// session: a private nats-server (so a test may stop it), the stand-in daemon on its own
// connection, and a session slot the test fills and swaps as a reconnecting client would.
//
//   class MyTest : public testutils::SessionFixture {};
//   TEST_F(MyTest, X) {
//     slot_.Set(NewSession());                  // a client connection with its bus facade
//     ... code under test reads slot_.Source() ...
//     daemon_->calls().WaitForCount(fakebus::Route::kLog, 1, 5s);
//     server_->Stop();                          // the bus goes away
//   }

#ifndef VESK_TESTS_NATS_SESSION_FIXTURE_H_
#define VESK_TESTS_NATS_SESSION_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "fakebus/daemon/daemon.h"
#include "tests/nats/nats_server.h"
#include "vesk/api/rpc_conn.h"
#include "vesk/api/rpc_stubs.h"
#include "vesk/client_session.h"
#include "vesk/scripted_bus_conn.h"

namespace testutils {

class SessionFixture : public ::testing::Test {
 protected:
  // The reply time-out of the sessions' facades.
  static constexpr std::chrono::milliseconds kRpcTimeout{500};

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartBus()); }
  void TearDown() override {
    slot_.Set(nullptr);
    if (daemon_) daemon_->Stop();
  }

  // Starts a new server with a daemon on it (after the earlier one was stopped).
  void StartBus() {
    if (daemon_) daemon_->Stop();
    auto server = NatsServer::Start();
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(*server);
    auto conn = natsio::Connection::Connect(TestOptions(server_->url()));
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    auto daemon = fakebus::Daemon::Start(*conn);
    ASSERT_TRUE(daemon.ok()) << daemon.error().Text();
    daemon_ = std::move(*daemon);
  }

  // A new client connection to the current server, as a session with its bus facade.
  std::shared_ptr<const vesk::ClientSession> NewSession(uint64_t generation = 1) {
    auto conn = natsio::Connection::Connect(TestOptions(server_->url()));
    EXPECT_TRUE(conn.ok()) << conn.error().Text();
    if (!conn.ok()) return nullptr;
    auto bus = std::make_shared<vesk::api::Client>(std::make_shared<vesk::api::NatsConn>(*conn));
    bus->SetTimeout(kRpcTimeout);
    auto session = std::make_shared<vesk::ClientSession>();
    session->generation = generation;
    session->conn = *conn;
    session->bus = std::move(bus);
    session->authenticated = true;
    return session;
  }

  // Stops the server and waits until `session`'s connection has seen it go.
  void StopBus(const vesk::ClientSession& session) {
    server_->Stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!session.conn->IsClosed() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(session.conn->IsClosed()) << "the client connection did not notice";
  }

  std::unique_ptr<NatsServer> server_;
  std::unique_ptr<fakebus::Daemon> daemon_;
  vesk::testing::SessionSlot slot_;
};

}  // namespace testutils

#endif  // VESK_TESTS_NATS_SESSION_FIXTURE_H_
