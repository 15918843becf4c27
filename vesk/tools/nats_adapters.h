// The client library's NATS connection adapters: BusConns that change only where replies arrive.
//
//   CustomInboxPrefixConn  replies on "<prefix>" + a 22-character unique identifier, for unary
//                          calls (Request) and for the reply inbox of streamed calls
//                          (NewReplyInbox); the prefix is "_INBOX." + identity + ".in.", the
//                          identity being an account identifier's text form or "anon-" and a
//                          unique identifier (InboxPrefixFor, AnonymousIdentity).
//   WhoAmIConn             Request replies on the request subject + ".reply". Two such requests
//                          on one subject at the same time share that reply subject and may
//                          take each other's reply: make one at a time. The subject is
//                          predictable, so any participant allowed to subscribe to it can read
//                          the reply (an account record) or answer first; only the bus's
//                          subject permissions prevent that.
// Everything else goes to the shared connection unchanged. The adapters own nothing but a
// reference to the connection and may be used from any number of threads.
//
// RequestWithInbox is the request with a chosen reply subject: it subscribes the reply subject
// (queue of RpcTiming's request_inbox_capacity), asks the subscription to end after one
// message, publishes, and waits at most the time-out; the subscription is removed whatever the
// outcome.

#ifndef VESK_TOOLS_NATS_ADAPTERS_H_
#define VESK_TOOLS_NATS_ADAPTERS_H_

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "natsio/connection.h"
#include "vesk/api/rpc_call.h"
#include "vesk/api/rpc_conn.h"

namespace vesk::tools {

base::Result<natsio::Message> RequestWithInbox(natsio::Connection& conn, std::string_view subject,
                                               std::string_view reply,
                                               std::span<const uint8_t> data,
                                               std::chrono::nanoseconds timeout,
                                               const api::RpcTiming& timing = {});

// "_INBOX." + identity + ".in.".
std::string InboxPrefixFor(std::string_view identity);
// "anon-" + a new unique identifier.
std::string AnonymousIdentity();

class CustomInboxPrefixConn : public api::NatsConn {
 public:
  CustomInboxPrefixConn(std::shared_ptr<natsio::Connection> conn, std::string inbox_prefix,
                        const api::RpcTiming& timing = {});

  base::Result<natsio::Message> Request(std::string_view subject, std::span<const uint8_t> data,
                                        std::chrono::nanoseconds timeout) override;
  std::string NewReplyInbox() override;

  const std::string& InboxPrefix() const { return inbox_prefix_; }

 private:
  std::string inbox_prefix_;
  api::RpcTiming timing_;
};

class WhoAmIConn : public api::NatsConn {
 public:
  explicit WhoAmIConn(std::shared_ptr<natsio::Connection> conn, const api::RpcTiming& timing = {});

  base::Result<natsio::Message> Request(std::string_view subject, std::span<const uint8_t> data,
                                        std::chrono::nanoseconds timeout) override;

 private:
  api::RpcTiming timing_;
};

}  // namespace vesk::tools

#endif  // VESK_TOOLS_NATS_ADAPTERS_H_
