/*
 * Turns one bus message into one RpcRequest and decides, on the delivery thread, whether it is
 * dropped, answered at once or run. Handler parses the subject, fills in the request's method,
 * encoding and parameters, then sets either an immediate CLIENT error or the closure that calls
 * the server. The after_reply hook has to be in place before the request goes to the pool or runs,
 * because it does the counting and timing of requests that run.
 */
#include "vesk/api/actor_agent_handler.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "vesk/api/rpc_metrics.h"
#include "vesk/api/rpc_serve.h"
#include "vesk/api/rpc_stubs.h"

namespace vesk::api {
namespace {

constexpr std::string_view kMethodProcess = "process";
constexpr std::string_view kOtherLabel = "other";

// Labels taken from a subject, clamped to the values the service knows.
std::string_view MethodLabel(std::string_view method) {
  return method == kMethodProcess ? kMethodProcess : kOtherLabel;
}
std::string_view EncodingLabel(std::string_view encoding) {
  // An empty token stays empty instead of turning into "other". A known token comes back as a view
  // of the argument, so Handler copies it into a string before a closure keeps it.
  if (encoding.empty() || encoding == kEncodingProtobuf || encoding == kEncodingJSON) {
    return encoding;
  }
  return kOtherLabel;
}

const ServiceMetrics& Metrics() { return BusMetrics(BusService::kActorAgent); }

void Count(std::string_view method, std::string_view encoding, std::string_view result) {
  base::IgnoreError(Metrics().server_requests.Inc({method, encoding, result}),
                    "metrics never fail a request; the labels are clamped");
}

void Observe(std::string_view method, const RpcRequest& req) {
  base::IgnoreError(
      Metrics().server_het.Observe({method}, Seconds(RpcRequest::Clock::now() - req.created_at())),
      "metrics never fail a request; the labels are clamped");
}

const base::Error& ErrRequestGone() {
  static const base::Error err = base::Error::New("nrpc: the request has ended");
  return err;
}

}  // namespace

// "*" stands for exactly one token, the actor's identifier, and ">" for one or more, so both
// "process" and "process.json" match.
std::string_view ActorAgentHandler::Subject() { return "vesk.default.actoragent.*.>"; }

void ActorAgentHandler::Handler(natsio::Message msg) const {
  const base::CancelToken run_ctx = workers ? workers->Context() : ctx;
  // Subject and reply are moved out of the message here; the payload stays in msg, where
  // DecodeMessage reads it below.
  std::shared_ptr<RpcRequest> req =
      RpcRequest::New(run_ctx, nc, std::move(msg.subject), std::move(msg.reply), timing);

  base::Result<ServiceSubject> parsed =
      ParseServiceSubject(kBusPkgSubject, 0, "actoragent", 1, req->subject());
  if (!parsed.ok()) {
    RpcLogf("ActorAgentHanlder: ActorAgent subject parsing failed: %v", parsed.error());
    return;
  }
  req->method = parsed->method;
  req->tail = parsed->tail;
  req->svc_params["actorID"] = parsed->svc_params[0];

  const std::string method_label(MethodLabel(req->method));
  std::string encoding_label;
  std::optional<nrpc::Error> immediate;
  if (req->method == kMethodProcess) {
    base::Result<SubjectTail> tail = SplitSubjectTail(0, req->tail);
    if (!tail.ok()) {
      RpcLogf("ProcessHanlder: Process subject parsing failed: %v", tail.error());
      return;
    }
    req->encoding = tail->encoding;
    encoding_label = std::string(EncodingLabel(req->encoding));
    ActorProcessRequest in;
    if (base::Error err = DecodeMessage(req->encoding, msg.bytes(), in)) {
      RpcLogf("ProcessHandler: Process request unmarshal failed: %v", err);
      immediate = nrpc::Error{.Type = nrpc::Error_Type::CLIENT,
                              .Message = "bad request received: " + err.Text()};
      Count("Process", encoding_label, kResultUnmarshalFail);
    } else {
      req->streamed = true;
      // The request owns this closure, so capturing the request strongly would make a cycle that
      // keeps it alive for good.
      std::weak_ptr<RpcRequest> weak = req;
      std::shared_ptr<ActorAgentServer> srv = server;
      // The decoded record moves into the closure because the run may come after Handler has
      // returned.
      req->handler = [weak, srv, in = std::move(in)](const base::CancelToken& c, AnyReply&) {
        ProcessSendFn send = [weak](const ActorProcessingState& state) {
          std::shared_ptr<RpcRequest> r = weak.lock();
          if (r == nullptr) return ErrRequestGone();
          return r->SendStreamItem(AnyReply(state));
        };
        return srv->Process(c, in, send);
      };
    }
  } else {
    RpcLogf("ActorAgentHandler: unknown name %q", req->method);
    immediate =
        nrpc::Error{.Type = nrpc::Error_Type::CLIENT, .Message = "unknown name: " + req->method};
    // The subject names no encoding for an unknown method; the reply goes in the default one.
    req->encoding = std::string(kEncodingProtobuf);
    // The encoding label is left empty here, although the reply itself goes out as protobuf.
    Count("ActorAgent", "", kResultNameFail);
  }

  req->after_reply = [method_label, encoding_label](RpcRequest& r, bool ok, bool published) {
    // A run whose final reply was not sent is counted twice: once as a send failure, then by the
    // handler's own result.
    if (!published) Count(method_label, encoding_label, kResultSendReplyFail);
    Count(method_label, encoding_label, ok ? kResultSuccess : kResultHandlerFail);
    Observe(method_label, r);
  };

  if (immediate) {
    if (base::Error err = req->FinishReply(AnyReply(), &*immediate)) {
      RpcLogf("ActorAgentHandler: ActorAgent handler failed to publish the response: %s", err);
      Count(method_label, encoding_label, kResultHandlerFail);
    }
    Observe(method_label, *req);
    return;
  }
  if (workers) {
    if (base::Error err = workers->Submit(req)) {
      RpcLogf("nrpc: Error queuing the request: %s", err);
    }
    return;
  }
  // Without a pool the server runs on the delivery thread, which is held until the request is
  // done.
  req->RunRequest();
}

}  // namespace vesk::api
