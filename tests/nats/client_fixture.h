// ClientBusTest: what the client's tests run against: a TLS nats-server of the test's own (so it
// may be stopped and restarted), the stand-in daemon on it (started by StartDaemon, signing
// registrations with the server's authority), a temporary directory and a recording logger.
// Also the helpers those tests share.

#ifndef VESK_TESTS_NATS_CLIENT_FIXTURE_H_
#define VESK_TESTS_NATS_CLIENT_FIXTURE_H_

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakebus/daemon/daemon.h"
#include "tests/nats/nats_server.h"
#include "vesk/logger/recording_logger.h"
#include "vesk/tools/pem.h"

namespace testutils {

// The threads of this process now.
inline int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Polls `pred` until it holds (true) or `timeout` passes (false).
template <class Pred>
bool Eventually(Pred pred, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  for (auto deadline = std::chrono::steady_clock::now() + timeout;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

class ClientBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = NatsServer::Start({.tls = NatsServerTls{}});
    ASSERT_TRUE(server.ok()) << server.error().Text();
    server_ = std::move(*server);
    char dir[] = "/tmp/vt-client-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    daemon_.reset();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A daemon on the server as it runs now (a restarted server needs a new one: the earlier
  // one's connection is gone).
  void StartDaemon() {
    daemon_.reset();
    auto conn = natsio::Connection::Connect(TlsTestOptions(*server_, "daemon"));
    ASSERT_TRUE(conn.ok()) << conn.error().Text();
    auto daemon = fakebus::Daemon::Start(*conn, {.ca = server_->ca()});
    ASSERT_TRUE(daemon.ok()) << daemon.error().Text();
    daemon_ = std::move(*daemon);
  }

  // The server's authority as the one trusted root (DER).
  std::vector<std::string> ServerRoots() const {
    return {vesk::tools::DecodePEM(server_->ca()->cert_pem())->bytes};
  }

  std::unique_ptr<NatsServer> server_;
  std::unique_ptr<fakebus::Daemon> daemon_;
  std::shared_ptr<vesk::logger::RecordingLogger> log_ =
      std::make_shared<vesk::logger::RecordingLogger>();
  std::string dir_;
};

}  // namespace testutils

#endif  // VESK_TESTS_NATS_CLIENT_FIXTURE_H_
