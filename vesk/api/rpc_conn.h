// BusConn: how the RPC layer reaches NATS.
//
// Every call, stream and subscription of the bus and control services goes through the six
// operations of a BusConn, plus NewReplyInbox(), which names the reply subject of each
// streamed call made through it. NatsConn is the plain one over a natsio::Connection; the
// client library's adapters (vesk/tools) derive from it and change only where replies arrive:
// their Request and NewReplyInbox. A BusConn owns no connection of its own beyond a shared
// reference: closing is the connection owner's business.
//
// Implementations must be safe for concurrent use; NatsConn is.

#ifndef VESK_API_RPC_CONN_H_
#define VESK_API_RPC_CONN_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/channel.h"
#include "base/error.h"
#include "natsio/connection.h"

namespace vesk::api {

class BusConn {
 public:
  virtual ~BusConn() = default;

  // Subscribes `subject`, offering each message to `queue` without ever blocking the delivery
  // (a full queue drops the message and reports a slow consumer).
  virtual base::Result<natsio::Subscription> ChanSubscribe(
      std::string_view subject, std::shared_ptr<base::Channel<natsio::Message>> queue) = 0;
  virtual base::Error Publish(std::string_view subject, std::span<const uint8_t> data) = 0;
  virtual base::Error PublishRequest(std::string_view subject, std::string_view reply,
                                     std::span<const uint8_t> data) = 0;
  // Publishes and waits at most `timeout` for one reply ("nats: timeout").
  virtual base::Result<natsio::Message> Request(std::string_view subject,
                                                std::span<const uint8_t> data,
                                                std::chrono::nanoseconds timeout) = 0;
  virtual base::Result<natsio::Subscription> Subscribe(std::string_view subject,
                                                       natsio::MessageHandler handler) = 0;
  virtual base::Result<natsio::Subscription> SubscribeSync(std::string_view subject) = 0;

  // The reply subject of a new streamed call: by default a fresh NATS inbox, "_INBOX." and a
  // 22-character unique identifier.
  virtual std::string NewReplyInbox();
};

// A plain NATS connection.
class NatsConn : public BusConn {
 public:
  explicit NatsConn(std::shared_ptr<natsio::Connection> conn) : conn_(std::move(conn)) {}

  base::Result<natsio::Subscription> ChanSubscribe(
      std::string_view subject, std::shared_ptr<base::Channel<natsio::Message>> queue) override;
  base::Error Publish(std::string_view subject, std::span<const uint8_t> data) override;
  base::Error PublishRequest(std::string_view subject, std::string_view reply,
                             std::span<const uint8_t> data) override;
  base::Result<natsio::Message> Request(std::string_view subject, std::span<const uint8_t> data,
                                        std::chrono::nanoseconds timeout) override;
  base::Result<natsio::Subscription> Subscribe(std::string_view subject,
                                               natsio::MessageHandler handler) override;
  base::Result<natsio::Subscription> SubscribeSync(std::string_view subject) override;

  const std::shared_ptr<natsio::Connection>& conn() const { return conn_; }

 private:
  std::shared_ptr<natsio::Connection> conn_;
};

}  // namespace vesk::api

#endif  // VESK_API_RPC_CONN_H_
