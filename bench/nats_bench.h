// What the RPC benchmarks share: the nats-server they run against, and plain libnats
// connections to it for their raw sides.

#ifndef VESK_BENCH_NATS_BENCH_H_
#define VESK_BENCH_NATS_BENCH_H_

#include <nats/nats.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/nats/nats_server.h"

namespace bench {

// The server's URL: $VT_BENCH_NATS_URL, or a nats-server started for the benchmark (kept in
// `server`). Exits when none can be had.
inline std::string NatsUrl(std::unique_ptr<testutils::NatsServer>& server) {
  if (const char* url = std::getenv("VT_BENCH_NATS_URL"); url != nullptr && *url != '\0') {
    return url;
  }
  auto started = testutils::NatsServer::Start();
  if (!started.ok()) {
    std::fprintf(stderr, "nats-server: %s\n", started.error().Text().c_str());
    std::exit(1);
  }
  server = std::move(*started);
  return server->url();
}

// A plain libnats connection (no "no responders" replies, as natsio's); never closed.
inline natsConnection* RawConnect(const std::string& url) {
  natsOptions* opts = nullptr;
  natsOptions_Create(&opts);
  natsOptions_SetURL(opts, url.c_str());
  natsOptions_DisableNoResponders(opts, true);
  natsConnection* nc = nullptr;
  if (natsConnection_Connect(&nc, opts) != NATS_OK) {
    std::fprintf(stderr, "cannot connect to %s\n", url.c_str());
    std::exit(1);
  }
  natsOptions_Destroy(opts);
  return nc;
}

// What a raw responder publishes on the reply subject of each request: `count` copies of
// `item`, then `last` (for a unary reply: no items, `last` is the reply).
struct RawAnswer {
  std::vector<uint8_t> item;
  int count = 0;
  std::vector<uint8_t> last;
};

// A libnats message handler whose closure is a RawAnswer.
inline void RawRespond(natsConnection* nc, natsSubscription*, natsMsg* msg, void* closure) {
  const auto* answer = static_cast<const RawAnswer*>(closure);
  const char* reply = natsMsg_GetReply(msg);
  for (int i = 0; i < answer->count; ++i) {
    natsConnection_Publish(nc, reply, answer->item.data(), static_cast<int>(answer->item.size()));
  }
  natsConnection_Publish(nc, reply, answer->last.data(), static_cast<int>(answer->last.size()));
  natsMsg_Destroy(msg);
}

}  // namespace bench

#endif  // VESK_BENCH_NATS_BENCH_H_
