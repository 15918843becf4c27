/*
 * Answers bus requests from a small in-memory state. Subscriptions feed Dispatch, which classifies
 * a message by its subject, logs it and, if it has a reply subject, submits a request to the
 * worker pool. There a queued script decides the answer first; otherwise Stream or Purge sends
 * items, or NormalAnswer builds a single reply. The setters, the scripts and the answers share the
 * maps guarded by mu_, which is not recursive: helpers that lock it must be called without it, and
 * user callbacks run outside it. Stop must end deliveries before it closes the pool.
 */
#include "fakebus/daemon/daemon.h"

#include <utility>

#include "vesk/api/rpc_stubs.h"

namespace fakebus {

namespace api = vesk::api;
namespace control = vesk::api::control;
using api::nrpc::Error_Type;

namespace {

base::Error ClientError(std::string text) {
  return api::RpcError({.Type = Error_Type::CLIENT, .Message = std::move(text)});
}

base::Error BadRequest(const base::Error& err) {
  return ClientError("bad request received: " + err.Text());
}

// Falls back to the zero UUID when generation fails. Register reads a zero ID as "not assigned
// yet", so the next request for that account or actor tries again.
api::UUID NewID() {
  base::Result<api::UUID> id = api::UUIDV4();
  return id.ok() ? *id : api::UUID();
}

// Fills route, params and encoding from the subject. False for what the daemon ignores: the
// replies of its own who-am-I answers and its own survey.
bool Classify(Call& c) {
  const std::vector<std::string> t = api::SplitSubject(c.subject);
  if (t.size() < 4 || t[0] != "vesk" || t[1] != "default") return true;
  // The tail after `fixed` tokens: `params` parameters, then an optional encoding token.
  auto tail = [&](size_t fixed, size_t params) {
    // Any other token count leaves the route unknown, so the call is still logged and, if it has a
    // reply subject, answered with an error. For "vesk.default.director.log.a1.json", tail(4, 1)
    // sees 6 tokens, one more than 5, and takes "json" as the encoding.
    if (t.size() != fixed + params && t.size() != fixed + params + 1) return false;
    if (t.size() == fixed + params + 1) c.encoding = t.back();
    return true;
  };
  const std::string& svc = t[2];
  Route r = Route::kUnknown;
  if (svc == "client" && t[3] == "whoami" && t.size() >= 5) {
    // The client subscription is a wildcard, so the daemon's answers to "<subject>.reply" come
    // back to it. Without this check they would be logged as calls of their own.
    if (t.back() == "reply") return false;
    if (tail(5, 0)) r = Route::kWhoAmI, c.param = t[4];
  } else if (svc == "client" && t.size() >= 5 && t[4] == "getactors") {
    if (tail(5, 0)) r = Route::kGetActors, c.param = t[3];
  } else if (svc == "registration" && t[3] == "register") {
    if (tail(4, 0)) r = Route::kRegister;
  } else if (svc == "registration" && t[3] == "update") {
    if (tail(4, 1)) r = Route::kUpdate, c.param = t[4];
  } else if (svc == "director" && (t[3] == "processingend" || t[3] == "log")) {
    if (tail(4, 1)) r = t[3] == "log" ? Route::kLog : Route::kProcessingEnd, c.param = t[4];
  } else if (svc == "sentinel" && t[3] == "survey") {
    return false;
  } else if (svc == "sentinel" && (t[3] == "actorready" || t[3] == "actorleaving")) {
    if (tail(4, 1)) {
      r = t[3] == "actorready" ? Route::kActorReady : Route::kActorLeaving;
      c.param = t[4];
    }
  } else if (svc == "envelopestorage" && t[3] == "retrieve") {
    if (tail(4, 2)) r = Route::kRetrieve, c.kind = t[4], c.param = t[5];
  } else if (svc == "broker" && t.size() >= 5 && t[4] == "output") {
    if (tail(5, 0)) r = Route::kOutput, c.param = t[3];
  } else if (svc == "control" && t.size() >= 5 && tail(5, 0)) {
    for (Route control :
         {Route::kAccountList, Route::kActorQuery, Route::kPipelineSave, Route::kEnvelopePurge}) {
      // Control routes are matched through their names: in "vesk.default.control.account.list"
      // tokens 3 and 4 join to "account.list". A new control route needs an entry in this list as
      // well as in RouteName.
      if (RouteName(control) == t[3] + "." + t[4]) r = control;
    }
  }
  c.route = r;
  return true;
}

// Turns a decoding failure into the CLIENT error reply, so handlers can return m.error()
// unchanged.
template <api::Message M>
base::Result<M> Decode(const Call& call) {
  base::Result<M> m = call.Decode<M>();
  if (!m.ok()) return BadRequest(m.error());
  return m;
}

}  // namespace

api::nrpc::Error Busy(std::string_view text) {
  return {.Type = Error_Type::SERVERTOOBUSY, .Message = std::string(text)};
}

// The initializers read earlier members, not the moved-from parameters: nc_ uses conn_ and ca_
// uses options_. This relies on the declaration order in the class.
Daemon::Daemon(std::shared_ptr<natsio::Connection> conn, DaemonOptions options)
    : conn_(std::move(conn)),
      nc_(std::make_shared<api::NatsConn>(conn_)),
      options_(std::move(options)),
      ca_(options_.ca) {}

base::Result<std::unique_ptr<Daemon>> Daemon::Start(std::shared_ptr<natsio::Connection> conn,
                                                    DaemonOptions options) {
  std::unique_ptr<Daemon> d(new Daemon(std::move(conn), std::move(options)));
  if (d->ca_ == nullptr) {
    base::Result<vesk::tools::CertAuthority> ca =
        vesk::tools::CertAuthority::Create("fakebus test CA");
    if (!ca.ok()) return ca.error();
    d->ca_ = std::make_shared<const vesk::tools::CertAuthority>(std::move(*ca));
  }
  d->server_ca_ = d->options_.server_ca ? d->options_.server_ca : d->ca_;
  // The pool must exist before the first subscription, because Dispatch uses it as soon as a
  // message arrives.
  d->pool_ = std::make_shared<api::RpcWorkerPool>(d->stop_source_.Token(), d->options_.workers,
                                                  1024, std::chrono::seconds(30));
  Daemon* self = d.get();
  for (const char* subject :
       {"vesk.default.client.>", "vesk.default.registration.>", "vesk.default.director.>",
        "vesk.default.sentinel.>", "vesk.default.envelopestorage.>", "vesk.default.broker.>",
        "vesk.default.control.>"}) {
    base::Result<natsio::Subscription> sub =
        d->conn_->Subscribe(subject, [self](natsio::Message m) { self->Dispatch(std::move(m)); });
    // Returning early destroys the daemon, whose destructor drops the subscriptions already made.
    if (!sub.ok()) return sub.error();
    d->subs_.push_back(std::move(*sub));
  }
  // Waits until the server has processed the subscriptions, so a request sent from another
  // connection once Start has returned finds them in place.
  if (base::Error err = d->conn_->Flush()) return err;
  return d;
}

Daemon::~Daemon() { Stop(); }

void Daemon::Stop() {
  {
    // The lock covers only the flag. Callbacks still running take mu_ in TakeScript and
    // DescribeActor, so holding it during the waits below would block them.
    std::lock_guard<std::mutex> lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  for (natsio::Subscription& s : subs_) {
    base::IgnoreError(s.Unsubscribe(), "the connection may be gone already");
    s.WaitDone(std::chrono::seconds(5));
  }
  subs_.clear();
  // Cancelled before the pool closes, so that answers sleeping in a scripted delay or between
  // stream items wake up and end instead of using up the time given to Close.
  stop_source_.Cancel();
  if (pool_) pool_->Close(std::chrono::seconds(1));  // none when Start failed early
}

// ---- scripts and state ----

void Daemon::Script(Route route, Answer answer, int times) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_[route].emplace_back(std::move(answer), times);
}

void Daemon::ClearScripts() {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_.clear();
}

std::optional<Answer> Daemon::TakeScript(Route route) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = scripts_.find(route);
  if (it == scripts_.end() || it->second.empty()) return std::nullopt;
  auto& [answer, times] = it->second.front();
  // Copied before the pop, which destroys the queued entry that `answer` refers to.
  Answer out = answer;
  // With times = 2 the first request leaves 1 and the second reaches 0 and removes the entry. A
  // negative count is never decremented, so that entry stays in front and scripts queued behind it
  // wait until ClearScripts.
  if (times > 0 && --times == 0) it->second.pop_front();
  return out;
}

void Daemon::AddAccount(const api::Account& account) {
  std::lock_guard<std::mutex> lock(mu_);
  accounts_[account.Name] = account;
}

// Replaces the whole list of the account. A later registration or update of the same account
// replaces it again.
void Daemon::SetActors(const api::UUID& account_id, std::vector<api::Actor> actors) {
  std::lock_guard<std::mutex> lock(mu_);
  actors_[account_id] = std::move(actors);
}

void Daemon::AcceptRegistrations(bool accept) {
  std::lock_guard<std::mutex> lock(mu_);
  accept_ = accept;
}

// Looks only at accounts made by a registration request, pending ones included; those given
// through AddAccount are not found here.
std::optional<api::Account> Daemon::AccountNamed(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = registered_.find(name);
  if (it == registered_.end()) return std::nullopt;
  return it->second.account;
}

void Daemon::SetRetrieve(std::string_view client_id, StreamScript script) {
  std::lock_guard<std::mutex> lock(mu_);
  retrieve_[std::string(client_id)] = std::move(script);
}

void Daemon::SetGraphValidation(std::vector<std::string> messages) {
  std::lock_guard<std::mutex> lock(mu_);
  graph_messages_ = std::move(messages);
}

void Daemon::SetPurgeSteps(uint32_t steps) {
  std::lock_guard<std::mutex> lock(mu_);
  purge_steps_ = steps;
}

// ---- answering ----

void Daemon::Dispatch(natsio::Message msg) {
  Call call;
  call.subject = std::move(msg.subject);
  call.reply = std::move(msg.reply);
  call.payload = std::move(msg.data);
  call.encoding = std::string(api::kEncodingProtobuf);
  call.at = std::chrono::steady_clock::now();
  if (!Classify(call)) return;
  // Logged before any answer is submitted, so a test that has its reply can rely on finding the
  // call in the log.
  calls_.Add(call);
  if (call.route == Route::kActorReady || call.route == Route::kActorLeaving) {
    if (options_.notice) {
      options_.notice(base::Format("actor %s %s", DescribeActor(call.param),
                                   call.route == Route::kActorReady ? "ready" : "leaving"));
    }
    return;
  }
  if (call.reply.empty()) return;  // nobody to answer

  auto req = api::RpcRequest::New(pool_->Context(), nc_, call.subject, call.reply, options_.timing);
  req->method = std::string(RouteName(call.route));
  req->encoding = call.encoding;
  req->streamed = call.route == Route::kRetrieve || call.route == Route::kEnvelopePurge;
  // Taken here and not in the handler, so scripts go to the requests of a route in the order they
  // are dispatched, whichever worker runs first.
  std::optional<Answer> script = TakeScript(call.route);
  // The handler is stored in the request itself. Capturing a shared pointer would make the request
  // own itself and never be freed.
  std::weak_ptr<api::RpcRequest> weak = req;
  req->handler = [this, weak, call = std::move(call), script = std::move(script)](
                     const base::CancelToken& ctx, api::AnyReply& reply) -> base::Error {
    std::shared_ptr<api::RpcRequest> r = weak.lock();
    // The fields are tried in the order delay, silent, error, reply. An Answer that sets only a
    // delay falls through to the normal answer, which makes it a way to slow a route down without
    // changing what it says.
    if (script) {
      if (script->delay > std::chrono::nanoseconds(0)) ctx.WaitFor(script->delay);
      if (script->silent) {
        r->no_reply = true;
        return {};
      }
      if (script->error) return api::RpcError(*script->error);
      if (script->reply.has_value()) {
        reply = script->reply;
        return {};
      }
    }
    if (call.route == Route::kRetrieve) return Stream(call, *r, ctx);
    if (call.route == Route::kEnvelopePurge) return Purge(call, *r, ctx);
    return NormalAnswer(call, reply);
  };
  base::IgnoreError(pool_->Submit(req), "a refusal is answered and logged by the pool");
}

base::Error Daemon::NormalAnswer(const Call& call, api::AnyReply& reply) {
  switch (call.route) {
    case Route::kWhoAmI: {
      base::Result<api::nrpc::Void> in = Decode<api::nrpc::Void>(call);
      if (!in.ok()) return in.error();
      std::lock_guard<std::mutex> lock(mu_);
      auto it = accounts_.find(call.param);
      if (it == accounts_.end()) return ClientError("account not found: " + call.param);
      reply = api::AnyReply(it->second);
      return {};
    }
    case Route::kGetActors: {
      base::Result<api::nrpc::Void> in = Decode<api::nrpc::Void>(call);
      if (!in.ok()) return in.error();
      base::Result<api::UUID> id = api::UUIDFromString(call.param);
      if (!id.ok()) return ClientError("invalid account ID: " + call.param);
      api::ClientGetActorsReply out;
      {
        std::lock_guard<std::mutex> lock(mu_);
        // An account without a list gets an empty reply, not an error; only an ID that does not
        // parse is refused.
        if (auto it = actors_.find(*id); it != actors_.end()) out.Actors = it->second;
      }
      reply = api::AnyReply(std::move(out));
      return {};
    }
    case Route::kRegister:
    case Route::kUpdate: {
      base::Result<api::Registration> out = Register(call);
      if (!out.ok()) return out.error();
      reply = api::AnyReply(std::move(*out));
      return {};
    }
    case Route::kProcessingEnd: {
      base::Result<api::ActorProcessingState> in = Decode<api::ActorProcessingState>(call);
      if (!in.ok()) return in.error();
      reply = api::AnyReply(api::nrpc::Void{});
      return {};
    }
    case Route::kLog: {
      base::Result<api::ActorLogRequest> in = Decode<api::ActorLogRequest>(call);
      if (!in.ok()) return in.error();
      reply = api::AnyReply(api::nrpc::Void{});
      return {};
    }
    case Route::kOutput: {
      base::Result<api::OutputRequest> in = Decode<api::OutputRequest>(call);
      if (!in.ok()) return in.error();
      api::EnvelopeAck ack;
      if (in->Envelope) ack.ID = in->Envelope->ID;
      // A close may come without an envelope: the ack then keeps its default ID and is still
      // ACCEPTED. An envelope with Last unset and no Close gives RECEIVING.
      const bool last = in->Close || (in->Envelope && in->Envelope->Last);
      ack.Status = last ? api::EnvelopeAck_ReceptionStatus::ACCEPTED
                        : api::EnvelopeAck_ReceptionStatus::RECEIVING;
      reply = api::AnyReply(std::move(ack));
      return {};
    }
    case Route::kAccountList: {
      base::Result<control::AccountListRequest> in = Decode<control::AccountListRequest>(call);
      if (!in.ok()) return in.error();
      control::AccountListReply out;
      std::vector<api::Account> accounts;
      {
        std::lock_guard<std::mutex> lock(mu_);
        for (const auto& [name, account] : accounts_) accounts.push_back(account);
      }
      out.AccountList = std::move(accounts);
      reply = api::AnyReply(std::move(out));
      return {};
    }
    case Route::kActorQuery: {
      base::Result<control::ActorRequest> in = Decode<control::ActorRequest>(call);
      if (!in.ok()) return in.error();
      reply = ActorQuery(*in);
      return {};
    }
    case Route::kPipelineSave: {
      base::Result<control::PipelineSaveRequest> in = Decode<control::PipelineSaveRequest>(call);
      if (!in.ok()) return in.error();
      control::PipelineSaveReply out;
      out.Info = in->Info;
      if (out.Info.ID.IsZero()) out.Info.ID = NewID();
      out.Graph = in->Graph;
      std::lock_guard<std::mutex> lock(mu_);
      out.IsValid = graph_messages_.empty();
      if (!out.IsValid) out.ValidationMessages = graph_messages_;
      reply = api::AnyReply(std::move(out));
      return {};
    }
    // Reached for unknown subjects. The streamed routes and the ready and leaving notices are
    // handled in Dispatch before this switch.
    default:
      return ClientError("unknown subject: " + call.subject);
  }
}

api::AnyReply Daemon::ActorQuery(const control::ActorRequest& in) const {
  control::ActorReply out;
  std::vector<api::Actor> found;
  std::lock_guard<std::mutex> lock(mu_);
  for (const api::Actor& query : in.ActorList) {
    for (const auto& [account, actors] : actors_) {
      for (const api::Actor& a : actors) {
        // A query with an ID ignores its name. An actor matched by two queries is listed twice,
        // and a name used in two accounts yields both actors.
        if (query.ID.IsZero() ? a.Name == query.Name : a.ID == query.ID) found.push_back(a);
      }
    }
  }
  out.ActorList = std::move(found);
  return api::AnyReply(std::move(out));
}

// Takes mu_, so the caller must not hold it. Only actors named in a registration or update have an
// entry here; one known through SetActors alone is shown by its identifier.
std::string Daemon::DescribeActor(std::string_view actor_id) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [account, reg] : registered_) {
    for (const auto& [name, id] : reg.actor_ids) {
      if (id.String() == actor_id) return base::Format("%q of %q", name, account);
    }
  }
  return std::string(actor_id);
}

// Works in two locked steps: the first records the account and its actors, the second enables the
// account. Between them the `accepts` and `notice` callbacks run unlocked, so they may call back
// into the daemon; what they need is copied out first.
base::Result<api::Registration> Daemon::Register(const Call& call) {
  base::Result<api::RegistrationRequest> in = Decode<api::RegistrationRequest>(call);
  if (!in.ok()) return in.error();
  api::Registration out;
  api::Account account;
  bool accepted = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    Registered* reg = nullptr;
    if (call.route == Route::kRegister) {
      reg = &registered_[in->Name];
      // A zero ID marks a record that operator[] has just created. Later requests with the same
      // name keep the ID and refresh only the CSR.
      if (reg->account.ID.IsZero()) {
        reg->account.ID = NewID();
        reg->account.Name = in->Name;
        reg->account.Type = in->Type;
        reg->account.Status = api::Account_Status::PENDING;
      }
      reg->account.CSR = in->CSR;
    } else {
      // The records are keyed by name but an update carries the account ID, hence the scan.
      for (auto& [name, r] : registered_) {
        if (r.account.ID.String() == call.param) reg = &r;
      }
      if (reg == nullptr) return ClientError("account not found: " + call.param);
    }
    out.ID = reg->account.ID;
    for (api::Actor a : in->ActorList) {
      // A new name gets a zero UUID from operator[] and then a fresh ID. Names seen before keep
      // theirs, even if an earlier request in between left the actor out.
      api::UUID& id = reg->actor_ids[a.Name];
      if (id.IsZero()) id = NewID();
      a.ID = id;
      a.AccountID = reg->account.ID;
      out.ActorList.push_back(std::move(a));
    }
    // Replaces the list that getactors and actor queries read, so actors missing from this request
    // disappear from it.
    actors_[reg->account.ID] = out.ActorList;
    // An update ends here: no acceptance decision, no certificate and no notice, even if the
    // account is still pending.
    if (call.route == Route::kUpdate) {
      out.RegistrationStatus = api::Registration_Status::ACCEPTED;
      return out;
    }
    account = reg->account;
    accepted = accept_;
  }
  // Captures by reference, so RegistrationStatus must be set before each call.
  auto announce = [&] {
    if (!options_.notice) return;
    options_.notice(base::Format("registration of account %q answered %s (identifier %s)",
                                 account.Name, api::String(out.RegistrationStatus),
                                 account.ID.String()));
  };
  // The decision is made anew for each registration. The callback is not asked when
  // AcceptRegistrations(true) already settles it.
  if (!accepted && options_.accepts) accepted = options_.accepts(account);
  if (!accepted) {
    out.RegistrationStatus = api::Registration_Status::PENDING;
    announce();
    return out;
  }
  account.Status = api::Account_Status::ENABLED;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = registered_.find(account.Name); it != registered_.end()) {
      it->second.account.Status = account.Status;
    }
    // Makes the account visible to who-am-I and to the account list, which read accounts_ and not
    // registered_.
    accounts_[account.Name] = account;
  }
  base::Result<std::string> cert = ca_->SignCSR(in->CSR);
  if (!cert.ok()) return BadRequest(cert.error());
  out.RegistrationStatus = api::Registration_Status::ACCEPTED;
  out.SignedCertificate = *cert;
  out.ServerCA = server_ca_->cert_pem();
  announce();
  return out;
}

base::Error Daemon::Stream(const Call& call, api::RpcRequest& req, const base::CancelToken& ctx) {
  // The position is decoded only to reject a bad payload; what is sent depends on the script of
  // the client ID alone.
  base::Result<api::EnvelopePosition> in = Decode<api::EnvelopePosition>(call);
  if (!in.ok()) return in.error();
  StreamScript script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied so that the items, with their delays, are sent without the lock. A client without a
    // script gets an empty stream with a normal end.
    if (auto it = retrieve_.find(call.param); it != retrieve_.end()) script = it->second;
  }
  std::vector<api::AnyReply> items;
  for (const api::EnvelopeFragmentAndPosition& item : script.items) items.emplace_back(item);
  SendItems(req, ctx, items, script.item_delay);
  if (script.no_end) {
    req.no_reply = true;
    return {};
  }
  // Ends the stream with an explicit count in place of the normal end: 3 items with eos_count 5
  // let a test see how a client takes the mismatch.
  if (script.eos_count) {
    return api::RpcError({.Type = Error_Type::EOS, .MsgCount = *script.eos_count});
  }
  return {};
}

base::Error Daemon::Purge(const Call& call, api::RpcRequest& req, const base::CancelToken& ctx) {
  base::Result<api::nrpc::Void> in = Decode<api::nrpc::Void>(call);
  if (!in.ok()) return in.error();
  uint32_t steps = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    steps = purge_steps_;
  }
  std::vector<api::AnyReply> items;
  // Counts from 1, so 3 steps send 1 of 3, 2 of 3 and 3 of 3; 0 steps send no progress and go
  // straight to the end.
  for (uint32_t i = 1; i <= steps; ++i) {
    control::TaskProgress p;
    p.Message = "purging";
    p.Progression = i;
    p.MaxProgression = steps;
    items.emplace_back(std::move(p));
  }
  SendItems(req, ctx, items, std::chrono::nanoseconds(0));
  return {};
}

void Daemon::SendItems(api::RpcRequest& req, const base::CancelToken& ctx,
                       const std::vector<api::AnyReply>& items, std::chrono::nanoseconds delay) {
  for (const api::AnyReply& item : items) {
    // WaitFor returns true when the wait was cancelled. A zero delay skips the wait, so
    // cancellation is checked separately below.
    if (delay > std::chrono::nanoseconds(0) && ctx.WaitFor(delay)) break;
    if (ctx.Cancelled()) break;
    // A failed send stops the loop and the error is dropped: the callers still choose how the
    // stream ends.
    if (req.SendStreamItem(item)) break;
  }
}

// ---- the daemon's own calls ----

base::Error Daemon::Process(std::string_view actor_id, const api::ActorProcessRequest& req,
                            const std::function<void(api::ActorProcessingState)>& on_state,
                            const ProcessOptions& options) {
  // A copy, so the heartbeat period changes for this call only while the other timings stay those
  // of the daemon.
  api::RpcTiming timing = options_.timing;
  timing.heartbeat_period = options.heartbeat_period;
  api::Client client(nc_, timing);
  client.SetEncoding(options.encoding);
  client.SetTimeout(options.timeout);
  api::ActorAgentClient stub = client.NewActorAgent(actor_id);
  return stub.Process(options.ctx, req, [&](const base::CancelToken&, api::ActorProcessingState s) {
    on_state(std::move(s));
  });
}

base::Error Daemon::PublishSurvey(bool online_status, std::string_view encoding) {
  api::SurveyRequest survey;
  survey.OnlineStatus = online_status;
  // The daemon's own sentinel subscription receives this message too; Classify drops it, so it
  // does not appear in the log.
  return Publish("vesk.default.sentinel.survey", survey, encoding);
}

}  // namespace fakebus
