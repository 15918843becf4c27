// What the in-process client's actors cost on a real nats-server on loopback, with the stand-in
// daemon:
//
//   - what one actor log line costs its caller: with the daemon answering (the baseline), with
//     the connection already closed by a lost server, and without a session (the client is
//     reconnecting). Lines are sent one by one, synchronously; a daemon that does not answer
//     costs the whole RPC time-out per line (5 s by default), which is not measured here.
//
// The servers are started by the benchmark ($VT_NATS_SERVER or nats-server on $PATH).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <nats/nats.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakebus/daemon/daemon.h"
#include "tests/nats/nats_server.h"
#include "vesk/actor_log.h"
#include "vesk/api/rpc_stubs.h"

namespace {

namespace api = vesk::api;
using namespace std::chrono_literals;

const api::UUID kActor = api::MustUUIDFromString("6a0d3c59-1b8e-4c1a-9e57-00000000be01");

// A logger that writes nothing (the benchmarks measure the bus, not the console).
class QuietLogger final : public vesk::Logger {
 public:
  bool Enabled(vesk::LogLevel) const override { return true; }
  void Log(vesk::LogLevel, std::string_view, base::FormatArgs) override {}
};

void Fail(const std::string& what, const base::Error& err) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), err.Text().c_str());
  std::exit(1);
}

// ---- actor log lines ----

struct LogEnv {
  std::unique_ptr<testutils::NatsServer> server;  // answers, through the daemon
  std::unique_ptr<testutils::NatsServer> gone;    // stopped once its client connected
  std::unique_ptr<fakebus::Daemon> daemon;
  std::shared_ptr<const vesk::ClientSession> up;
  std::shared_ptr<const vesk::ClientSession> closed;
};

std::shared_ptr<const vesk::ClientSession> SessionOn(const testutils::NatsServer& server) {
  auto conn = natsio::Connection::Connect(testutils::TestOptions(server.url()));
  if (!conn.ok()) Fail("log session", conn.error());
  auto session = std::make_shared<vesk::ClientSession>();
  session->generation = 1;
  session->conn = *conn;
  session->bus = std::make_shared<api::Client>(std::make_shared<api::NatsConn>(*conn));
  return session;
}

LogEnv& TheLogEnv() {
  static LogEnv* env = [] {
    auto* e = new LogEnv();
    auto server = testutils::NatsServer::Start();
    auto gone = testutils::NatsServer::Start();
    if (!server.ok() || !gone.ok())
      Fail("nats-server", server.error() ? server.error() : gone.error());
    e->server = std::move(*server);
    e->gone = std::move(*gone);
    auto daemon_conn = natsio::Connection::Connect(testutils::TestOptions(e->server->url()));
    if (!daemon_conn.ok()) Fail("daemon connection", daemon_conn.error());
    auto daemon = fakebus::Daemon::Start(*daemon_conn);
    if (!daemon.ok()) Fail("daemon", daemon.error());
    e->daemon = std::move(*daemon);
    e->up = SessionOn(*e->server);
    e->closed = SessionOn(*e->gone);
    e->gone->Stop();
    for (int i = 0; i < 1000 && !e->closed->conn->IsClosed(); ++i)
      std::this_thread::sleep_for(10ms);
    if (!e->closed->conn->IsClosed()) Fail("bus down", base::Error::New("connection still open"));
    return e;
  }();
  return *env;
}

// Lines of one actor over `session` (null: no session). The RPC layer writes a line on standard
// error for each failed request; it goes to /dev/null here, its cost included.
void LogLines(benchmark::State& state, std::shared_ptr<const vesk::ClientSession> session) {
  const vesk::ActorLogger logger = vesk::ActorLogger::ForActor(
      std::make_shared<QuietLogger>(), "emitter", kActor, [session] { return session; });
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, STDERR_FILENO);
  for (auto _ : state) logger.Noticef("line %d of %s", 7, "the benchmark");
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(null);
  state.SetItemsProcessed(state.iterations());
}

void BM_ActorLogLine_DaemonAnswers(benchmark::State& state) { LogLines(state, TheLogEnv().up); }
void BM_ActorLogLine_ConnectionClosed(benchmark::State& state) {
  LogLines(state, TheLogEnv().closed);
}
void BM_ActorLogLine_NoSession(benchmark::State& state) { LogLines(state, nullptr); }

BENCHMARK(BM_ActorLogLine_DaemonAnswers)->UseRealTime();
BENCHMARK(BM_ActorLogLine_ConnectionClosed)->UseRealTime();
BENCHMARK(BM_ActorLogLine_NoSession)->UseRealTime();

}  // namespace
