// Actor: the client-side view of one configured actor, as its service works with it.
//
// An Actor is made by its client's ActorTable from one ActorOptions entry and is immutable
// afterwards: the identifier, name and kind of the bus record, a copy of the options (the
// service's settings included) and the actor's logger (lines to the client's log with the
// prefix "[actor/<name>] " and to the daemon). Through it a service reads its settings, reports
// the end of a processing, and emits envelopes on its outputs.
//
// The actor reaches its client only through ActorHost, held weakly: an actor (or a detached
// processing context, or a service) that outlives its client gets ErrClientClosed() from
// every operation that needs the client, never a use of freed memory. An operation that needs
// the bus while the client has no connection gets natsio::ErrConnectionClosed().
//
// Setting getters never convert between kinds (the text "1" is not an integer, the integer 1
// not a boolean). A value of the wrong kind is a configuration fault: base::ErrorException
// with the texts
//   "Invalid configuration value: %s"                               GetStringSetting
//   "Invalid configuration value '%s'. Expected an integer"         GetIntSettingD
//   "Invalid configuration value '%s'. Expected a boolean"          GetBoolSettingD
//   "Invalid configuration entry '%#v'. Expected a string"          GetStringSliceSetting, an
//                                                                   element that is no text
//   "Invalid configuration value '%#v'. Expected an array of strings"  ... a value no list
//   "Missing setting: %s"                                           MustGetStringSetting
// (%#v is the configuration value's literal form, config/value.h). Inside a processing
// function such a fault ends the request with an error reply of the serving layer.
//
// Emitting goes to the daemon's broker output of the actor (vesk.default.broker.<id>.output),
// one request per fragment; while the daemon answers SERVERTOOBUSY the request is repeated
// after growing waits (vesk/envelope_output.h), until `stop` is requested. A CONSUMER actor
// may not emit: SendEnvelope and SendItems return status ERROR and ErrConsumerCannotEmit()
// and send nothing (OpenOutput does not check the kind).
//
// Thread-safety: every member function may be called from any thread.

#ifndef VESK_VESK_ACTOR_H_
#define VESK_VESK_ACTOR_H_

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "vesk/actor_log.h"
#include "vesk/api/enums.h"
#include "vesk/api/item.h"
#include "vesk/api/records.h"
#include "vesk/api/uuid.h"
#include "vesk/client_session.h"
#include "vesk/envelope_sender.h"
#include "vesk/logger/logger.h"
#include "vesk/options.h"

namespace vesk {

class Client;  // vesk/client.h

// "Client closed": the actor's client is gone.
const base::Error& ErrClientClosed();
// "A 'Consumer' actor cannot emit to outputs".
const base::Error& ErrConsumerCannotEmit();

// What an actor needs of its client. The client implements it; actors hold it weakly.
class ActorHost {
 public:
  virtual ~ActorHost() = default;
  // The current connection's session; null while there is none.
  virtual std::shared_ptr<const ClientSession> Session() const = 0;
  // The same, as a function that holds the client weakly (null once the client is gone).
  virtual SessionSource Sessions() const = 0;
  // The client's logger.
  virtual std::shared_ptr<Logger> Log() const = 0;
  // Reports the end of a processing: journalled, sent, and kept for a retry when it failed for
  // a connection reason (the error is returned in every case).
  virtual base::Error ReportProcessingEnd(const api::UUID& actor, const api::ProcessingContext& ctx,
                                          api::ActorProcessingState_Status status,
                                          std::vector<api::LogMessage> messages) = 0;
  // The client itself.
  virtual std::shared_ptr<Client> GetClient() = 0;
};

class Actor : public std::enable_shared_from_this<Actor> {
 public:
  using Status = api::EnvelopeAck_ReceptionStatus;

  // The actor of `options`, hosted by `host`, which must be alive now: the actor keeps the
  // host's logger.
  static std::shared_ptr<Actor> Make(const std::weak_ptr<ActorHost>& host, ActorOptions options);

  Actor(const Actor&) = delete;
  Actor& operator=(const Actor&) = delete;

  const api::UUID ID;
  const std::string Name;
  const api::Actor_Kind Kind;
  const ActorOptions Options;
  const ActorLogger Log;

  // ---- settings (configuration faults: see the header comment) ----
  // Absent: empty.
  std::string GetStringSetting(std::string_view name) const;
  // Absent or empty: the fault "Missing setting: <name>".
  std::string MustGetStringSetting(std::string_view name) const;
  // Absent: `def`.
  int64_t GetIntSettingD(std::string_view name, int64_t def) const;
  bool GetBoolSettingD(std::string_view name, bool def) const;
  // Absent: empty. A list whose elements are all texts: those texts.
  std::vector<std::string> GetStringSliceSetting(std::string_view name) const;

  // The owning client; null once it is gone.
  std::shared_ptr<Client> GetClient() const;
  // The client's logger (lines without the actor's prefix), kept by the actor.
  const std::shared_ptr<Logger>& ClientLog() const { return client_log_; }
  // The client's current session: ErrClientClosed() or natsio::ErrConnectionClosed() without.
  base::Result<std::shared_ptr<const ClientSession>> Session() const;

  // ---- processing ends ----
  base::Error ProcessingEnd(const api::ProcessingContext& ctx,
                            api::ActorProcessingState_Status status,
                            std::vector<api::LogMessage> messages) const;
  base::Error ProcessingSuccess(const api::ProcessingContext& ctx) const;
  // ERROR with one message: now, level ERROR, the text of `format` filled with `args`.
  template <class... A>
  base::Error ProcessingError(const api::ProcessingContext& ctx, std::string_view format,
                              const A&... args) const {
    return ProcessingErrorText(ctx, base::Format(format, args...));
  }
  base::Error ProcessingErrorText(const api::ProcessingContext& ctx, std::string text) const;

  // ---- emitting ----
  // A whole envelope in one request.
  std::pair<Status, base::Error> SendEnvelope(const api::ProcessingContext& ctx,
                                              std::string_view output, api::Envelope envelope,
                                              std::stop_token stop = {}) const;
  // One event of `event_type` with `items`, forged into a new envelope and sent whole.
  std::pair<Status, base::Error> SendItems(const api::ProcessingContext& ctx,
                                           std::string_view output, std::string event_type,
                                           std::vector<api::Item> items,
                                           std::stop_token stop = {}) const;
  // A sender of those event types whose fragments (at most EnvelopeMaxSize bytes of items) go
  // to the output, with the keep-alive EnvelopeSenderDefaultDelay. Its sends give up when
  // `stop` is requested or the sender is destroyed.
  std::unique_ptr<EnvelopeSender> OpenOutput(const api::ProcessingContext& ctx, std::string output,
                                             std::vector<std::string> event_types,
                                             std::stop_token stop = {}) const;
  // Asks the daemon to close the output (an output request without envelope).
  std::pair<api::EnvelopeAck, base::Error> CloseOutput(const api::ProcessingContext& ctx,
                                                       std::string_view output,
                                                       std::stop_token stop = {}) const;

  // ---- logs ----
  base::Error SendLogs(const api::ProcessingContext* ctx, const api::Envelope* envelope,
                       std::vector<api::LogMessage> messages) const;

 private:
  struct PrivateTag {};

 public:
  Actor(PrivateTag, std::weak_ptr<ActorHost> host, ActorOptions options,
        std::shared_ptr<Logger> client_log, SessionSource sessions);

 private:
  // sendEnvelope of the client: one output request (`envelope` empty: close the output),
  // repeated while the daemon is too busy.
  std::pair<api::EnvelopeAck, base::Error> SendOutputRequest(const api::ProcessingContext& ctx,
                                                             std::string_view output,
                                                             std::optional<api::Envelope> envelope,
                                                             std::stop_token stop) const;
  const config::ConfigValue* Setting(std::string_view name) const;

  const std::weak_ptr<ActorHost> host_;
  const std::shared_ptr<Logger> client_log_;
};

// The client's actors: one Actor per identifier, made on first use and kept as long as the
// table. Never keyed by the zero identifier. Thread-safe.
class ActorTable {
 public:
  explicit ActorTable(std::weak_ptr<ActorHost> host) : host_(std::move(host)) {}

  // The actor stored under the options' identifier, else a new one made from them and stored.
  // An entry whose identifier is still zero gets a new actor each time, never stored.
  std::shared_ptr<Actor> GetOrMake(const ActorOptions& options);
  // GetOrMake for starting the actor's service: an entry without identifier is refused with
  // "Actor '<name>' has no identifier", so that two such entries never share one record.
  base::Result<std::shared_ptr<Actor>> ForService(const ActorOptions& options);
  // The stored actor of `id`, or null.
  std::shared_ptr<Actor> Find(const api::UUID& id) const;

 private:
  const std::weak_ptr<ActorHost> host_;
  mutable std::mutex mu_;
  std::map<api::UUID, std::shared_ptr<Actor>> actors_;
};

// The first entry of `list` with that actor identifier, or name.
std::optional<ActorOptions> FindActorOptions(const std::vector<ActorOptions>& list,
                                             const api::UUID& id);
std::optional<ActorOptions> FindActorOptionsByName(const std::vector<ActorOptions>& list,
                                                   std::string_view name);

// A stop token requested when either of two is. Not movable: keep it where the token is used.
class EitherStop {
 public:
  EitherStop(std::stop_token a, std::stop_token b)
      : a_(std::move(a), Request{&source_}), b_(std::move(b), Request{&source_}) {}
  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Request {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };
  std::stop_source source_;
  std::stop_callback<Request> a_;
  std::stop_callback<Request> b_;
};

}  // namespace vesk

#endif  // VESK_VESK_ACTOR_H_
