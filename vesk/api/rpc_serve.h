// The serving side of the bus RPCs: request subjects taken apart, one incoming call run with its
// handler, streamed replies with their keep-alive bytes and heartbeat watch, and the final
// reply.
//
// Subjects. ParseServiceSubject splits a request subject at every "." into the package subject,
// its parameters, the service subject, its parameters, the method name and the tail:
//   "Invalid subject len. Expects number of parts >= %d, got %d"
//   "Invalid subject prefix. Expected '%s', got '%s'"
//   "Invalid subject. Service should be '%s', got '%s'"
// SplitSubjectTail takes n method parameters and an optional last encoding token from the tail
// ("protobuf" when absent; any other token is taken as it stands and checked only when the
// payload is decoded): "Invalid subject tail length. Expects %d or %d parts, got %d".
//
// A request (RpcRequest) is held by shared ownership: NATS callbacks, the worker pool and a
// handler's send function may each hold it, and a send after the final reply is a no-op, never
// a use of freed memory. RunRequest:
//   1. starts the keep-alive of a streamed request (once, whoever asks first: Submit, the
//      pool's scheduler or RunRequest);
//   2. runs the handler under the stream's token (streamed) or the request's token. An
//      exception is caught: "Caught panic: %s\n%s" (its text, then a stack trace) and an Error
//      SERVER with its text. An error carrying an Error record (RpcError) is kept as it is; any
//      other error becomes an Error CLIENT with its text; then "%s handler failed: %s";
//   3. unless no_reply is set, sends the final reply (FinishReply): the keep-alive thread is
//      stopped and joined first, so that no keep-alive byte ever follows it; a stream ends with
//      an Error EOS whose count is the number of items published ("%s failed to publish the
//      response: %s" when it cannot be sent);
//   4. calls the after-reply hook with (request, handler succeeded, reply published or none
//      due).
//
// Keep-alive (one thread per streamed request, owned by it): subscribes reply + ".heartbeat";
// a HeartBeat with lastbeat false resets the miss count; lastbeat true cancels the stream
// ("nrpc: client canceled the streamed reply. (%s)"); an undecodable one cancels it ("nrpc:
// error unmarshaling heartbeat: %s"). Every tick adds a miss; at the fifth the stream is
// cancelled ("nrpc: No heartbeat received in 5 seconds. Canceling."), below it the byte 0x00
// goes to the reply subject ("nrpc: error publishing response: %s" and cancel when it cannot).
// Cancelling only tells the handler to stop: its final reply is still sent when it returns.
//
// Log lines are the RPC layer's plain lines on standard error (RpcLog).
//
// Thread-safety: Parse/Split and PublishReply are pure or stateless. An RpcRequest is set up by
// one thread, then run by one; SendStreamItem must not be called from two threads at once
// (the handler's sends are sequential), but may come late from any thread.

#ifndef VESK_API_RPC_SERVE_H_
#define VESK_API_RPC_SERVE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "vesk/api/message.h"
#include "vesk/api/rpc_call.h"
#include "vesk/api/rpc_conn.h"
#include "vesk/api/rpc_encoding.h"
#include "vesk/api/rpc_schema.h"

namespace vesk::api {

// ---- subjects ----

// The tokens of `subject`, split at every "." (empty tokens kept; "" gives one empty token).
std::vector<std::string> SplitSubject(std::string_view subject);

struct ServiceSubject {
  std::vector<std::string> pkg_params;
  std::vector<std::string> svc_params;
  std::string method;
  std::vector<std::string> tail;
};

// Takes `subject` apart after the pattern: package subject (may be empty), `pkg_param_count`
// parameters, service subject, `svc_param_count` parameters, method name, tail.
base::Result<ServiceSubject> ParseServiceSubject(std::string_view pkg_subject, int pkg_param_count,
                                                 std::string_view svc_subject, int svc_param_count,
                                                 std::string_view subject);

struct SubjectTail {
  std::vector<std::string> method_params;
  std::string encoding;
};

// The `method_param_count` method parameters of `tail` and its encoding.
base::Result<SubjectTail> SplitSubjectTail(int method_param_count,
                                           const std::vector<std::string>& tail);

// ---- replies ----

// A reply message of any record type, encoded only when it is sent (in the request's
// encoding). Empty: no message.
class AnyReply {
 public:
  AnyReply() = default;
  template <Message M>
  explicit AnyReply(M m)
      : encode_(
            std::make_shared<std::function<base::Result<std::vector<uint8_t>>(std::string_view)>>(
                [m = std::move(m)](std::string_view encoding) {
                  return EncodeMessage(encoding, m);
                })) {}

  bool has_value() const { return encode_ != nullptr; }
  // The message in `encoding`; without a message an empty record (Void).
  base::Result<std::vector<uint8_t>> Encode(std::string_view encoding) const;

 private:
  std::shared_ptr<std::function<base::Result<std::vector<uint8_t>>(std::string_view)>> encode_;
};

// Sends the final reply `e` (when given) or `reply` on `subject` in `encoding`. Failures are
// logged "nrpc: rpc response marshal failed: %v" or "nrpc: response publish failed: %v" and
// returned.
base::Error PublishReply(const AnyReply& reply, const nrpc::Error* e, BusConn& nc,
                         std::string_view subject, std::string_view encoding);

// ---- requests ----

class RpcRequest : public std::enable_shared_from_this<RpcRequest> {
 public:
  using Clock = std::chrono::steady_clock;
  // Runs the call under `ctx`; fills `reply` for a unary reply. A streamed handler sends its
  // items with SendStreamItem and returns only its error.
  using Handler = std::function<base::Error(const base::CancelToken& ctx, AnyReply& reply)>;
  // (request, handler succeeded, final reply published or none due)
  using AfterReply = std::function<void(RpcRequest&, bool ok, bool published)>;

  // A request received now on `subject` with reply subject `reply`, to run under `ctx`.
  static std::shared_ptr<RpcRequest> New(const base::CancelToken& ctx, std::shared_ptr<BusConn> nc,
                                         std::string subject, std::string reply,
                                         const RpcTiming& timing = {});
  RpcRequest(const RpcRequest&) = delete;
  RpcRequest& operator=(const RpcRequest&) = delete;
  // Stops and joins the keep-alive if it still runs.
  ~RpcRequest();

  // Set up before the request is run or submitted.
  bool streamed = false;
  std::string method;
  std::vector<std::string> tail;
  std::string encoding = std::string(kEncodingProtobuf);
  bool no_reply = false;
  std::map<std::string, std::string, std::less<>> pkg_params;
  std::map<std::string, std::string, std::less<>> svc_params;
  Handler handler;
  AfterReply after_reply;

  const std::string& subject() const { return subject_; }
  const std::string& reply_subject() const { return reply_; }
  Clock::time_point created_at() const { return created_at_; }
  Clock::time_point started_at() const { return started_at_; }
  const base::CancelToken& context() const { return ctx_; }
  // The token the handler runs under: the stream's once the keep-alive started.
  base::CancelToken StreamContext() const;
  // Stream items published so far.
  uint32_t stream_count() const { return stream_count_.load(); }
  // The service parameter `name`, or empty.
  std::string SvcParam(std::string_view name) const;

  // Runs the handler and sends the final reply (see the header comment).
  void RunRequest();
  // Sends the final reply: `e` when given, else `reply` (a stream: its EOS). Only the first
  // final reply goes out; later calls fail with "nrpc: reply already sent".
  base::Error FinishReply(const AnyReply& reply, const nrpc::Error* e);
  // Publishes one stream item; a failure is logged "nrpc: error publishing response: %s" and
  // cancels the stream. After the final reply: nothing is sent, "nrpc: reply already sent".
  base::Error SendStreamItem(const AnyReply& item);
  // FinishReply with an Error SERVERTOOBUSY carrying `text`.
  base::Error RejectBusy(std::string_view text);
  // Starts the keep-alive of a streamed request, once; nothing for a unary one.
  void StartStreamKeepAlive();

 private:
  struct KeepAlive;
  RpcRequest(const base::CancelToken& ctx, std::shared_ptr<BusConn> nc, std::string subject,
             std::string reply, const RpcTiming& timing);
  void StopKeepAlive();

  const base::CancelToken ctx_;
  const std::shared_ptr<BusConn> nc_;
  const std::string subject_;
  const std::string reply_;
  const RpcTiming timing_;
  const Clock::time_point created_at_;
  Clock::time_point started_at_;

  mutable std::mutex stream_mu_;  // the keep-alive's start and stop, the stream token
  bool keepalive_started_ = false;
  base::CancelSource stream_source_;
  base::CancelToken stream_ctx_;
  std::unique_ptr<KeepAlive> keepalive_;

  std::atomic<uint32_t> stream_count_{0};
  std::atomic<bool> finished_{false};
};

// The text of a fault caught in a handler, and a stack trace of the current thread.
std::string CurrentStackTrace();

}  // namespace vesk::api

#endif  // VESK_API_RPC_SERVE_H_
