/*
 * Turns one formatted line into a local log entry and then a Director call. The printf-style
 * methods of the class all end in Write, which stamps a single message and passes it to SendLogs.
 * SendLogs asks the session source anew on each call, so a logger outlives any one session.
 */
#include "vesk/actor_log.h"

#include <utility>

#include "base/time_point.h"
#include "natsio/status.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/api/rpc_stubs.h"
#include "vesk/logger/prefixed_logger.h"

namespace vesk {

ActorLogger::ActorLogger(std::shared_ptr<Logger> log, api::UUID actor_id, SessionSource sessions)
    : log_(std::move(log)), actor_id_(actor_id), sessions_(std::move(sessions)) {}

ActorLogger ActorLogger::ForActor(std::shared_ptr<Logger> client_log, std::string_view actor_name,
                                  api::UUID actor_id, SessionSource sessions) {
  return ActorLogger(
      NewPrefixedLogger("[actor/" + std::string(actor_name) + "] ", std::move(client_log)),
      actor_id, std::move(sessions));
}

void ActorLogger::Write(api::LogLevel level, const api::ProcessingContext* context,
                        const api::Envelope* envelope, const std::string& text) const {
  // The text goes in as an argument, so a '%' in it is printed as it stands.
  if (level == api::LogLevel::ERROR) {
    log_->Errorf("%s", text);
  } else {
    // Locally a WARNING is no different from a NOTICE; its exact level is kept only in the message
    // sent below.
    log_->Noticef("%s", text);
  }
  api::LogMessage message;
  message.Time = base::TimePoint::Now();
  message.Level = level;
  message.Text = text;
  if (base::Error err = SendLogs(context, envelope, {std::move(message)})) {
    // This goes to log_ and not through Write, so reporting a failed send cannot start another
    // send.
    log_->Errorf("Could not send the logs to vesk. Got '%s'", err);
  }
}

base::Error ActorLogger::SendLogs(const api::ProcessingContext* context,
                                  const api::Envelope* envelope,
                                  std::vector<api::LogMessage> messages) const {
  // An empty source counts as no session. The local shared_ptr keeps the session alive during the
  // call even if the source moves on to another.
  std::shared_ptr<const ClientSession> session = sessions_ ? sessions_() : nullptr;
  if (session == nullptr || session->bus == nullptr || !session->bus->Director) {
    return natsio::ErrConnectionClosed();
  }
  api::ActorLogRequest req;
  if (envelope != nullptr) req.EnvelopeID = envelope->ID;
  if (context != nullptr) req.Context = *context;
  req.Messages = std::move(messages);
  return session->bus->Director->Log(actor_id_.String(), req);
}

}  // namespace vesk
