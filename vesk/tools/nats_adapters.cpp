/*
 * Sends NATS requests whose reply subject is chosen here, not by the client library. Both
 * connection classes pass their Request to RequestWithInbox and differ only in the reply subject:
 * a new one under a given prefix, or one derived from the request subject.
 */
#include "vesk/tools/nats_adapters.h"

#include "natsio/nuid.h"

namespace vesk::tools {

base::Result<natsio::Message> RequestWithInbox(natsio::Connection& conn, std::string_view subject,
                                               std::string_view reply,
                                               std::span<const uint8_t> data,
                                               std::chrono::nanoseconds timeout,
                                               const api::RpcTiming& timing) {
  // Subscribing must come before publishing, or a quick reply could arrive while nobody listens
  // and be lost.
  base::Result<natsio::Subscription> sub = conn.SubscribeSync(reply);
  if (!sub.ok()) return sub.error();
  // Unsubscribed by `sub` going out of scope whatever happens; the limits and the automatic
  // end only spare the server work, so their failures change nothing.
  (void)sub->SetPendingLimits(static_cast<int>(timing.request_inbox_capacity), 64 << 20);
  (void)sub->AutoUnsubscribe(1);
  if (base::Error err = conn.PublishRequest(subject, reply, data)) return err;
  // The timeout covers only this wait, not the subscribe and publish steps before it.
  return sub->NextMsg(timeout);
}

// The trailing dot lets a unique last token be appended directly: identity "abc" gives
// "_INBOX.abc.in.".
std::string InboxPrefixFor(std::string_view identity) {
  return "_INBOX." + std::string(identity) + ".in.";
}

std::string AnonymousIdentity() { return "anon-" + natsio::NewNuid(); }

CustomInboxPrefixConn::CustomInboxPrefixConn(std::shared_ptr<natsio::Connection> conn,
                                             std::string inbox_prefix, const api::RpcTiming& timing)
    : NatsConn(std::move(conn)), inbox_prefix_(std::move(inbox_prefix)), timing_(timing) {}

base::Result<natsio::Message> CustomInboxPrefixConn::Request(std::string_view subject,
                                                             std::span<const uint8_t> data,
                                                             std::chrono::nanoseconds timeout) {
  return RequestWithInbox(*conn(), subject, NewReplyInbox(), data, timeout, timing_);
}

// A new subject for each request keeps a late reply to an earlier one from being taken as the
// answer to the next.
std::string CustomInboxPrefixConn::NewReplyInbox() { return inbox_prefix_ + natsio::NewNuid(); }

WhoAmIConn::WhoAmIConn(std::shared_ptr<natsio::Connection> conn, const api::RpcTiming& timing)
    : NatsConn(std::move(conn)), timing_(timing) {}

base::Result<natsio::Message> WhoAmIConn::Request(std::string_view subject,
                                                  std::span<const uint8_t> data,
                                                  std::chrono::nanoseconds timeout) {
  // The reply subject is fixed by the request subject: a request on "a.b" is answered on
  // "a.b.reply".
  return RequestWithInbox(*conn(), subject, std::string(subject) + ".reply", data, timeout,
                          timing_);
}

}  // namespace vesk::tools
