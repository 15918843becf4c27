// Client: one in-process bus client.
//
// A client is made from its options (vesk/options.h) and a logger, and always held by
// std::shared_ptr (Create). Its life, as the hosting program drives it:
//
//   auto client = *vesk::Client::Create(options, log);
//   client->CreateKey(false); client->CreateCSR(hosts, org, cn, false);
//   client->Connect();                 // anonymously: no certificate yet
//   client->Register();                // PENDING, later ACCEPTED with certificate and CA
//   client->Close(); client->Connect();  // with the certificate: who-am-I, actor list
//
// Connecting opens a NATS connection over TLS (always required) and publishes a new session
// (vesk/client_session.h): the connection, the bus and control facades made over it with the
// client's reply prefix "_INBOX." + identity + ".in." and the NATS time-out, and whether the
// certificate was used. A session is replaced whole and never changed; readers take the current
// one per operation (Session(), Sessions()).
//
// Server authentication. The server's certificate is checked against the configured roots
// (TLS.RootCAs) or, without them, the system's trust store, and must name the URL's host. Only
// an anonymous connection of a client that has no roots at all (none configured and no system
// store) accepts the server's certificate as presented, and logs the warning
//   "Warning: no trusted roots: the server's certificate is accepted without verification"
// each time.
//
// Connection settings: TLS required; name "<Name>@3.0" (or "<Name>@3.0(<client>@<version>)"
// after SetClientIdentity); connect time-out from the options (0: 4 s); the options'
// asynchronous error handler; no automatic reconnection (the supervisor reconnects); a periodic
// ping every ClientTiming::ping_interval (2 min; 0 turns it off), so that a silently dead link
// is noticed; the client certificate and key only when a certificate is present.
//
// Log lines: "Using TLS cert to connect" (Debugf), "Anonymous connection" (Noticef), "Errors
// will be sent to sentry" (Noticef, at creation with a Sentry DSN), "Could not refresh the actor
// list: %s" (Debugf).
//
// Errors: "Account ID and name both missing" and "Invalid account name: ..." (Create), the Sentry
// DSN's error (Create), "Cannot parse root ca: %s" (connect, before anything is opened), the NATS
// client's errors unchanged, "nats: connection closed" for calls that need a connection while
// there is none, "Could not decode PEM SignedCertificate", "Could not decode PEM ServerCA",
// "The signed certificate does not match the private key" (Register).
//
// Threads: Startup starts the supervisor and the processing-end worker; Shutdown (or the
// destructor) stops and joins both. Actor services must not hold the last reference to their
// client (its destruction would then run on the supervisor's own thread).
//
// Thread-safety: every member may be called from any thread. The options are guarded by a
// mutex (getters return copies); no lock is held across a network call or a saver. The
// identity steps (CreateKey, CreateCSR, Register) are meant for one thread during set-up.

#ifndef VESK_VESK_CLIENT_H_
#define VESK_VESK_CLIENT_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "natsio/connection.h"
#include "vesk/actor.h"
#include "vesk/actor_serving.h"
#include "vesk/admin.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_call.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/client_session.h"
#include "vesk/logger/logger.h"
#include "vesk/options.h"
#include "vesk/persistent_store.h"
#include "vesk/processing_end.h"
#include "vesk/supervisor.h"

namespace vesk {

// Process-wide texts that only change the NATS connection name (empty unless set). Set them
// before clients connect.
void SetClientIdentity(std::string name, std::string version);

// Timings and trust settings of a client; the defaults are the documented ones, tests shorten
// them.
struct ClientTiming {
  std::chrono::nanoseconds retry{std::chrono::seconds(1)};           // supervisor retry
  std::chrono::nanoseconds whoami_timeout{std::chrono::seconds(5)};  // the who-am-I call
  std::chrono::milliseconds ping_interval{std::chrono::minutes(2)};  // 0: no periodic ping
  api::RpcTiming rpc;                                                // facades and adapters
  ProcessingEndTimings processing_end;                               // the worker's delays
  ServingTiming serving;                                             // actor serving
  // The system's trust store (a PEM file), used when no roots are configured; empty or a
  // missing file: there is none. Default: OpenSSL's default certificate file.
  std::optional<std::string> system_roots_file;
};

class Client {
 public:
  // A new client, not connected. With neither identifier nor name: "Account ID and name both
  // missing". A name that is not a single subject token (".", "*", ">", blanks): "Invalid account
  // name: ...". Without a store in the options, a FilePersistentStore on "pstore.db" in the
  // working directory. With a Sentry DSN, the logger is wrapped to report error lines.
  static base::Result<std::shared_ptr<Client>> Create(COptions options, std::shared_ptr<Logger> log,
                                                      ClientTiming timing = {});
  // Shutdown(), then closes the connection.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // ---- accessors ----
  COptions GetOptions() const;
  api::UUID ID() const;
  std::string Name() const;
  std::vector<vesk::ActorOptions> ActorOptions() const;
  std::shared_ptr<PersistentStore> GetPersistentStore() const;
  // The client's logger (wrapped for Sentry when a DSN is set).
  std::shared_ptr<Logger> Log() const;
  // The current connection; null when not connected.
  std::shared_ptr<natsio::Connection> GetConn() const;
  // The current session; null when not connected.
  std::shared_ptr<const ClientSession> Session() const;
  // A source of the current session that keeps only a weak reference to the client: it gives
  // null once the client is gone.
  SessionSource Sessions() const;
  // The administration operations over the current session's control facade.
  Admin& Administration() { return admin_; }

  // ---- connection and identity ----
  // Opens a new connection (see above). With a certificate, who-am-I confirms the identity
  // (the account name, or for GATEWAY accounts as the token says) and its ID, Name and Type
  // are adopted; a who-am-I failure closes the new connection and leaves the client
  // disconnected. On success the earlier connection, if any, is closed; then, for an ACTOR
  // account with an identifier, the actor list is refreshed (its failure is only logged). A
  // failure to open leaves the earlier connection as it was.
  base::Error Connect();
  // Closes the current connection; nothing when not connected.
  //
  // Connect and Close are for a client that is not running: while it runs, the supervisor
  // alone connects and closes.
  void Close();
  // Asks the daemon who `identifier` is, over the current connection (reply on the request
  // subject + ".reply"), and adopts the account's ID, Name and Type; the facades of the session
  // are made again with the account's reply prefix.
  base::Result<api::Account> WhoAmI(std::string_view identifier);
  // The actors the daemon lists for the client's account.
  base::Result<std::vector<api::Actor>> ClientGetActors();
  // Merges the daemon's actor list into the configured actors: a configured actor of the same
  // name takes the daemon's record and keeps its service; the others are appended (in the
  // daemon's order) without service.
  base::Error UpdateActors();

  // ---- TLS identity and registration ----
  // A new P-521 key ("Key or Certificate already exists" when one is present and !force).
  base::Error CreateKey(bool force);
  // A new certificate request for the key (see TLSOptions::CreateCSR); clears the certificate.
  base::Error CreateCSR(std::string_view hosts, const std::string& organization,
                        const std::string& common_name, bool force);
  // Registers the account (anonymous connection: name, type and request through Register) or
  // updates its actor list (authenticated: Update with the account ID), and adopts the reply:
  // its ID while the client has none, the signed certificate (which must match the key), the
  // server CA as the only root, and the actor list in the reply's order (configured actors the
  // reply omits are dropped; actors it adds come without service). The status is returned as
  // the daemon gave it; any error comes with PENDING.
  base::Result<api::Registration_Status> Register();

  // ---- services ----
  // Starts the service of every configured actor that names one, in configuration order. All
  // services are made first: an actor without identifier ("Actor '<name>' has no identifier")
  // or an unknown type ("No such actor service: <type>") is refused before anything starts.
  // A start failure is logged ("Error starting actor %s: %s"), the services started so far are
  // stopped again ("Error shutting down actors: %s" if that fails), and the failure returned.
  base::Error StartServices();
  // Stops the running services in start order ("Error shutting down actor: %s"); the last
  // shutdown's outcome.
  base::Error StopServices();
  // Connects with the supervisor's disconnection handler and starts the services, then runs the
  // processing-end worker and the supervisor (vesk/supervisor.h). A failed connection is
  // returned and nothing runs, unless the options ask for ForceStart: then the supervisor
  // connects 1 s later (and starts the services only with `restart_services`). A failed start
  // of the services closes the connection and is returned; nothing runs then. "The client is
  // already running" while it runs. Waits for the queued Sentry reports on every way out.
  base::Error Startup(bool restart_services);
  // Stops the supervisor (which stops the services and closes the connection on its way out),
  // then the processing-end worker (its waiting reports are dropped; their journal lines stay),
  // and waits for both. Nothing when not running. Waits as long as a running processing
  // function takes to return.
  void Shutdown();
  bool Running() const;

  // ---- actors ----
  // Appends to the configured actors (no duplicate check).
  void AddActor(vesk::ActorOptions options);
  // The first configured actor of that identifier or name.
  std::optional<vesk::ActorOptions> GetActorOptions(const api::UUID& id) const;
  std::optional<vesk::ActorOptions> GetActorOptionsByName(std::string_view name) const;
  // The client-side actor (made once per identifier and kept), or null when none is configured.
  std::shared_ptr<Actor> GetActor(const api::UUID& id);
  std::shared_ptr<Actor> GetActorByName(std::string_view name);

 private:
  struct Core;
  class SupervisorOps;

  Client(std::shared_ptr<Core> core);
  // Opens a connection; `sink`, when set, receives its generation when it is lost.
  base::Error ConnectWith(std::function<void(uint64_t)> sink);

  const std::shared_ptr<Core> core_;
  Admin admin_;

  // Startup and Shutdown, one at a time; held across them (never by the supervisor's thread).
  std::mutex run_mu_;
  std::unique_ptr<SupervisorOps> supervisor_ops_;
  std::unique_ptr<Supervisor> supervisor_;  // set while running
  std::atomic<bool> running_{false};

  // The started services, in start order.
  mutable std::mutex services_mu_;
  std::vector<std::unique_ptr<RunningService>> services_;
};

// ---- rules of the client, exposed for their tests ----
namespace client_rules {

// "<name>@3.0", or "<name>@3.0(<client_name>@<client_version>)" when either is set.
std::string ConnectionName(std::string_view name, std::string_view client_name,
                           std::string_view client_version);
// The host of a server URL ("nats://host:port", "tls://[::1]:4222", "host"): what its
// certificate must name.
std::string UrlHost(std::string_view url);
// The who-am-I identifier of a client connecting with its certificate.
std::string WhoAmIIdentifier(const COptions& options, std::string_view token);
// UpdateActors' merge (see Client::UpdateActors).
std::vector<vesk::ActorOptions> MergeDaemonActors(std::vector<vesk::ActorOptions> configured,
                                                  const std::vector<api::Actor>& daemon);
// Register's rebuild: the reply's actors in its order with the configured services by name.
std::vector<vesk::ActorOptions> RebuildFromRegistration(
    const std::vector<vesk::ActorOptions>& configured, const std::vector<api::Actor>& reply);

}  // namespace client_rules

}  // namespace vesk

#endif  // VESK_VESK_CLIENT_H_
