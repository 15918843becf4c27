// Daemon: a stand-in for the bus daemon, for tests of the client library and for the veskd
// stand-in. It is a test double, not the bus: it answers the subjects the client library calls
// with the project's own serving side (vesk/api/rpc_serve.h), keeps the little state those
// answers need, records every call, and can be told to answer otherwise.
//
//   auto ca = std::make_shared<vesk::tools::CertAuthority>(*CertAuthority::Create("test CA"));
//   auto daemon = fakebus::Daemon::Start(conn, {.ca = ca});    // conn: a natsio::Connection
//   (*daemon)->AddAccount(account);                            // who-am-I knows it by name
//   (*daemon)->Script(Route::kOutput, {.error = Busy()}, 2);   // two SERVERTOOBUSY first
//   ... run the client ...
//   (*daemon)->calls().WaitForCount(Route::kActorReady, 1, 5s);
//
// What it answers (".<encoding>" may follow every request subject; replies use it):
//   who-am-I      vesk.default.client.whoami.{name}  Void -> Account (AddAccount, or accepted by
//                 registration); unknown: CLIENT "account not found: <name>". The reply goes to
//                 the message's reply subject (the client's "<subject>.reply").
//   actor list    vesk.default.client.{accountID}.getactors  Void -> ClientGetActorsReply
//                 (SetActors, or the actors of the account's registration)
//   registration  vesk.default.registration.register  RegistrationRequest -> Registration:
//                 PENDING with the account's ID (assigned on first sight of its name) until
//                 AcceptRegistrations(true) or the `accepts` option accepts it, then ACCEPTED
//                 with the CSR signed by the CA (SignedCertificate) and the certificate of the
//                 server CA (ServerCA; the same CA unless `server_ca` is set); the actor list
//                 echoed with identifiers (stable per account and actor name) and the account's
//                 ID. An accepted account becomes known to who-am-I.
//                 vesk.default.registration.update.{accountID}: the same for a known account,
//                 without certificate; ACCEPTED.
//   processing end vesk.default.director.processingend.{actorID}  ActorProcessingState -> Void
//   actor log     vesk.default.director.log.{actorID}  ActorLogRequest -> Void
//   ready/leaving vesk.default.sentinel.actorready.{actorID}, .actorleaving.{actorID}: recorded
//   retrieval     vesk.default.envelopestorage.retrieve.{kind}.{clientID}  EnvelopePosition ->
//                 a stream of EnvelopeFragmentAndPosition (SetRetrieve; none by default), with
//                 keep-alive bytes and the heartbeat watch, then EOS
//   broker output vesk.default.broker.{actorID}.output  OutputRequest -> EnvelopeAck{ID of the
//                 envelope, ACCEPTED for a close or a last fragment, else RECEIVING}
// And four of the administration services (vesk.default.control.*):
//   account list  .account.list  AccountListRequest -> AccountListReply: the accounts who-am-I
//                 knows, in name order
//   actor query   .actor.query  ActorRequest -> ActorReply: for each query record, the actors of
//                 every account (SetActors, registrations) with its ID, or else its name
//   pipeline save .pipeline.save  PipelineSaveRequest -> PipelineSaveReply: the info (an ID
//                 given when it has none) and graph sent; valid unless SetGraphValidation gave
//                 messages, which then come back with IsValid false
//   envelope purge .envelope.purge  Void -> a stream of TaskProgress "purging" 1..n of n
//                 (SetPurgeSteps; 3 by default), with keep-alive bytes, then EOS
// Other control methods are answered as unknown subjects.
// A payload that does not decode is answered CLIENT "bad request received: <error>".
//
// Scripts change the answers of one route: each Script() queues an Answer for the next
// `times` requests of that route (times < 0: every request until ClearScripts()); the queue is
// used in order, then the normal answers come back. An Answer may wait first, then stay
// silent, answer an error reply, or answer a given message.
//
// It also plays the daemon's own calls: Process (the caller of an actor's Process, through the
// project's ActorAgentClient stub; heartbeats can be withheld with a long period) and Publish
// (the survey, events).
//
// Threads: requests are answered on a worker pool owned by the daemon (so delays and streams
// never hold NATS delivery threads); Stop() (or the destructor) unsubscribes, lets running
// answers end (their waits are cancelled) and joins the pool. Every member may be called from
// any thread.

#ifndef VESK_FAKEBUS_DAEMON_DAEMON_H_
#define VESK_FAKEBUS_DAEMON_DAEMON_H_

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "fakebus/daemon/call_log.h"
#include "natsio/connection.h"
#include "vesk/api/control/messages.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_call.h"
#include "vesk/api/rpc_conn.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/api/rpc_pool.h"
#include "vesk/api/rpc_schema.h"
#include "vesk/api/rpc_serve.h"
#include "vesk/tools/cert_authority.h"

namespace fakebus {

// An answer other than the normal one.
struct Answer {
  std::chrono::nanoseconds delay{0};            // waited first
  bool silent = false;                          // then nothing is answered
  std::optional<vesk::api::nrpc::Error> error;  // or this error reply
  vesk::api::AnyReply reply;                    // or this message (when it has one)
};

// An Error SERVERTOOBUSY, as a refusing broker sends it.
vesk::api::nrpc::Error Busy(std::string_view text = "too busy");

// How a retrieval stream goes.
struct StreamScript {
  std::vector<vesk::api::EnvelopeFragmentAndPosition> items;  // sent in this order
  std::chrono::nanoseconds item_delay{0};                     // waited before each item
  std::optional<uint32_t> eos_count;  // an EOS count other than the number of items sent
  bool no_end = false;                // stop without a final reply
};

struct DaemonOptions {
  // Signs registration requests; made at start when not given.
  std::shared_ptr<const vesk::tools::CertAuthority> ca;
  // Its certificate is the ServerCA of accepted registrations (the authority that signed the
  // nats-server's certificate); `ca` when not given.
  std::shared_ptr<const vesk::tools::CertAuthority> server_ca;
  // Asked for each registration that AcceptRegistrations(true) does not accept already: true
  // accepts that account (its ID is set). Runs on a worker thread without the daemon's lock.
  std::function<bool(const vesk::api::Account&)> accepts;
  // Told, in one line of text, what a person watching the bus wants to see: the answer of each
  // registration and each actor ready or leaving. Runs on the thread that received the call,
  // without the daemon's lock.
  std::function<void(std::string_view)> notice;
  // The keep-alive tick of streams (and the heartbeats of Process calls).
  vesk::api::RpcTiming timing;
  // Answers that may run at once.
  int workers = 8;
};

struct ProcessOptions {
  std::string encoding = "protobuf";
  std::chrono::nanoseconds timeout = vesk::api::kDefaultTimeout;  // the stream's inactivity
  // The caller's heartbeat period: a long one withholds heartbeats.
  std::chrono::nanoseconds heartbeat_period = std::chrono::seconds(1);
  base::CancelToken ctx;
};

class Daemon {
 public:
  // Subscribes the daemon's subjects on `conn` and starts answering.
  static base::Result<std::unique_ptr<Daemon>> Start(std::shared_ptr<natsio::Connection> conn,
                                                     DaemonOptions options = {});
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Stops answering (idempotent).
  void Stop();

  CallLog& calls() { return calls_; }
  const vesk::tools::CertAuthority& ca() const { return *ca_; }

  // ---- scripts ----
  void Script(Route route, Answer answer, int times = 1);
  void ClearScripts();

  // ---- state ----
  // Who-am-I knows `account` by its name.
  void AddAccount(const vesk::api::Account& account);
  // The actor list of an account.
  void SetActors(const vesk::api::UUID& account_id, std::vector<vesk::api::Actor> actors);
  // PENDING (false, the start) or ACCEPTED (true) for the registrations that follow.
  void AcceptRegistrations(bool accept);
  // The account a registration made for `name`, if any.
  std::optional<vesk::api::Account> AccountNamed(std::string_view name) const;
  // The stream retrievals by `client_id` get (any kind).
  void SetRetrieve(std::string_view client_id, StreamScript script);
  // The validation messages of the pipeline saves that follow: none (the start) makes them
  // valid, any makes them report an invalid graph with these messages.
  void SetGraphValidation(std::vector<std::string> messages);
  // The number of progress messages of an envelope purge.
  void SetPurgeSteps(uint32_t steps);

  // ---- the daemon's own calls ----
  // Calls Process of actor `actor_id` and hands each state to `on_state`; the stream's error
  // (none after a normal end).
  base::Error Process(std::string_view actor_id, const vesk::api::ActorProcessRequest& req,
                      const std::function<void(vesk::api::ActorProcessingState)>& on_state,
                      const ProcessOptions& options = {});
  // Publishes `m` on `subject` in `encoding` (subscriptions take no encoding token).
  template <vesk::api::Message M>
  base::Error Publish(std::string_view subject, const M& m,
                      std::string_view encoding = vesk::api::kEncodingProtobuf) {
    base::Result<std::vector<uint8_t>> payload = vesk::api::EncodeMessage(encoding, m);
    if (!payload.ok()) return payload.error();
    return conn_->Publish(subject, *payload);
  }
  // The survey every client's actors answer with their readiness.
  base::Error PublishSurvey(bool online_status,
                            std::string_view encoding = vesk::api::kEncodingProtobuf);

 private:
  struct Registered {
    vesk::api::Account account;
    std::map<std::string, vesk::api::UUID, std::less<>> actor_ids;  // by actor name
  };

  Daemon(std::shared_ptr<natsio::Connection> conn, DaemonOptions options);
  void Dispatch(natsio::Message msg);
  std::optional<Answer> TakeScript(Route route);
  // The normal answer of a unary route.
  base::Error NormalAnswer(const Call& call, vesk::api::AnyReply& reply);
  base::Error Stream(const Call& call, vesk::api::RpcRequest& req, const base::CancelToken& ctx);
  base::Error Purge(const Call& call, vesk::api::RpcRequest& req, const base::CancelToken& ctx);
  // Sends `items` as stream items until the stream or `ctx` ends, waiting `delay` before each.
  static void SendItems(vesk::api::RpcRequest& req, const base::CancelToken& ctx,
                        const std::vector<vesk::api::AnyReply>& items,
                        std::chrono::nanoseconds delay);
  vesk::api::AnyReply ActorQuery(const vesk::api::control::ActorRequest& in) const;
  base::Result<vesk::api::Registration> Register(const Call& call);
  // "<actor name> of <account name>" for an actor a registration named, else the identifier.
  std::string DescribeActor(std::string_view actor_id) const;

  const std::shared_ptr<natsio::Connection> conn_;
  const std::shared_ptr<vesk::api::NatsConn> nc_;
  const DaemonOptions options_;
  std::shared_ptr<const vesk::tools::CertAuthority> ca_;
  std::shared_ptr<const vesk::tools::CertAuthority> server_ca_;
  CallLog calls_;
  base::CancelSource stop_source_;  // cancels every wait of a running answer
  std::shared_ptr<vesk::api::RpcWorkerPool> pool_;
  std::vector<natsio::Subscription> subs_;

  mutable std::mutex mu_;
  bool stopped_ = false;
  std::map<Route, std::deque<std::pair<Answer, int>>> scripts_;
  std::map<std::string, vesk::api::Account, std::less<>> accounts_;  // by name
  std::map<vesk::api::UUID, std::vector<vesk::api::Actor>> actors_;
  std::map<std::string, Registered, std::less<>> registered_;  // by name
  bool accept_ = false;
  std::map<std::string, StreamScript, std::less<>> retrieve_;
  std::vector<std::string> graph_messages_;
  uint32_t purge_steps_ = 3;
};

}  // namespace fakebus

#endif  // VESK_FAKEBUS_DAEMON_DAEMON_H_
