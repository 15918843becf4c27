// ActorLogger: the log of one actor, written locally and sent to the daemon.
//
// Every line an actor logs goes two ways, in this order:
//   1. to the local logger it was given (for an actor, the client's logger with the prefix
//      "[actor/<name>] "), verbatim: the formatted text is never read as a format again. NOTICE
//      and WARNING lines are written as notices, ERROR lines as errors;
//   2. to the daemon, as one LogMessage (now, the level, the text) in one Director Log call for
//      the actor, made synchronously on the calling thread, optionally tied to a processing
//      context and an envelope (the Env... forms).
// A line the daemon did not take is reported once on the local logger, "Could not send the logs
// to vesk. Got '%s'", and otherwise dropped: the caller never sees the failure.
//
// Lines are not batched or buffered: each waits for the daemon's answer or the call's time-out
// (5 s by default). Without a session (the client is not connected, or reconnecting), or on a
// connection the NATS client already knows to be closed, the call fails at once.
//
// ActorLogger is not a Logger: it has no debug, trace or fatal line. It is immutable and may be
// used from any thread; it holds the local logger and the session source by shared ownership.

#ifndef VESK_VESK_ACTOR_LOG_H_
#define VESK_VESK_ACTOR_LOG_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "vesk/api/enums.h"
#include "vesk/api/records.h"
#include "vesk/client_session.h"
#include "vesk/logger/logger.h"

namespace vesk {

class ActorLogger {
 public:
  // Lines of the actor `actor_id`, written to `log` and sent over the sessions of `sessions`.
  ActorLogger(std::shared_ptr<Logger> log, api::UUID actor_id, SessionSource sessions);

  // The logger of an actor named `actor_name`: `client_log` with the prefix "[actor/<name>] ".
  static ActorLogger ForActor(std::shared_ptr<Logger> client_log, std::string_view actor_name,
                              api::UUID actor_id, SessionSource sessions);

  template <class... A>
  void Noticef(std::string_view format, const A&... args) const {
    Write(api::LogLevel::NOTICE, nullptr, nullptr, base::Format(format, args...));
  }
  template <class... A>
  void Warningf(std::string_view format, const A&... args) const {
    Write(api::LogLevel::WARNING, nullptr, nullptr, base::Format(format, args...));
  }
  template <class... A>
  void Errorf(std::string_view format, const A&... args) const {
    Write(api::LogLevel::ERROR, nullptr, nullptr, base::Format(format, args...));
  }

  // Lines about a processing step and an envelope; either may be null.
  template <class... A>
  void EnvNoticef(const api::ProcessingContext* context, const api::Envelope* envelope,
                  std::string_view format, const A&... args) const {
    Write(api::LogLevel::NOTICE, context, envelope, base::Format(format, args...));
  }
  template <class... A>
  void EnvWarningf(const api::ProcessingContext* context, const api::Envelope* envelope,
                   std::string_view format, const A&... args) const {
    Write(api::LogLevel::WARNING, context, envelope, base::Format(format, args...));
  }
  template <class... A>
  void EnvErrorf(const api::ProcessingContext* context, const api::Envelope* envelope,
                 std::string_view format, const A&... args) const {
    Write(api::LogLevel::ERROR, context, envelope, base::Format(format, args...));
  }

  // One line whose text is already formatted.
  void Write(api::LogLevel level, const api::ProcessingContext* context,
             const api::Envelope* envelope, const std::string& text) const;

  // Sends `messages` to the daemon in one Director Log call for this actor: with the envelope's
  // identifier when `envelope` is given, with the context when `context` is given. The call's
  // error; natsio::ErrConnectionClosed() without a session.
  base::Error SendLogs(const api::ProcessingContext* context, const api::Envelope* envelope,
                       std::vector<api::LogMessage> messages) const;

  const std::shared_ptr<Logger>& log() const { return log_; }
  const api::UUID& actor_id() const { return actor_id_; }

 private:
  std::shared_ptr<Logger> log_;
  api::UUID actor_id_;
  SessionSource sessions_;
};

}  // namespace vesk

#endif  // VESK_VESK_ACTOR_LOG_H_
