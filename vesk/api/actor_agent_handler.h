// The serving side of the actor-agent service: the daemon asks an actor to process its inputs
// on vesk.default.actoragent.{actorID}.process[.json], and the actor answers with a stream of
// ActorProcessingState records, then the end of stream (or its error).
//
// ActorAgentHandler::Handler is the callback of an actor's subscription. It parses the subject
// and decodes the request on the delivery thread, then hands the request to the worker pool
// (or, without one, runs it there and then); ActorAgentServer::Process runs on a worker under
// the stream's token, which is cancelled when the caller cancels or falls silent. What happens
// to each message:
//
//   subject does not parse     "ActorAgentHanlder: ActorAgent subject parsing failed: %v"; dropped
//   process tail too long      "ProcessHanlder: Process subject parsing failed: %v"; dropped
//   method other than process  "ActorAgentHandler: unknown name %q"; CLIENT "unknown name: <m>"
//                              (sent in "protobuf": the subject names no encoding);
//                              counted ("ActorAgent", "", "name_fail")
//   payload does not decode    "ProcessHandler: Process request unmarshal failed: %v"; CLIENT
//                              "bad request received: <error>"; ("Process", enc, "unmarshal_fail")
//   that reply not sent        "ActorAgentHandler: ActorAgent handler failed to publish the
//                              response: %s"; (method, enc, "handler_fail") -- the case of an
//                              encoding token other than protobuf and json, never answered
//   refused by the pool        SERVERTOOBUSY reply only; not counted
//   run                        (method, enc, "sendreply_fail") when the final reply was not sent,
//                              then "success" or "handler_fail"
// Every answered or run request is observed in the handler-time summary under its method.
// (The spellings "Hanlder" are the lines' own.)
//
// Metric labels that come from the subject are clamped: the method to "process" or "other",
// the encoding to "protobuf", "json" or "other", so that a peer cannot grow the registry.
//
// The send function given to Process publishes one state per call (calls must not overlap);
// once Process has returned, or the request is gone, it sends nothing and says so.
//
// Thread-safety: Handler may run on several delivery threads at once; the handler keeps no
// state of its own. The pool and the server belong to the caller and must outlive the
// subscription.

#ifndef VESK_API_ACTOR_AGENT_HANDLER_H_
#define VESK_API_ACTOR_AGENT_HANDLER_H_

#include <functional>
#include <memory>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "natsio/connection.h"
#include "vesk/api/rpc_call.h"
#include "vesk/api/rpc_conn.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/api/rpc_pool.h"

namespace vesk::api {

// Publishes one processing state as a stream reply.
using ProcessSendFn = std::function<base::Error(const ActorProcessingState&)>;

class ActorAgentServer {
 public:
  virtual ~ActorAgentServer() = default;
  // Processes `req`; `ctx` is cancelled when the stream is. The returned error becomes the
  // final reply (an RpcError record as it is, any other error as CLIENT).
  virtual base::Error Process(const base::CancelToken& ctx, const ActorProcessRequest& req,
                              const ProcessSendFn& send) = 0;
};

struct ActorAgentHandler {
  // The token requests run under when there is no pool.
  base::CancelToken ctx;
  // When set, requests run on its workers under its token.
  std::shared_ptr<RpcWorkerPool> workers;
  // Replies, keep-alive bytes and the heartbeat watch go through it.
  std::shared_ptr<BusConn> nc;
  std::shared_ptr<ActorAgentServer> server;
  // The keep-alive tick and the missed heartbeats that cancel (documented defaults).
  RpcTiming timing;

  // "vesk.default.actoragent.*.>": every actor's requests.
  static std::string_view Subject();

  // The subscription callback.
  void Handler(natsio::Message msg) const;
};

}  // namespace vesk::api

#endif  // VESK_API_ACTOR_AGENT_HANDLER_H_
