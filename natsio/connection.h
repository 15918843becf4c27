// Connection and Subscription: RAII over the NATS C client (libnats).
//
// A Connection is one client connection to a NATS server, opened by Connect() with every
// option of libnats set explicitly (see Options): no automatic reconnection, no "no
// responders" status replies (a request nobody answers times out with "nats: timeout"), no
// periodic ping unless asked for, one delivery thread per asynchronous subscription. It is
// shared (std::shared_ptr) by whoever uses it; the last owner closes it.
//
// A Subscription is owned by one holder and unsubscribes when it goes. Its message handler
// runs on the subscription's own delivery thread (one message at a time) and receives each
// message as an owned copy. Whatever the handler captures is freed only after the handler's
// last run, once the subscription has ended (libnats' on-complete notification): a handler
// may therefore still run for a moment after Unsubscribe() or the destructor return, and must
// share (not borrow) what it touches. WaitDone() waits for that end.
//
// Handlers and the connection's notifications (disconnected, closed, asynchronous errors) run
// on libnats' threads: they must only hand work over, never block for long, never take a lock
// that is held across a network call, and never destroy the connection.
//
// Errors are base::Error values carrying the libnats status (natsio/status.h). Time-outs are
// rounded up to whole milliseconds, at least 1.
//
// Thread-safety: a Connection may be used from any number of threads at once; a Subscription
// from one thread at a time (its handler runs elsewhere).

#ifndef VESK_NATSIO_CONNECTION_H_
#define VESK_NATSIO_CONNECTION_H_

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "base/event.h"
#include "natsio/status.h"

namespace natsio {

// One message, copied out of libnats.
struct Message {
  std::string subject;
  std::string reply;  // empty when the sender expects no reply
  std::vector<uint8_t> data;

  std::span<const uint8_t> bytes() const { return data; }
  std::string_view text() const {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
  }
};

// Bytes of a text, for publishing literal payloads.
inline std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

using MessageHandler = std::function<void(Message)>;
// Asynchronous errors: the subject of the subscription concerned (null when none) and the error.
using AsyncErrorHandler = std::function<void(const std::string* subject, const base::Error&)>;

struct Options {
  std::string url = "nats://127.0.0.1:4222";
  std::string name;                                 // connection name shown by the server
  std::chrono::milliseconds connect_timeout{4000};  // TCP connect and TLS handshake
  std::string token;                                // authentication token, if any

  // TLS. `secure` requires TLS; the PEM texts are the client certificate chain and its key
  // (both or neither) and the trusted roots.
  bool secure = false;
  std::string cert_chain_pem;
  std::string private_key_pem;
  std::string ca_pem;
  // A PEM file of trusted roots, loaded besides ca_pem (the system's store, for instance).
  std::string ca_file;
  // The name the server's certificate must carry (a host name or an address); empty: the
  // certificate's names are not checked.
  std::string expected_hostname;
  // Accept the server's certificate as presented: no server authentication at all. Only for
  // anonymous connections that have no root to check against.
  bool skip_server_verification = false;

  std::chrono::milliseconds ping_interval{0};  // 0: no periodic ping
  int max_pings_out = 2;
  int max_pending_msgs = 65536;  // per subscription, before libnats drops (slow consumer)

  // Notifications, on libnats' threads (see above).
  std::function<void()> on_disconnected;
  std::function<void()> on_closed;
  AsyncErrorHandler on_async_error;
};

namespace detail {
struct ConnShared;
struct SubClosure;
}  // namespace detail

class Subscription {
 public:
  // An empty subscription (no server subscription behind it).
  Subscription() = default;
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  // Unsubscribes (errors ignored: the connection may be gone) and releases the subscription.
  ~Subscription();

  bool valid() const { return sub_ != nullptr; }
  const std::string& subject() const;

  // Ends the subscription at the server. Later calls: "nats: invalid subscription".
  base::Error Unsubscribe();
  // Ends the subscription by itself once `max` messages in all have been received.
  base::Error AutoUnsubscribe(int max);
  // How many messages (and bytes) libnats may hold for this subscription before it drops
  // new ones and reports a slow consumer.
  base::Error SetPendingLimits(int messages, int bytes);
  // Waits at most `timeout` for the next message of a synchronous subscription: the message,
  // "nats: timeout", or "nats: invalid subscription" once the subscription has ended.
  base::Result<Message> NextMsg(std::chrono::nanoseconds timeout);
  // Waits at most `timeout` until the subscription has ended and its handler has run for the
  // last time (at once for a synchronous or empty one). True when it has.
  bool WaitDone(std::chrono::nanoseconds timeout) const;

  // The raw handle, for the tests' raw peers and benchmarks.
  natsSubscription* raw() const { return sub_; }

 private:
  friend class Connection;
  Subscription(natsSubscription* sub, std::shared_ptr<detail::SubClosure> closure);
  void Release();

  natsSubscription* sub_ = nullptr;
  std::shared_ptr<detail::SubClosure> closure_;
};

class Connection {
 public:
  // Opens a connection. Errors: libnats' ("nats: no servers available for connection", a TLS
  // failure with libnats' explanation, ...).
  static base::Result<std::shared_ptr<Connection>> Connect(const Options& options);

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closes the connection (its subscriptions end; their handlers finish on their threads).
  ~Connection();

  base::Error Publish(std::string_view subject, std::span<const uint8_t> data);
  base::Error PublishRequest(std::string_view subject, std::string_view reply,
                             std::span<const uint8_t> data);
  // Publishes on `subject` with a reply inbox of the connection's and waits at most `timeout`
  // for the first reply: "nats: timeout" when none comes.
  base::Result<Message> Request(std::string_view subject, std::span<const uint8_t> data,
                                std::chrono::nanoseconds timeout);

  base::Result<Subscription> Subscribe(std::string_view subject, MessageHandler handler);
  base::Result<Subscription> QueueSubscribe(std::string_view subject, std::string_view queue,
                                            MessageHandler handler);
  base::Result<Subscription> SubscribeSync(std::string_view subject);
  // An asynchronous subscription that offers each message to `queue` without waiting: when
  // the queue is full (or closed) the message is dropped and reported to the connection's
  // asynchronous error handler as "nats: slow consumer, messages dropped". libnats' delivery
  // thread is never blocked.
  base::Result<Subscription> ChanSubscribe(std::string_view subject,
                                           std::shared_ptr<base::Channel<Message>> queue);

  // Round trip to the server: everything published before is processed by the server.
  base::Error Flush(std::chrono::nanoseconds timeout = std::chrono::seconds(10));

  // Closes the connection; later calls fail with "nats: connection closed".
  void Close();
  bool IsClosed() const;

  // Subscriptions of this connection whose handlers may still run (async) or that are still
  // held (sync). For tests that check nothing is left behind.
  int LiveSubscriptions() const;

  natsConnection* raw() const { return nc_; }

 private:
  Connection(natsConnection* nc, std::shared_ptr<detail::ConnShared> shared);
  base::Result<Subscription> SubscribeAsync(std::string_view subject, const char* queue,
                                            MessageHandler handler);

  natsConnection* nc_;
  std::shared_ptr<detail::ConnShared> shared_;
};

// Milliseconds for libnats: rounded up, at least 1.
int64_t TimeoutMillis(std::chrono::nanoseconds timeout);

}  // namespace natsio

#endif  // VESK_NATSIO_CONNECTION_H_
