// The serving side over a real nats-server on loopback: requests per second through one actor's
// subscription and worker pool (one worker, as an actor is served), against a plain libnats
// responder in the same run on the same server. The caller is plain libnats on both sides, so
// only the serving side differs:
//   - unary: a request answered with a Registration reply (RpcRequest on the pool: subject
//     kept, handler, final reply) against a libnats callback that publishes the same bytes;
//   - streamed: an actor-agent Process request (the actor-agent handler: subject parsing,
//     decoding, pool, keep-alive thread, 10 states, end of stream) against a libnats callback
//     that publishes the same 10 states and the same end.
// The server is started by the benchmark ($VT_NATS_SERVER or nats-server on $PATH), or taken
// from $VT_BENCH_NATS_URL.

#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/nats_bench.h"
#include "natsio/nuid.h"
#include "tests/nats/nats_server.h"
#include "vesk/api/actor_agent_handler.h"
#include "vesk/api/rpc_pool.h"
#include "vesk/api/rpc_serve.h"

namespace {

namespace api = vesk::api;

constexpr int kStates = 10;
constexpr char kUnaryOurs[] = "bench.serve.unary.ours";
constexpr char kUnaryRaw[] = "bench.serve.unary.raw";
constexpr char kStreamOurs[] = "vesk.default.actoragent.ours.process";
constexpr char kStreamRaw[] = "vesk.default.actoragent.raw.process";

api::ActorProcessingState State() {
  api::ActorProcessingState s;
  s.Status = api::ActorProcessingState_Status::RUNNING;
  s.Context.NodeID = "node";
  return s;
}

class Server : public api::ActorAgentServer {
 public:
  base::Error Process(const base::CancelToken&, const api::ActorProcessRequest&,
                      const api::ProcessSendFn& send) override {
    const api::ActorProcessingState s = State();
    for (int i = 0; i < kStates; ++i) {
      if (base::Error err = send(s)) return err;
    }
    return {};
  }
};

struct Env {
  std::unique_ptr<testutils::NatsServer> server;
  std::string url;
  natsConnection* responder = nullptr;
  natsConnection* raw = nullptr;
  std::vector<natsSubscription*> subs;
  std::vector<uint8_t> reply;  // the encoded Registration
  std::vector<uint8_t> state;  // one encoded ActorProcessingState
  std::vector<uint8_t> end;    // EOS with the count
  bench::RawAnswer unary;      // the raw responders' answers
  bench::RawAnswer stream;
  std::shared_ptr<natsio::Connection> conn;
  std::shared_ptr<api::NatsConn> nc;
  std::shared_ptr<api::RpcWorkerPool> unary_pool;
  std::shared_ptr<api::RpcWorkerPool> stream_pool;
  std::vector<natsio::Subscription> ours;
};

Env& TheEnv() {
  static Env* env = [] {
    auto* e = new Env();
    e->url = bench::NatsUrl(e->server);
    api::Registration reg;
    reg.RegistrationStatus = api::Registration_Status::ACCEPTED;
    reg.SignedCertificate = std::string(200, 's');
    e->reply = *reg.Marshal();
    e->state = *State().Marshal();
    api::nrpc::Error eos;
    eos.Type = api::nrpc::Error_Type::EOS;
    eos.MsgCount = kStates;
    e->end = *api::EncodeErrorReply("protobuf", eos);

    e->unary = {.last = e->reply};
    e->stream = {.item = e->state, .count = kStates, .last = e->end};

    e->responder = bench::RawConnect(e->url);
    e->raw = bench::RawConnect(e->url);
    natsSubscription* sub = nullptr;
    natsConnection_QueueSubscribe(&sub, e->responder, kUnaryRaw, "actors", &bench::RawRespond,
                                  &e->unary);
    e->subs.push_back(sub);
    natsConnection_QueueSubscribe(&sub, e->responder, kStreamRaw, "actors", &bench::RawRespond,
                                  &e->stream);
    e->subs.push_back(sub);
    natsConnection_Flush(e->responder);

    natsio::Options o;
    o.url = e->url;
    e->conn = *natsio::Connection::Connect(o);
    e->nc = std::make_shared<api::NatsConn>(e->conn);
    // One actor's pools: one worker, nothing pending, 1 s.
    e->unary_pool =
        std::make_shared<api::RpcWorkerPool>(base::CancelToken(), 1, 0, std::chrono::seconds(1));
    e->stream_pool =
        std::make_shared<api::RpcWorkerPool>(base::CancelToken(), 1, 0, std::chrono::seconds(1));
    e->ours.push_back(std::move(
        e->conn
            ->QueueSubscribe(kUnaryOurs, "actors",
                             [e](natsio::Message m) {
                               auto req =
                                   api::RpcRequest::New(e->unary_pool->Context(), e->nc,
                                                        std::move(m.subject), std::move(m.reply));
                               req->method = "unary";
                               req->handler = [e](const base::CancelToken&, api::AnyReply& reply) {
                                 api::Registration reg;
                                 base::IgnoreError(reg.Unmarshal(e->reply),
                                                   "a constant of the benchmark");
                                 reply = api::AnyReply(std::move(reg));
                                 return base::Error();
                               };
                               base::IgnoreError(e->unary_pool->Submit(req),
                                                 "a refusal shows as an error reply");
                             })
            .value()));
    api::ActorAgentHandler h{
        .workers = e->stream_pool, .nc = e->nc, .server = std::make_shared<Server>()};
    e->ours.push_back(
        std::move(e->conn
                      ->QueueSubscribe(kStreamOurs, "actors",
                                       [h](natsio::Message m) { h.Handler(std::move(m)); })
                      .value()));
    base::IgnoreError(e->conn->Flush(), "the first request would show a missing subscription");
    return e;
  }();
  return *env;
}

void Unary(benchmark::State& state, const char* subject) {
  Env& env = TheEnv();
  for (auto _ : state) {
    natsMsg* reply = nullptr;
    natsStatus s = natsConnection_Request(&reply, env.raw, subject, nullptr, 0, 5000);
    if (s != NATS_OK) {
      state.SkipWithError(natsStatus_GetText(s));
      break;
    }
    if (natsMsg_GetDataLength(reply) != static_cast<int>(env.reply.size())) {
      state.SkipWithError("unexpected reply");
    }
    natsMsg_Destroy(reply);
  }
  state.SetItemsProcessed(state.iterations());
}

void Stream(benchmark::State& state, const char* subject) {
  Env& env = TheEnv();
  for (auto _ : state) {
    const std::string inbox = natsio::NewInbox();
    natsSubscription* sub = nullptr;
    natsConnection_SubscribeSync(&sub, env.raw, inbox.c_str());
    natsConnection_PublishRequest(env.raw, subject, inbox.c_str(), nullptr, 0);
    int items = 0;
    bool ended = false;
    while (!ended) {
      natsMsg* msg = nullptr;
      if (natsSubscription_NextMsg(&msg, sub, 5000) != NATS_OK) {
        state.SkipWithError("stream stalled");
        break;
      }
      const int len = natsMsg_GetDataLength(msg);
      const bool keep_alive = len == 1 && natsMsg_GetData(msg)[0] == 0;
      ended = !keep_alive && len > 0 && natsMsg_GetData(msg)[0] == 0;
      if (!keep_alive && !ended) ++items;
      natsMsg_Destroy(msg);
    }
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    if (items != kStates) {
      state.SkipWithError("states lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ServeUnaryPool(benchmark::State& state) { Unary(state, kUnaryOurs); }
void BM_ServeUnaryRawFloor(benchmark::State& state) { Unary(state, kUnaryRaw); }
void BM_ServeStreamActorAgent(benchmark::State& state) { Stream(state, kStreamOurs); }
void BM_ServeStreamRawFloor(benchmark::State& state) { Stream(state, kStreamRaw); }

BENCHMARK(BM_ServeUnaryPool)->UseRealTime();
BENCHMARK(BM_ServeUnaryRawFloor)->UseRealTime();
BENCHMARK(BM_ServeStreamActorAgent)->UseRealTime();
BENCHMARK(BM_ServeStreamRawFloor)->UseRealTime();

}  // namespace
