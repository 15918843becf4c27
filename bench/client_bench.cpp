// What the in-process client's actors cost on a real nats-server on loopback, with the stand-in
// daemon:
//
//   - envelopes per second through one actor: the daemon calls the actor's Process (a streamed
//     call), the actor emits one envelope of one event with 10 items of 100 bytes on its output
//     (SendItems: one broker Output request to the stand-in broker, acknowledged) and returns,
//     and the stream ends with the SUCCESS state and its end of stream. The actor is served as
//     its client serves it (Actor, StartupService: the queue subscription, the worker pool of
//     one, the processing context), over a session with the bus facade. The floor is the same
//     message pattern with plain libnats on all three sides: a request to a responder that
//     makes one request of the same size to a second responder, then publishes a state and an
//     end of stream of the same sizes to the caller's inbox. Our side adds the Process stub and
//     its heartbeats, the actor-agent handler, the worker pool and keep-alive thread, forging the
//     envelope, the broker stub, and the daemon's own serving of both calls.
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

#include "bench/nats_bench.h"
#include "fakebus/daemon/daemon.h"
#include "natsio/nuid.h"
#include "tests/nats/nats_server.h"
#include "vesk/actor.h"
#include "vesk/actor_log.h"
#include "vesk/actor_service.h"
#include "vesk/actor_serving.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/api/rpc_stubs.h"
#include "vesk/processing_context.h"

namespace {

namespace api = vesk::api;
using namespace std::chrono_literals;

constexpr int kItems = 10;
constexpr size_t kItemSize = 100;
constexpr char kRawProcess[] = "bench.raw.actoragent.process";
constexpr char kRawOutput[] = "bench.raw.broker.output";
const api::UUID kActor = api::MustUUIDFromString("6a0d3c59-1b8e-4c1a-9e57-00000000be01");
const api::UUID kProcess = api::MustUUIDFromString("6a0d3c59-1b8e-4c1a-9e57-00000000be02");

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

std::shared_ptr<const vesk::ClientSession> SessionOn(const std::string& url) {
  auto conn = natsio::Connection::Connect(testutils::TestOptions(url));
  if (!conn.ok()) Fail("session", conn.error());
  auto session = std::make_shared<vesk::ClientSession>();
  session->generation = 1;
  session->conn = *conn;
  session->bus = std::make_shared<api::Client>(std::make_shared<api::NatsConn>(*conn));
  return session;
}

// ---- envelopes through one actor ----

std::vector<api::Item> Items() {
  return std::vector<api::Item>(kItems, api::Item(std::string(kItemSize, 'i')));
}

// What the actor needs of its client: the session, a quiet logger. Processing ends are streamed
// here, never reported.
class BenchHost final : public vesk::ActorHost, public std::enable_shared_from_this<BenchHost> {
 public:
  explicit BenchHost(std::shared_ptr<const vesk::ClientSession> session)
      : session_(std::move(session)) {}
  std::shared_ptr<const vesk::ClientSession> Session() const override { return session_; }
  vesk::SessionSource Sessions() const override {
    return [session = session_] { return session; };
  }
  std::shared_ptr<vesk::Logger> Log() const override { return log_; }
  base::Error ReportProcessingEnd(const api::UUID&, const api::ProcessingContext&,
                                  api::ActorProcessingState_Status,
                                  std::vector<api::LogMessage>) override {
    return {};
  }
  std::shared_ptr<vesk::Client> GetClient() override { return nullptr; }

 private:
  const std::shared_ptr<const vesk::ClientSession> session_;
  const std::shared_ptr<vesk::Logger> log_ = std::make_shared<QuietLogger>();
};

// The actor's service: one envelope of Items() on "out" per request, then SUCCESS.
class Emitter final : public vesk::ActorService, public vesk::ActorProcessService {
 public:
  base::Error Process(vesk::ActorProcessingContext& ctx) override {
    return ctx.GetActor().SendItems(ctx.Processing(), "out", "bench.event", Items()).second;
  }
};

struct Env {
  std::unique_ptr<testutils::NatsServer> server;
  std::unique_ptr<fakebus::Daemon> daemon;
  std::shared_ptr<BenchHost> host;
  std::unique_ptr<vesk::RunningService> running;
  api::ActorProcessRequest request;

  // The floor: caller, actor responder, broker responder, and what they send.
  natsConnection* raw_caller = nullptr;
  natsConnection* raw_actor = nullptr;
  natsConnection* raw_broker = nullptr;
  std::vector<uint8_t> output;  // one encoded OutputRequest with the envelope
  bench::RawAnswer broker;      // one encoded EnvelopeAck
  std::vector<uint8_t> state;   // the encoded SUCCESS state
  std::vector<uint8_t> end;     // EOS with the count 1
};

// The floor's actor: one request to the broker, then the state and the end to the caller.
void RawActor(natsConnection* nc, natsSubscription*, natsMsg* msg, void* closure) {
  const Env* env = static_cast<const Env*>(closure);
  natsMsg* ack = nullptr;
  if (natsConnection_Request(&ack, nc, kRawOutput, env->output.data(),
                             static_cast<int>(env->output.size()), 5000) == NATS_OK) {
    natsMsg_Destroy(ack);
  }
  const char* reply = natsMsg_GetReply(msg);
  natsConnection_Publish(nc, reply, env->state.data(), static_cast<int>(env->state.size()));
  natsConnection_Publish(nc, reply, env->end.data(), static_cast<int>(env->end.size()));
  natsMsg_Destroy(msg);
}

Env& TheEnv() {
  static Env* env = [] {
    auto* e = new Env();
    const std::string url = bench::NatsUrl(e->server);
    auto daemon_conn = natsio::Connection::Connect(testutils::TestOptions(url));
    if (!daemon_conn.ok()) Fail("daemon connection", daemon_conn.error());
    auto daemon = fakebus::Daemon::Start(*daemon_conn);
    if (!daemon.ok()) Fail("daemon", daemon.error());
    e->daemon = std::move(*daemon);

    e->host = std::make_shared<BenchHost>(SessionOn(url));
    vesk::ActorOptions options;
    options.Actor.ID = kActor;
    options.Actor.Name = "emitter";
    options.Actor.Kind = api::Actor_Kind::EMITTER;
    auto running =
        vesk::StartupService(vesk::Actor::Make(e->host, options), std::make_shared<Emitter>());
    if (!running.ok()) Fail("actor", running.error());
    e->running = std::move(*running);
    if (!e->daemon->calls().WaitForCount(fakebus::Route::kActorReady, 1, 10s)) {
      Fail("actor", base::Error::New("never ready"));
    }
    e->request.Context = api::ProcessingContext{kProcess, "node-1"};

    // The floor's payloads, of the sizes our side sends.
    api::OutputRequest out;
    out.Context = e->request.Context;
    out.Output = "out";
    api::Event event;
    event.ID = kProcess;
    event.Type = "bench.event";
    event.Index = 1;
    event.ItemCount = kItems;
    event.Items = Items();
    api::Envelope envelope;
    envelope.ID = kProcess;
    envelope.EventIDs = {kProcess};
    envelope.Events = {event};
    out.Envelope = envelope;
    e->output = *out.Marshal();
    api::EnvelopeAck ack;
    ack.ID = kProcess;
    ack.Status = api::EnvelopeAck_ReceptionStatus::ACCEPTED;
    e->broker.last = *ack.Marshal();
    api::ActorProcessingState st;
    st.Context = *e->request.Context;
    st.Status = api::ActorProcessingState_Status::SUCCESS;
    e->state = *st.Marshal();
    api::nrpc::Error eos;
    eos.Type = api::nrpc::Error_Type::EOS;
    eos.MsgCount = 1;
    e->end = *api::EncodeErrorReply("protobuf", eos);

    e->raw_caller = bench::RawConnect(url);
    e->raw_actor = bench::RawConnect(url);
    e->raw_broker = bench::RawConnect(url);
    natsSubscription* sub = nullptr;
    natsConnection_Subscribe(&sub, e->raw_broker, kRawOutput, &bench::RawRespond, &e->broker);
    natsConnection_Subscribe(&sub, e->raw_actor, kRawProcess, &RawActor, e);
    natsConnection_Flush(e->raw_broker);
    natsConnection_Flush(e->raw_actor);
    return e;
  }();
  return *env;
}

void BM_EnvelopeThroughActor(benchmark::State& state) {
  Env& env = TheEnv();
  for (auto _ : state) {
    int success = 0;
    base::Error err =
        env.daemon->Process(kActor.String(), env.request, [&](api::ActorProcessingState s) {
          if (s.Status == api::ActorProcessingState_Status::SUCCESS) ++success;
        });
    if (err || success != 1) {
      state.SkipWithError(err ? err.Text().c_str() : "no SUCCESS state");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EnvelopeRawFloor(benchmark::State& state) {
  Env& env = TheEnv();
  for (auto _ : state) {
    const std::string inbox = natsio::NewInbox();
    natsSubscription* sub = nullptr;
    natsConnection_SubscribeSync(&sub, env.raw_caller, inbox.c_str());
    natsConnection_PublishRequest(env.raw_caller, kRawProcess, inbox.c_str(), nullptr, 0);
    int got = 0;
    for (; got < 2; ++got) {
      natsMsg* msg = nullptr;
      if (natsSubscription_NextMsg(&msg, sub, 5000) != NATS_OK) break;
      natsMsg_Destroy(msg);
    }
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    if (got != 2) {
      state.SkipWithError("the floor's stream stalled");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_EnvelopeThroughActor)->UseRealTime();
BENCHMARK(BM_EnvelopeRawFloor)->UseRealTime();

// ---- actor log lines ----

struct LogEnv {
  std::unique_ptr<testutils::NatsServer> server;  // answers, through the daemon
  std::unique_ptr<testutils::NatsServer> gone;    // stopped once its client connected
  std::unique_ptr<fakebus::Daemon> daemon;
  std::shared_ptr<const vesk::ClientSession> up;
  std::shared_ptr<const vesk::ClientSession> closed;
};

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
    e->up = SessionOn(e->server->url());
    e->closed = SessionOn(e->gone->url());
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
