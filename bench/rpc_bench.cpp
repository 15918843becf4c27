// The RPC layer over a real nats-server on loopback, each against plain libnats in the same run
// on the same server:
//   - a unary round trip through the SvcRegistration.Register stub (encode, request, decode,
//     metrics) against natsConnection_Request with the same payload and the same reply;
//   - stream throughput: 10,000 small items through SentinelClient.ListActors (reply inbox,
//     heartbeats, decoding, counting, callback) against a raw inbox subscription that receives
//     the same 10,000 messages. The responder sends them in one burst, so both sides get a queue
//     that holds them all (the stream's default queue of 256 drops what a slower reader has
//     not taken yet, which BM_StreamStubDefaultQueue shows as lost items).
// The responder is plain libnats in both cases. The server is started by the benchmark
// ($VT_NATS_SERVER or nats-server on $PATH), or taken from $VT_BENCH_NATS_URL.

#include <benchmark/benchmark.h>
#include <nats/nats.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/nats_bench.h"
#include "natsio/nuid.h"
#include "tests/nats/nats_server.h"
#include "vesk/api/rpc_stubs.h"

namespace {

using vesk::api::Client;
using vesk::api::NatsConn;

constexpr int kStreamItems = 10'000;

struct Env {
  std::unique_ptr<testutils::NatsServer> server;
  std::string url;
  natsConnection* responder = nullptr;
  std::vector<natsSubscription*> subs;
  std::vector<uint8_t> request;  // the encoded RegistrationRequest
  std::vector<uint8_t> reply;    // the encoded Registration
  std::vector<uint8_t> item;     // one encoded ClientGetActorsReply
  std::vector<uint8_t> end;      // EOS with the item count
  bench::RawAnswer unary;        // the raw responders' answers
  bench::RawAnswer stream;
  std::shared_ptr<natsio::Connection> conn;
  natsConnection* raw = nullptr;
};

Env& TheEnv() {
  static Env* env = [] {
    auto* e = new Env();
    e->url = bench::NatsUrl(e->server);
    vesk::api::RegistrationRequest req;
    req.Name = "bench-client";
    req.Type = vesk::api::Account_Type::ACTOR;
    req.CSR = std::string(180, 'c');
    e->request = *req.Marshal();
    vesk::api::Registration reg;
    reg.RegistrationStatus = vesk::api::Registration_Status::ACCEPTED;
    reg.SignedCertificate = std::string(200, 's');
    e->reply = *reg.Marshal();
    vesk::api::ClientGetActorsReply item;
    item.Actors.resize(1);
    item.Actors[0].Name = "actor";
    e->item = *item.Marshal();
    vesk::api::nrpc::Error eos;
    eos.Type = vesk::api::nrpc::Error_Type::EOS;
    eos.MsgCount = kStreamItems;
    e->end = *vesk::api::EncodeErrorReply("protobuf", eos);

    e->unary = {.last = e->reply};
    e->stream = {.item = e->item, .count = kStreamItems, .last = e->end};

    e->responder = bench::RawConnect(e->url);
    e->raw = bench::RawConnect(e->url);
    natsSubscription* sub = nullptr;
    natsConnection_Subscribe(&sub, e->responder, "vesk.default.registration.register",
                             &bench::RawRespond, &e->unary);
    e->subs.push_back(sub);
    natsConnection_Subscribe(&sub, e->responder, "vesk.default.sentinel.listactors",
                             &bench::RawRespond, &e->stream);
    e->subs.push_back(sub);
    natsConnection_Flush(e->responder);

    natsio::Options o;
    o.url = e->url;
    e->conn = *natsio::Connection::Connect(o);
    return e;
  }();
  return *env;
}

void BM_UnaryStub(benchmark::State& state) {
  Env& env = TheEnv();
  Client client(std::make_shared<NatsConn>(env.conn));
  vesk::api::RegistrationRequest req;
  (void)req.Unmarshal(env.request);
  for (auto _ : state) {
    auto reg = client.SvcRegistration->Register(req);
    if (!reg.ok()) state.SkipWithError(reg.error().Text().c_str());
    benchmark::DoNotOptimize(reg);
  }
}

void BM_UnaryRawRequest(benchmark::State& state) {
  Env& env = TheEnv();
  for (auto _ : state) {
    natsMsg* reply = nullptr;
    natsStatus s =
        natsConnection_Request(&reply, env.raw, "vesk.default.registration.register",
                               env.request.data(), static_cast<int>(env.request.size()), 5000);
    if (s != NATS_OK) state.SkipWithError(natsStatus_GetText(s));
    benchmark::DoNotOptimize(natsMsg_GetData(reply));
    natsMsg_Destroy(reply);
  }
}

// Items a ListActors stream delivered before it ended, and how it ended.
int64_t StreamOnce(Client& client, base::Error& err) {
  int64_t items = 0;
  err = client.Sentinel->ListActors(
      {}, [&](const base::CancelToken&, vesk::api::ClientGetActorsReply r) {
        benchmark::DoNotOptimize(r);
        ++items;
      });
  return items;
}

void BM_StreamStub(benchmark::State& state) {
  Env& env = TheEnv();
  vesk::api::RpcTiming timing;
  timing.inbox_capacity = 2 * kStreamItems;
  Client client(std::make_shared<NatsConn>(env.conn), timing);
  for (auto _ : state) {
    base::Error err;
    const int64_t items = StreamOnce(client, err);
    if (err || items != kStreamItems) {
      state.SkipWithError(err ? err.Text().c_str() : "items lost");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kStreamItems);
}

// The documented queue of 256: what a burst of 10,000 leaves of the stream.
void BM_StreamStubDefaultQueue(benchmark::State& state) {
  Env& env = TheEnv();
  Client client(std::make_shared<NatsConn>(env.conn));
  client.SetTimeout(std::chrono::seconds(1));  // a lost end of stream costs one time-out
  int64_t delivered = 0;
  int64_t complete = 0;
  for (auto _ : state) {
    base::Error err;
    delivered += StreamOnce(client, err);
    if (!err) ++complete;
  }
  state.counters["items_delivered_per_stream"] =
      static_cast<double>(delivered) / static_cast<double>(state.iterations());
  state.counters["complete_streams"] = static_cast<double>(complete);
}

void BM_StreamRawInbox(benchmark::State& state) {
  Env& env = TheEnv();
  for (auto _ : state) {
    const std::string inbox = natsio::NewInbox();
    natsSubscription* sub = nullptr;
    natsConnection_SubscribeSync(&sub, env.raw, inbox.c_str());
    natsSubscription_SetPendingLimits(sub, 2 * kStreamItems, 1 << 30);
    natsConnection_PublishRequest(env.raw, "vesk.default.sentinel.listactors", inbox.c_str(),
                                  nullptr, 0);
    int64_t items = 0;
    for (;;) {
      natsMsg* msg = nullptr;
      if (natsSubscription_NextMsg(&msg, sub, 5000) != NATS_OK) {
        state.SkipWithError("stream stalled");
        break;
      }
      const bool last = natsMsg_GetDataLength(msg) > 0 && natsMsg_GetData(msg)[0] == 0;
      natsMsg_Destroy(msg);
      if (last) break;
      ++items;
    }
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
    if (items != kStreamItems) state.SkipWithError("items lost");
  }
  state.SetItemsProcessed(state.iterations() * kStreamItems);
}

BENCHMARK(BM_UnaryStub)->UseRealTime();
BENCHMARK(BM_UnaryRawRequest)->UseRealTime();
BENCHMARK(BM_StreamStub)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamStubDefaultQueue)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StreamRawInbox)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
