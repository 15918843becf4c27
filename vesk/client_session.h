// ClientSession: what one connection of a client gives the parts that talk to the bus.
//
// A client's connect makes a new session (the NATS connection, the bus facade and the control
// facade made over it, and whether the client connected with its certificate) and swaps it in
// whole; a reader takes the current one through a SessionSource and keeps it as long as it uses
// it, so a reconnection never changes a session under its reader. The processing-end worker, the
// actor logs, the actors' serving and their outputs read the client's connection this way and
// need nothing else of the client.

#ifndef VESK_VESK_CLIENT_SESSION_H_
#define VESK_VESK_CLIENT_SESSION_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "natsio/connection.h"
#include "vesk/api/control/client.h"
#include "vesk/api/rpc_stubs.h"

namespace vesk {

struct ClientSession {
  // Counts the client's connections from 1; a later session has a larger number.
  uint64_t generation = 0;
  std::shared_ptr<natsio::Connection> conn;
  // The bus and control facades of this connection, with the client's inbox prefix and RPC
  // time-out already applied. Never changed once the session is published.
  std::shared_ptr<const api::Client> bus;
  std::shared_ptr<const api::control::Client> control;
  // Connected with the client's certificate (not anonymously).
  bool authenticated = false;
};

// The client's current session, or null while it has none (before the first connection, after
// Close, or while the supervisor reconnects).
using SessionSource = std::function<std::shared_ptr<const ClientSession>()>;

}  // namespace vesk

#endif  // VESK_VESK_CLIENT_SESSION_H_
