// Event subscriptions: messages the daemon publishes on fixed subjects (the envelope states of
// an emitter, the core events, the sentinel's survey) and any client may listen to.
//
// They are always in "protobuf" and their subjects never carry an encoding token, whatever the
// stub's encoding; payloads are decoded as plain records (a leading 0x00 is just a record that
// does not decode, never an error reply). Three forms per family:
//   - SubscribeEventSync + EventSubscription::Next: pull one message within a time-out; a wait
//     failure is natsio's error ("nats: timeout") with an empty message, a decoding failure
//     the error with the message decoded as far as it went;
//   - SubscribeEvent: a handler per message, on the subscription's delivery thread, one at a
//     time; a message that does not decode is dropped with the log line
//     "<Stub>.<Family>Subscribe: Error decoding, <error>";
//   - SubscribeEventChan: a bounded queue of raw messages, decoded by EventChannel::Receive on
//     the reader's thread (undecodable ones logged as above and skipped); a full queue drops
//     the message and reports a slow consumer, it never blocks the delivery thread. A failed
//     subscription is an error, never a queue that stays empty.
//
// Thread-safety: a subscription record is used by one thread at a time.

#ifndef VESK_API_RPC_EVENTS_H_
#define VESK_API_RPC_EVENTS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "base/channel.h"
#include "base/error.h"
#include "natsio/connection.h"
#include "natsio/status.h"
#include "vesk/api/message.h"
#include "vesk/api/rpc_call.h"
#include "vesk/api/rpc_conn.h"
#include "vesk/api/rpc_encoding.h"

namespace vesk::api {

// Logs the decoding failure of an event: "<log_name>: Error decoding, <error>".
void LogEventDecodeError(std::string_view log_name, const base::Error& err);

// A pull subscription: the NATS subscription, and Next.
template <Message M>
class EventSubscription {
 public:
  explicit EventSubscription(natsio::Subscription sub) : sub_(std::move(sub)) {}

  // Waits at most `timeout` for the next message and decodes it into `msg` (reset first).
  base::Error Next(std::chrono::nanoseconds timeout, M& msg) {
    msg.Reset();
    base::Result<natsio::Message> m = sub_.NextMsg(timeout);
    if (!m.ok()) return m.error();
    return DecodeMessage(kEncodingProtobuf, m->bytes(), msg);
  }

  natsio::Subscription& subscription() { return sub_; }
  base::Error Unsubscribe() { return sub_.Unsubscribe(); }

 private:
  natsio::Subscription sub_;
};

// A queue subscription: raw messages queued by the delivery thread, decoded by the reader.
template <Message M>
class EventChannel {
 public:
  EventChannel(std::shared_ptr<base::Channel<natsio::Message>> queue, natsio::Subscription sub,
               std::string log_name)
      : queue_(std::move(queue)), sub_(std::move(sub)), log_name_(std::move(log_name)) {}

  // The next message that decodes, waiting at most `timeout` (or until `stop`): "nats: timeout"
  // when none came.
  base::Result<M> Receive(std::chrono::nanoseconds timeout, std::stop_token stop = {}) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      std::optional<natsio::Message> raw;
      const auto left = deadline - std::chrono::steady_clock::now();
      switch (queue_->ReceiveFor(raw, left, stop)) {
        case base::ChannelStatus::kOk:
          break;
        case base::ChannelStatus::kStopped:
          return base::ErrCanceled();
        case base::ChannelStatus::kClosed:
          return natsio::ErrInvalidSubscription();
        default:
          return natsio::ErrTimeout();
      }
      M msg;
      if (base::Error err = DecodeMessage(kEncodingProtobuf, raw->bytes(), msg)) {
        LogEventDecodeError(log_name_, err);
        continue;
      }
      return msg;
    }
  }

  natsio::Subscription& subscription() { return sub_; }

 private:
  std::shared_ptr<base::Channel<natsio::Message>> queue_;
  natsio::Subscription sub_;
  std::string log_name_;
};

template <Message M>
base::Result<EventSubscription<M>> SubscribeEventSync(BusConn& nc,
                                                      const base::Result<std::string>& subject) {
  if (!subject.ok()) return subject.error();
  base::Result<natsio::Subscription> sub = nc.SubscribeSync(*subject);
  if (!sub.ok()) return sub.error();
  return EventSubscription<M>(std::move(*sub));
}

template <Message M>
base::Result<natsio::Subscription> SubscribeEvent(BusConn& nc,
                                                  const base::Result<std::string>& subject,
                                                  std::string_view log_name,
                                                  std::function<void(M)> handler) {
  if (!subject.ok()) return subject.error();
  return nc.Subscribe(*subject, [handler = std::move(handler),
                                 log_name = std::string(log_name)](natsio::Message raw) {
    M msg;
    if (base::Error err = DecodeMessage(kEncodingProtobuf, raw.bytes(), msg)) {
      LogEventDecodeError(log_name, err);
      return;
    }
    handler(std::move(msg));
  });
}

template <Message M>
base::Result<EventChannel<M>> SubscribeEventChan(BusConn& nc,
                                                 const base::Result<std::string>& subject,
                                                 std::string_view log_name, size_t capacity) {
  if (!subject.ok()) return subject.error();
  auto queue = std::make_shared<base::Channel<natsio::Message>>(capacity);
  base::Result<natsio::Subscription> sub = nc.ChanSubscribe(*subject, queue);
  if (!sub.ok()) return sub.error();
  return EventChannel<M>(std::move(queue), std::move(*sub), std::string(log_name));
}

}  // namespace vesk::api

#endif  // VESK_API_RPC_EVENTS_H_
