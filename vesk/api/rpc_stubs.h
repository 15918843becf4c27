// The client stubs of the ten bus services, and the facade Client that makes them over one
// BusConn.
//
// A stub is a small value: its connection, package subject ("vesk.default"), service subject,
// service parameter where the service has one, encoding and time-out (and the RPC timing its
// streams use). Each call builds its subject from those and its arguments (parameters must be
// single subject tokens), runs the call of rpc_call.h, and records it in the service's metrics:
//   - unary and publish-only calls: an error counts (method, encoding, "call_fail"); a
//     success observes the elapsed seconds, then counts "success";
//   - streamed calls: a stream that cannot be opened counts "error"; otherwise, whatever ended
//     the stream, the elapsed seconds are observed and "success" counted. "End of stream" is
//     no error. The callback gets each reply as its own value, on the caller's thread.
// Errors of the RPC layer come back unchanged; the stubs log nothing.
//
// Subjects (".<encoding>" appended to calls, not to subscriptions, unless "protobuf"):
//   Director        vesk.default.director.processingend.{actorID}           ProcessingEnd
//                   vesk.default.director.log.{actorID}                     Log
//   EnvelopeStorage vesk.default.envelopestorage.retrieve.{kind}.{clientID} Retrieve (stream)
//   ClientAPI       vesk.default.client.{accountID}.getactors               GetActors
//   WhoAmI          vesk.default.client.whoami.{identifier}                 WhoAmI
//   ProcessState    vesk.default.processstate.envelopestates.{emitter}.{envelope} (events)
//   ActorAgent      vesk.default.actoragent.{actorID}.process               Process (stream)
//   Broker          vesk.default.broker.{actorID}.output                    Output
//   CoreEvents      vesk.default.core.events.{actor,process,processnodeready,envelope} (events)
//   SvcRegistration vesk.default.registration.register, .update.{accountID} Register, Update
//   Sentinel        vesk.default.sentinel.actorready.{actorID}, .actorleaving.{actorID}
//                   (publish-only), .listactors (stream), .survey (events)
//
// Stubs keep no state between calls: any number of calls may run at once. The setters of the
// facade are meant for set-up, before the stubs are used.

#ifndef VESK_API_RPC_STUBS_H_
#define VESK_API_RPC_STUBS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/cancel.h"
#include "base/error.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_call.h"
#include "vesk/api/rpc_conn.h"
#include "vesk/api/rpc_events.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/api/rpc_metrics.h"
#include "vesk/api/rpc_schema.h"

namespace vesk::api {

inline constexpr std::string_view kBusPkgSubject = "vesk.default";

// The callback of a streamed call: the caller's token and one reply.
template <class Rep>
using StreamCallback = std::function<void(const base::CancelToken&, Rep)>;

// What every stub holds.
struct StubBase {
  std::shared_ptr<BusConn> nc;
  std::string PkgSubject = std::string(kBusPkgSubject);
  std::string Subject;
  std::string Encoding = std::string(kEncodingProtobuf);
  std::chrono::nanoseconds Timeout = kDefaultTimeout;
  RpcTiming Timing;
};

// What a facade gives every stub it makes (its current defaults), and how its setters reach the
// stubs it holds. Shared by the bus facade below and the control facade
// (vesk/api/control/client.h).
struct StubDefaults {
  std::shared_ptr<BusConn> nc;
  std::string pkg_subject;
  std::string encoding = std::string(kEncodingProtobuf);
  std::chrono::nanoseconds timeout = kDefaultTimeout;
  RpcTiming timing;

  // A stub of service subject `subject` with the current defaults.
  template <class Stub>
  Stub Make(std::string_view subject) const {
    Stub s;
    s.nc = nc;
    s.PkgSubject = pkg_subject;
    s.Subject = std::string(subject);
    s.Encoding = encoding;
    s.Timeout = timeout;
    s.Timing = timing;
    return s;
  }

  // Stores the value as the default and in every stub that is present; nothing is checked.
  template <class... Stubs>
  void SetEncoding(std::string_view value, std::optional<Stubs>&... stubs) {
    encoding = std::string(value);
    ((stubs ? void(stubs->Encoding = encoding) : void()), ...);
  }
  template <class... Stubs>
  void SetTimeout(std::chrono::nanoseconds value, std::optional<Stubs>&... stubs) {
    timeout = value;
    ((stubs ? void(stubs->Timeout = value) : void()), ...);
  }
};

namespace detail {

template <Message Req, Message Rep>
base::Error StubUnary(const StubBase& s, const ServiceMetrics& metrics, std::string_view method,
                      const base::Result<std::string>& subject, const Req& req, Rep& rep) {
  const auto start = std::chrono::steady_clock::now();
  base::Error err =
      subject.ok() ? UnaryCall(req, rep, *s.nc, *subject, s.Encoding, s.Timeout) : subject.error();
  if (err) {
    metrics.CountCall(method, s.Encoding, kResultCallFail);
  } else {
    metrics.ObserveCall(method, std::chrono::steady_clock::now() - start);
    metrics.CountCall(method, s.Encoding, kResultSuccess);
  }
  return err;
}

template <Message Rep, Message Req>
base::Result<Rep> StubUnaryReply(const StubBase& s, const ServiceMetrics& metrics,
                                 std::string_view method, const base::Result<std::string>& subject,
                                 const Req& req) {
  Rep rep;
  if (base::Error err = StubUnary(s, metrics, method, subject, req, rep)) return err;
  return rep;
}

template <Message Req, Message Rep>
base::Error StubStream(const StubBase& s, const ServiceMetrics& metrics, std::string_view method,
                       const base::CancelToken& ctx, const base::Result<std::string>& subject,
                       const Req& req, const StreamCallback<Rep>& callback) {
  const auto start = std::chrono::steady_clock::now();
  base::Result<ReplyStream> stream =
      subject.ok() ? OpenReplyStream(ctx, s.nc, *subject, req, s.Encoding, s.Timeout, s.Timing)
                   : base::Result<ReplyStream>(subject.error());
  if (!stream.ok()) {
    metrics.CountCall(method, s.Encoding, kResultError);
    return stream.error();
  }
  base::Error err;
  for (Rep reply;;) {
    err = stream->ReadNext(reply);
    if (err) break;
    callback(ctx, std::move(reply));
  }
  if (err.Is(ErrEndOfStream())) err = base::Error();
  metrics.ObserveCall(method, std::chrono::steady_clock::now() - start);
  metrics.CountCall(method, s.Encoding, kResultSuccess);
  return err;
}

}  // namespace detail

struct DirectorClient : StubBase {
  base::Error ProcessingEnd(std::string_view actor_id, const ActorProcessingState& req) const;
  base::Error Log(std::string_view actor_id, const ActorLogRequest& req) const;
};

struct EnvelopeStorageClient : StubBase {
  base::Error Retrieve(const base::CancelToken& ctx, std::string_view client_kind,
                       std::string_view client_id, const EnvelopePosition& req,
                       const StreamCallback<EnvelopeFragmentAndPosition>& callback) const;
};

struct ClientAPIClient : StubBase {
  std::string SvcParamaccountID;
  base::Result<ClientGetActorsReply> GetActors() const;
};

struct WhoAmIClient : StubBase {
  base::Result<Account> WhoAmI(std::string_view identifier) const;
};

struct ProcessStateClient : StubBase {
  base::Result<std::string> EnvelopeStatesSubject(std::string_view emitter_id,
                                                  std::string_view envelope_id) const;
  base::Result<EventSubscription<EmitterEnvelopeState>> EnvelopeStatesSubscribeSync(
      std::string_view emitter_id, std::string_view envelope_id) const;
  base::Result<natsio::Subscription> EnvelopeStatesSubscribe(
      std::string_view emitter_id, std::string_view envelope_id,
      std::function<void(EmitterEnvelopeState)> handler) const;
  base::Result<EventChannel<EmitterEnvelopeState>> EnvelopeStatesSubscribeChan(
      std::string_view emitter_id, std::string_view envelope_id) const;
};

struct ActorAgentClient : StubBase {
  std::string SvcParamactorID;
  base::Error Process(const base::CancelToken& ctx, const ActorProcessRequest& req,
                      const StreamCallback<ActorProcessingState>& callback) const;
};

struct BrokerClient : StubBase {
  std::string SvcParamactorID;
  base::Result<EnvelopeAck> Output(const OutputRequest& req) const;
};

// The four families of core events, each with its subject builder and three subscription forms.
struct CoreEventsClient : StubBase {
#define VESK_API_CORE_EVENT_FAMILY(Family, M)                                                 \
  base::Result<std::string> Family##Subject() const;                                          \
  base::Result<EventSubscription<M>> Family##SubscribeSync() const;                           \
  base::Result<natsio::Subscription> Family##Subscribe(std::function<void(M)> handler) const; \
  base::Result<EventChannel<M>> Family##SubscribeChan() const;
  VESK_API_CORE_EVENT_FAMILY(Actor, CoreEvent)
  VESK_API_CORE_EVENT_FAMILY(Process, CoreEvent)
  VESK_API_CORE_EVENT_FAMILY(ProcessNodeReady, ProcessNodeReadyEvent)
  VESK_API_CORE_EVENT_FAMILY(Envelope, EnvelopeEvent)
#undef VESK_API_CORE_EVENT_FAMILY
};

struct SvcRegistrationClient : StubBase {
  base::Result<Registration> Register(const RegistrationRequest& req) const;
  base::Result<Registration> Update(std::string_view account_id,
                                    const RegistrationRequest& req) const;
};

struct SentinelClient : StubBase {
  base::Error ActorReady(std::string_view actor_id) const;
  base::Error ActorLeaving(std::string_view actor_id) const;
  base::Error ListActors(const base::CancelToken& ctx,
                         const StreamCallback<ClientGetActorsReply>& callback) const;

  base::Result<std::string> SurveySubject() const;
  base::Result<EventSubscription<SurveyRequest>> SurveySubscribeSync() const;
  base::Result<natsio::Subscription> SurveySubscribe(
      std::function<void(SurveyRequest)> handler) const;
  base::Result<EventChannel<SurveyRequest>> SurveySubscribeChan() const;
};

// The facade: the stubs of one connection with a shared encoding and time-out. Director,
// EnvelopeStorage, WhoAmI, ProcessState, CoreEvents, SvcRegistration and Sentinel exist from
// the start; ClientAPI, ActorAgent and Broker need their parameter (Set...Params).
class Client {
 public:
  // NewClient: encoding "protobuf", time-out 5 s, package subject "vesk.default".
  explicit Client(std::shared_ptr<BusConn> nc, const RpcTiming& timing = {});

  // Set the default and every stub present.
  void SetEncoding(std::string_view encoding);
  void SetTimeout(std::chrono::nanoseconds timeout);

  // Make the parameterised stub from the current defaults and keep it (replacing any earlier).
  void SetClientAPIParams(std::string_view account_id);
  void SetActorAgentParams(std::string_view actor_id);
  void SetBrokerParams(std::string_view actor_id);

  // The same stubs, returned and not kept: later setters do not reach them.
  ClientAPIClient NewClientAPI(std::string_view account_id) const;
  ActorAgentClient NewActorAgent(std::string_view actor_id) const;
  BrokerClient NewBroker(std::string_view actor_id) const;

  const std::shared_ptr<BusConn>& conn() const { return defaults_.nc; }
  const std::string& default_encoding() const { return defaults_.encoding; }
  std::chrono::nanoseconds default_timeout() const { return defaults_.timeout; }

  std::optional<DirectorClient> Director;
  std::optional<EnvelopeStorageClient> EnvelopeStorage;
  std::optional<ClientAPIClient> ClientAPI;
  std::optional<WhoAmIClient> WhoAmI;
  std::optional<ProcessStateClient> ProcessState;
  std::optional<ActorAgentClient> ActorAgent;
  std::optional<BrokerClient> Broker;
  std::optional<CoreEventsClient> CoreEvents;
  std::optional<SvcRegistrationClient> SvcRegistration;
  std::optional<SentinelClient> Sentinel;

 private:
  auto Stubs() {
    return std::tie(Director, EnvelopeStorage, ClientAPI, WhoAmI, ProcessState, ActorAgent, Broker,
                    CoreEvents, SvcRegistration, Sentinel);
  }

  StubDefaults defaults_;
};

// The facade over `nc` (see Client).
inline Client NewClient(std::shared_ptr<BusConn> nc, const RpcTiming& timing = {}) {
  return Client(std::move(nc), timing);
}

}  // namespace vesk::api

#endif  // VESK_API_RPC_STUBS_H_
