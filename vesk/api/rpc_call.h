// The calling side of the bus RPCs: unary and publish-only calls, and streamed replies.
//
// UnaryCall encodes the request, appends the encoding token to the subject (unless
// "protobuf"), and either publishes it (reply type NoReply: nothing is awaited) or requests
// with the time-out and decodes the reply. An error reply comes back as its error value
// (AsRpcError() finds the record) without a log line; every other failure is logged as a plain
// line on standard error ("nrpc: inner request marshal failed: %v", "nrpc: nats publish
// failed: %v", "nrpc: nats request failed: %v", "nrpc: response unmarshal failed: %v") and
// returned unchanged: a time-out is natsio's "nats: timeout".
//
// A streamed call (OpenReplyStream) subscribes its reply inbox (BusConn::NewReplyInbox())
// before it publishes the request, then owns one heartbeat thread that publishes a HeartBeat
// (lastbeat false) on the inbox + ".heartbeat" every heartbeat period, the first one period
// after the start, whatever the reader does. The reader calls ReadNext until it returns an
// error:
//   - a decoded reply: no error (the received count grows by one);
//   - the keep-alive byte restarts the inactivity time-out and is dropped; no message for the
//     time-out: "nats: timeout";
//   - the caller's token cancelled (or its deadline passed): a HeartBeat with lastbeat true is
//     published first, then "Call canceled" ("Error sending heartbeat: %s" when it could not
//     be sent); a failed periodic heartbeat ends the stream the same way;
//   - an Error record: when its MsgCount differs from the received count the line
//     "nrpc: received invalid number of messages. Expected %d, got %d" is logged; then EOS
//     gives ErrEndOfStream() ("End of stream") when the counts match and ErrStreamCount()
//     when they differ, any other type its own error;
//   - a reply that does not decode: "nrpc: response unmarshal failed: %v" logged, the error;
//   - after the end: "nats: invalid subscription".
// The first error ends the stream: the heartbeat thread is joined and the inbox unsubscribed
// before ReadNext returns it. A message the reader has not taken yet never stops the
// heartbeats, and what arrived while the reader was busy still counts as activity when it comes
// back, so a slow reader does not lose its stream. Destroying a ReplyStream ends it the
// same way (without publishing a last heartbeat).
//
// Threads: one heartbeat thread per open ReplyStream, owned and joined by it. ReadNext runs on
// the caller's thread; a ReplyStream is used by one thread at a time.

#ifndef VESK_API_RPC_CALL_H_
#define VESK_API_RPC_CALL_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/format.h"
#include "natsio/connection.h"
#include "vesk/api/message.h"
#include "vesk/api/rpc_conn.h"
#include "vesk/api/rpc_encoding.h"
#include "vesk/api/rpc_schema.h"

namespace vesk::api {

// The timing constants of the RPC layer, with the documented defaults. Tests shorten them; the
// stubs take theirs from the facade that made them.
struct RpcTiming {
  // The caller's heartbeat period on a stream, and the serving side's tick (keep-alive byte,
  // missed-heartbeat count).
  std::chrono::nanoseconds heartbeat_period = std::chrono::seconds(1);
  // Ticks without a caller heartbeat after which the serving side cancels a stream.
  int server_missed_heartbeats = 5;
  // The queues of a stream's reply inbox and of the serving side's heartbeat subscription.
  size_t inbox_capacity = 256;
  // The queue of a request made with a chosen reply subject.
  size_t request_inbox_capacity = 8;
};

// The reply time-out of unary calls and the inactivity time-out of streams, unless a stub is
// told otherwise.
inline constexpr std::chrono::nanoseconds kDefaultTimeout = std::chrono::seconds(5);

// Writes one plain log line of the RPC layer to standard error.
void RpcLog(std::string_view text);

template <class... Args>
void RpcLogf(std::string_view format, const Args&... args) {
  RpcLog(base::Format(format, args...));
}

namespace detail {
// The unary call after encoding: publish-only, or request and the raw reply.
base::Result<natsio::Message> SendUnary(BusConn& nc, const std::string& subject,
                                        std::span<const uint8_t> payload, bool publish_only,
                                        std::chrono::nanoseconds timeout);
}  // namespace detail

// One unary (or, for reply type NoReply, publish-only) call. `rep` is decoded in place.
template <Message Req, Message Rep>
base::Error UnaryCall(const Req& req, Rep& rep, BusConn& nc, std::string_view subject,
                      std::string_view encoding, std::chrono::nanoseconds timeout) {
  base::Result<std::vector<uint8_t>> payload = EncodeMessage(encoding, req);
  if (!payload.ok()) {
    RpcLogf("nrpc: inner request marshal failed: %v", payload.error());
    return payload.error();
  }
  constexpr bool kPublishOnly = std::is_same_v<Rep, nrpc::NoReply>;
  base::Result<natsio::Message> reply = detail::SendUnary(
      nc, WithEncoding(std::string(subject), encoding), *payload, kPublishOnly, timeout);
  if (!reply.ok()) return reply.error();
  if constexpr (kPublishOnly) {
    return {};
  } else {
    base::Error err = DecodeReply(encoding, reply->bytes(), rep);
    if (err && AsRpcError(err) == nullptr) RpcLogf("nrpc: response unmarshal failed: %v", err);
    return err;
  }
}

class ReplyStream {
 public:
  ReplyStream(ReplyStream&&) noexcept;
  ReplyStream& operator=(ReplyStream&&) noexcept;
  ReplyStream(const ReplyStream&) = delete;
  ReplyStream& operator=(const ReplyStream&) = delete;
  // Ends the stream if it is still open: joins the heartbeat thread, unsubscribes the inbox.
  ~ReplyStream();

  // The next reply, decoded into `reply` (reset first); see the header comment for the rest.
  template <Message R>
  base::Error ReadNext(R& reply) {
    base::Result<natsio::Message> next = NextPayload();
    if (!next.ok()) return next.error();
    return Account(DecodeReply(encoding(), next->bytes(), reply));
  }

  // The reply subject of this stream.
  const std::string& inbox() const;
  // Whether the stream has ended (ReadNext returned its first error).
  bool ended() const;

  // OpenReplyStream with the request already encoded and `subject` already complete (its
  // encoding token appended).
  static base::Result<ReplyStream> Open(const base::CancelToken& ctx, std::shared_ptr<BusConn> nc,
                                        std::string subject, std::vector<uint8_t> payload,
                                        std::string_view encoding, std::chrono::nanoseconds timeout,
                                        const RpcTiming& timing);

  struct State;

 private:
  explicit ReplyStream(std::unique_ptr<State> state);

  const std::string& encoding() const;
  base::Result<natsio::Message> NextPayload();
  base::Error Account(base::Error decoded);
  void End();

  std::unique_ptr<State> state_;
};

// Opens a streamed call: subscribes the reply inbox, publishes the request, starts the
// heartbeats. Fails with the encoding error (logged as for UnaryCall), the subscription's or
// the publication's error.
template <Message Req>
base::Result<ReplyStream> OpenReplyStream(const base::CancelToken& ctx, std::shared_ptr<BusConn> nc,
                                          std::string_view subject, const Req& req,
                                          std::string_view encoding,
                                          std::chrono::nanoseconds timeout,
                                          const RpcTiming& timing = {}) {
  base::Result<std::vector<uint8_t>> payload = EncodeMessage(encoding, req);
  if (!payload.ok()) {
    RpcLogf("nrpc: inner request marshal failed: %v", payload.error());
    return payload.error();
  }
  return ReplyStream::Open(ctx, std::move(nc), WithEncoding(std::string(subject), encoding),
                           std::move(*payload), encoding, timeout, timing);
}

}  // namespace vesk::api

#endif  // VESK_API_RPC_CALL_H_
