/*
 * Turns typed client calls into bus traffic: each method builds a subject from the stub's package
 * and service subjects, a fixed method token and the parameters, then hands it to a shared helper
 * for a unary call, a streamed call or an event subscription. Where a parameter stands in the
 * subject matters, because the serving side takes tokens apart by position: service parameters
 * come before the method token, method parameters after it. The facade at the end makes the stubs
 * from one set of defaults. Stubs bound to an account or actor are made only once that id is
 * given.
 */
#include "vesk/api/rpc_stubs.h"

namespace vesk::api {
namespace {

const ServiceMetrics& Metrics(BusService s) { return BusMetrics(s); }

}  // namespace

// A log name of "SentinelClient.SurveySubscribe" gives a line that starts
// "SentinelClient.SurveySubscribe: Error decoding, " and ends with the error's text.
void LogEventDecodeError(std::string_view log_name, const base::Error& err) {
  RpcLog(std::string(log_name) + ": Error decoding, " + err.Text());
}

// ---- Director ----

base::Error DirectorClient::ProcessingEnd(std::string_view actor_id,
                                          const ActorProcessingState& req) const {
  // The reply record has nothing for the caller, so it stays local and only the error is returned.
  nrpc::Void rep;
  // The actor id follows the method token, so the serving side finds it in the subject's tail and
  // not among the service parameters.
  return detail::StubUnary(*this, Metrics(BusService::kDirector), "ProcessingEnd",
                           BuildSubject({PkgSubject, Subject, "processingend", Param(actor_id)}),
                           req, rep);
}

base::Error DirectorClient::Log(std::string_view actor_id, const ActorLogRequest& req) const {
  nrpc::Void rep;
  return detail::StubUnary(*this, Metrics(BusService::kDirector), "Log",
                           BuildSubject({PkgSubject, Subject, "log", Param(actor_id)}), req, rep);
}

// ---- EnvelopeStorage ----

base::Error EnvelopeStorageClient::Retrieve(
    const base::CancelToken& ctx, std::string_view client_kind, std::string_view client_id,
    const EnvelopePosition& req,
    const StreamCallback<EnvelopeFragmentAndPosition>& callback) const {
  // Client kind must stay ahead of client id: both are plain tokens told apart only by position,
  // so swapping them would still build a subject but address something else. Items reach the
  // caller through the callback; the return value carries only the error.
  return detail::StubStream(
      *this, Metrics(BusService::kEnvelopeStorage), "Retrieve", ctx,
      BuildSubject({PkgSubject, Subject, "retrieve", Param(client_kind), Param(client_id)}), req,
      callback);
}

// ---- ClientAPI, WhoAmI ----

base::Result<ClientGetActorsReply> ClientAPIClient::GetActors() const {
  // The account id comes from the stub, not from an argument, and stands before the method token.
  // NewClientAPI fills it in.
  return detail::StubUnaryReply<ClientGetActorsReply>(
      *this, Metrics(BusService::kClientAPI), "GetActors",
      BuildSubject({PkgSubject, Subject, Param(SvcParamaccountID), "getactors"}), nrpc::Void{});
}

base::Result<Account> WhoAmIClient::WhoAmI(std::string_view identifier) const {
  // Shares the service subject "client" with the ClientAPI stub, but here the method token comes
  // first and the identifier after it.
  return detail::StubUnaryReply<Account>(
      *this, Metrics(BusService::kWhoAmI), "WhoAmI",
      BuildSubject({PkgSubject, Subject, "whoami", Param(identifier)}), nrpc::Void{});
}

// ---- ProcessState ----

base::Result<std::string> ProcessStateClient::EnvelopeStatesSubject(
    std::string_view emitter_id, std::string_view envelope_id) const {
  // The single place that fixes the token order for the three ways of subscribing below, so they
  // all listen on the same subject for the same pair of ids.
  return BuildSubject(
      {PkgSubject, Subject, "envelopestates", Param(emitter_id), Param(envelope_id)});
}

base::Result<EventSubscription<EmitterEnvelopeState>>
ProcessStateClient::EnvelopeStatesSubscribeSync(std::string_view emitter_id,
                                                std::string_view envelope_id) const {
  return SubscribeEventSync<EmitterEnvelopeState>(*nc,
                                                  EnvelopeStatesSubject(emitter_id, envelope_id));
}

base::Result<natsio::Subscription> ProcessStateClient::EnvelopeStatesSubscribe(
    std::string_view emitter_id, std::string_view envelope_id,
    std::function<void(EmitterEnvelopeState)> handler) const {
  return SubscribeEvent<EmitterEnvelopeState>(*nc, EnvelopeStatesSubject(emitter_id, envelope_id),
                                              "ProcessStateClient.EnvelopeStatesSubscribe",
                                              std::move(handler));
}

base::Result<EventChannel<EmitterEnvelopeState>> ProcessStateClient::EnvelopeStatesSubscribeChan(
    std::string_view emitter_id, std::string_view envelope_id) const {
  // The name passed is that of the callback form, so a line logged under it does not tell the two
  // forms apart. The capacity is read from the stub's timing at the time of the call.
  return SubscribeEventChan<EmitterEnvelopeState>(
      *nc, EnvelopeStatesSubject(emitter_id, envelope_id),
      "ProcessStateClient.EnvelopeStatesSubscribe", Timing.inbox_capacity);
}

// ---- ActorAgent, Broker ----

base::Error ActorAgentClient::Process(const base::CancelToken& ctx, const ActorProcessRequest& req,
                                      const StreamCallback<ActorProcessingState>& callback) const {
  // For package subject "vesk.default" and actor A this addresses
  // "vesk.default.actoragent.A.process". The actor is a service parameter held by the stub, so one
  // stub talks to one actor.
  return detail::StubStream(*this, Metrics(BusService::kActorAgent), "Process", ctx,
                            BuildSubject({PkgSubject, Subject, Param(SvcParamactorID), "process"}),
                            req, callback);
}

base::Result<EnvelopeAck> BrokerClient::Output(const OutputRequest& req) const {
  return detail::StubUnaryReply<EnvelopeAck>(
      *this, Metrics(BusService::kBroker), "Output",
      BuildSubject({PkgSubject, Subject, Param(SvcParamactorID), "output"}), req);
}

// ---- CoreEvents ----

#define VESK_API_CORE_EVENT_FAMILY(Family, M, method)                                             \
  base::Result<std::string> CoreEventsClient::Family##Subject() const {                           \
    return BuildSubject({PkgSubject, Subject, method});                                           \
  }                                                                                               \
  base::Result<EventSubscription<M>> CoreEventsClient::Family##SubscribeSync() const {            \
    return SubscribeEventSync<M>(*nc, Family##Subject());                                         \
  }                                                                                               \
  base::Result<natsio::Subscription> CoreEventsClient::Family##Subscribe(                         \
      std::function<void(M)> handler) const {                                                     \
    return SubscribeEvent<M>(*nc, Family##Subject(), "CoreEventsClient." #Family "Subscribe",     \
                             std::move(handler));                                                 \
  }                                                                                               \
  base::Result<EventChannel<M>> CoreEventsClient::Family##SubscribeChan() const {                 \
    return SubscribeEventChan<M>(*nc, Family##Subject(), "CoreEventsClient." #Family "Subscribe", \
                                 Timing.inbox_capacity);                                          \
  }
// Each line defines four CoreEventsClient methods, here ActorSubject, ActorSubscribeSync,
// ActorSubscribe and ActorSubscribeChan, which the class must declare. The family name is also
// pasted into the name handed to the subscribe helpers, "CoreEventsClient.ActorSubscribe", while
// the subject token is given separately because it is lower case.
VESK_API_CORE_EVENT_FAMILY(Actor, CoreEvent, "actor")
VESK_API_CORE_EVENT_FAMILY(Process, CoreEvent, "process")
VESK_API_CORE_EVENT_FAMILY(ProcessNodeReady, ProcessNodeReadyEvent, "processnodeready")
VESK_API_CORE_EVENT_FAMILY(Envelope, EnvelopeEvent, "envelope")
#undef VESK_API_CORE_EVENT_FAMILY

// ---- SvcRegistration ----

base::Result<Registration> SvcRegistrationClient::Register(const RegistrationRequest& req) const {
  return detail::StubUnaryReply<Registration>(*this, Metrics(BusService::kSvcRegistration),
                                              "Register",
                                              BuildSubject({PkgSubject, Subject, "register"}), req);
}

base::Result<Registration> SvcRegistrationClient::Update(std::string_view account_id,
                                                         const RegistrationRequest& req) const {
  // Takes the same request record as Register; the account to change is named only by the subject.
  return detail::StubUnaryReply<Registration>(
      *this, Metrics(BusService::kSvcRegistration), "Update",
      BuildSubject({PkgSubject, Subject, "update", Param(account_id)}), req);
}

// ---- Sentinel ----

base::Error SentinelClient::ActorReady(std::string_view actor_id) const {
  // NoReply, unlike the Void used for the Director calls, marks a call that gets no answer, so
  // success here does not show that the message was handled.
  nrpc::NoReply rep;
  return detail::StubUnary(*this, Metrics(BusService::kSentinel), "ActorReady",
                           BuildSubject({PkgSubject, Subject, "actorready", Param(actor_id)}),
                           nrpc::Void{}, rep);
}

base::Error SentinelClient::ActorLeaving(std::string_view actor_id) const {
  nrpc::NoReply rep;
  return detail::StubUnary(*this, Metrics(BusService::kSentinel), "ActorLeaving",
                           BuildSubject({PkgSubject, Subject, "actorleaving", Param(actor_id)}),
                           nrpc::Void{}, rep);
}

base::Error SentinelClient::ListActors(const base::CancelToken& ctx,
                                       const StreamCallback<ClientGetActorsReply>& callback) const {
  // The request is empty, and each streamed item is a whole ClientGetActorsReply, the record
  // GetActors returns once. A caller that wants the full list has to gather the items in its
  // callback.
  return detail::StubStream(*this, Metrics(BusService::kSentinel), "ListActors", ctx,
                            BuildSubject({PkgSubject, Subject, "listactors"}), nrpc::Void{},
                            callback);
}

// Carries no parameters, so all subscribers under one package subject share it.
base::Result<std::string> SentinelClient::SurveySubject() const {
  return BuildSubject({PkgSubject, Subject, "survey"});
}

base::Result<EventSubscription<SurveyRequest>> SentinelClient::SurveySubscribeSync() const {
  return SubscribeEventSync<SurveyRequest>(*nc, SurveySubject());
}

base::Result<natsio::Subscription> SentinelClient::SurveySubscribe(
    std::function<void(SurveyRequest)> handler) const {
  return SubscribeEvent<SurveyRequest>(*nc, SurveySubject(), "SentinelClient.SurveySubscribe",
                                       std::move(handler));
}

base::Result<EventChannel<SurveyRequest>> SentinelClient::SurveySubscribeChan() const {
  return SubscribeEventChan<SurveyRequest>(*nc, SurveySubject(), "SentinelClient.SurveySubscribe",
                                           Timing.inbox_capacity);
}

// ---- the facade ----

Client::Client(std::shared_ptr<BusConn> nc, const RpcTiming& timing)
    : defaults_{.nc = std::move(nc), .pkg_subject = std::string(kBusPkgSubject), .timing = timing} {
  // The connection has been moved into defaults_, so the constructor's own pointer is empty by now
  // and stubs must be made through defaults_. ClientAPI, ActorAgent and Broker are not made here
  // because they need an id; call their Set...Params method before using them.
  Director = defaults_.Make<DirectorClient>("director");
  EnvelopeStorage = defaults_.Make<EnvelopeStorageClient>("envelopestorage");
  WhoAmI = defaults_.Make<WhoAmIClient>("client");
  ProcessState = defaults_.Make<ProcessStateClient>("processstate");
  CoreEvents = defaults_.Make<CoreEventsClient>("core.events");
  SvcRegistration = defaults_.Make<SvcRegistrationClient>("registration");
  Sentinel = defaults_.Make<SentinelClient>("sentinel");
}

void Client::SetEncoding(std::string_view encoding) {
  // Stubs() is unpacked into references, so the client's own stubs are changed in place. Stubs
  // handed out earlier by NewClientAPI, NewActorAgent or NewBroker belong to their callers and
  // keep their old encoding.
  std::apply([&](auto&... stubs) { defaults_.SetEncoding(encoding, stubs...); }, Stubs());
}

void Client::SetTimeout(std::chrono::nanoseconds timeout) {
  std::apply([&](auto&... stubs) { defaults_.SetTimeout(timeout, stubs...); }, Stubs());
}

// Returns an independent stub and leaves the ClientAPI member alone, so stubs for several accounts
// can be used side by side. The id is copied into the stub, so the caller's text need not outlive
// the call.
ClientAPIClient Client::NewClientAPI(std::string_view account_id) const {
  ClientAPIClient s = defaults_.Make<ClientAPIClient>("client");
  s.SvcParamaccountID = std::string(account_id);
  return s;
}

ActorAgentClient Client::NewActorAgent(std::string_view actor_id) const {
  ActorAgentClient s = defaults_.Make<ActorAgentClient>("actoragent");
  s.SvcParamactorID = std::string(actor_id);
  return s;
}

BrokerClient Client::NewBroker(std::string_view actor_id) const {
  BrokerClient s = defaults_.Make<BrokerClient>("broker");
  s.SvcParamactorID = std::string(actor_id);
  return s;
}

// Replaces the whole stub with one made afresh from the defaults, so anything set directly on the
// old ClientAPI is lost. Nothing is locked here, so do this before other threads use the member.
void Client::SetClientAPIParams(std::string_view account_id) {
  ClientAPI = NewClientAPI(account_id);
}

void Client::SetActorAgentParams(std::string_view actor_id) {
  ActorAgent = NewActorAgent(actor_id);
}

// Broker and ActorAgent each keep their own actor id; setting one does not move the other to the
// same actor.
void Client::SetBrokerParams(std::string_view actor_id) { Broker = NewBroker(actor_id); }

}  // namespace vesk::api
