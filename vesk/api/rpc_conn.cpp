/*
 * Hands every bus operation on to the shared connection unchanged; no retry, logging or state is
 * added here, so results and errors reach the RPC layer just as the connection gave them.
 */
#include "vesk/api/rpc_conn.h"

#include "natsio/nuid.h"

namespace vesk::api {

// Uses no member, so an implementation that does not override it still gets working streams;
// ReplyStream::Open also derives the heartbeat subject from this name.
std::string BusConn::NewReplyInbox() { return natsio::NewInbox(); }

base::Result<natsio::Subscription> NatsConn::ChanSubscribe(
    std::string_view subject, std::shared_ptr<base::Channel<natsio::Message>> queue) {
  // ReplyStream keeps its own reference to the queue for reading; this one is passed on by move.
  return conn_->ChanSubscribe(subject, std::move(queue));
}

base::Error NatsConn::Publish(std::string_view subject, std::span<const uint8_t> data) {
  return conn_->Publish(subject, data);
}

base::Error NatsConn::PublishRequest(std::string_view subject, std::string_view reply,
                                     std::span<const uint8_t> data) {
  return conn_->PublishRequest(subject, reply, data);
}

base::Result<natsio::Message> NatsConn::Request(std::string_view subject,
                                                std::span<const uint8_t> data,
                                                std::chrono::nanoseconds timeout) {
  return conn_->Request(subject, data, timeout);
}

base::Result<natsio::Subscription> NatsConn::Subscribe(std::string_view subject,
                                                       natsio::MessageHandler handler) {
  return conn_->Subscribe(subject, std::move(handler));
}

base::Result<natsio::Subscription> NatsConn::SubscribeSync(std::string_view subject) {
  return conn_->SubscribeSync(subject);
}

}  // namespace vesk::api
