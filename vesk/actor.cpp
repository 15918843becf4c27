/*
 * Implements the actor's settings, its reports and its output requests, and the table that hands
 * out actors. An operation that needs the client first locks the weak host pointer and returns
 * ErrClientClosed when that fails. SendEnvelope, SendItems, CloseOutput and the senders made by
 * OpenOutput all end in SendOutputRequest, which builds one request and lets SendOutput repeat it.
 * Wrong settings are thrown as exceptions, while failures of the client or the bus are returned as
 * errors.
 */
#include "vesk/actor.h"

#include <chrono>
#include <stdexcept>

#include "base/time_point.h"
#include "natsio/status.h"
#include "vesk/api/rpc_schema.h"
#include "vesk/envelope_forge.h"
#include "vesk/envelope_output.h"

namespace vesk {
namespace {

// Never returns, which is why the getters below can end with a call to it and need no return value
// after it.
[[noreturn]] void ConfigFault(std::string text) {
  throw base::ErrorException(base::Error::New(std::move(text)));
}

// Tells SendOutput which errors mean "too busy". An error that is no RPC error, such as a closed
// connection, gives a null pointer and so false.
bool IsBusy(const base::Error& err) {
  const api::nrpc::Error* e = api::AsRpcError(err);
  return e != nullptr && e->Type == api::nrpc::Error_Type::SERVERTOOBUSY;
}

}  // namespace

// Built once on the first call, which the language makes safe between threads; the returned
// reference stays valid after the call.
const base::Error& ErrClientClosed() {
  static const base::Error e = base::Error::New("Client closed");
  return e;
}

const base::Error& ErrConsumerCannotEmit() {
  static const base::Error e = base::Error::New("A 'Consumer' actor cannot emit to outputs");
  return e;
}

// The host is locked only while its logger and session source are fetched; the actor itself gets
// the weak pointer, so it does not keep its client alive. A dead host leaves the logger null, so
// the throw comes before the host is used again. PrivateTag lets make_shared reach the public
// constructor while other code has to come through here.
std::shared_ptr<Actor> Actor::Make(const std::weak_ptr<ActorHost>& host, ActorOptions options) {
  std::shared_ptr<ActorHost> h = host.lock();
  std::shared_ptr<Logger> log = h ? h->Log() : nullptr;
  if (!log) throw std::invalid_argument("an actor needs a live host with a logger");
  SessionSource sessions = h->Sessions();
  return std::make_shared<Actor>(PrivateTag{}, host, std::move(options), std::move(log),
                                 std::move(sessions));
}

// Members are initialized in the order of their declaration, and this code depends on it: ID, Name
// and Kind are copied before Options takes over the moved record, and Log uses client_log before
// client_log_ takes it. Moving those declarations in the class would make them read moved-from
// values.
Actor::Actor(PrivateTag, std::weak_ptr<ActorHost> host, ActorOptions options,
             std::shared_ptr<Logger> client_log, SessionSource sessions)
    : ID(options.Actor.ID),
      Name(options.Actor.Name),
      Kind(options.Actor.Kind),
      Options(std::move(options)),
      Log(ActorLogger::ForActor(client_log, Name, ID, std::move(sessions))),
      host_(std::move(host)),
      client_log_(std::move(client_log)) {}

// ---- settings ----
// A value of another kind is shown in its default form (what "%v" prints), so that a number
// reads "1.5" in the fault and not as a verb mismatch.

const config::ConfigValue* Actor::Setting(std::string_view name) const {
  return Options.Service.Settings.Find(name);
}

// An absent setting and one set to "" both give an empty string; MustGetStringSetting relies on
// this to treat them alike.
std::string Actor::GetStringSetting(std::string_view name) const {
  const config::ConfigValue* v = Setting(name);
  if (v == nullptr) return {};
  if (const std::string* s = v->AsString()) return *s;
  ConfigFault(base::Format("Invalid configuration value: %s", v->String()));
}

std::string Actor::MustGetStringSetting(std::string_view name) const {
  std::string value = GetStringSetting(name);
  // A library does not end its process: the fault ends the operation that needs the setting.
  if (value.empty()) ConfigFault(base::Format("Missing setting: %s", name));
  return value;
}

int64_t Actor::GetIntSettingD(std::string_view name, int64_t def) const {
  const config::ConfigValue* v = Setting(name);
  if (v == nullptr) return def;
  if (const int64_t* i = v->AsInt()) return *i;
  ConfigFault(base::Format("Invalid configuration value '%s'. Expected an integer", v->String()));
}

bool Actor::GetBoolSettingD(std::string_view name, bool def) const {
  const config::ConfigValue* v = Setting(name);
  if (v == nullptr) return def;
  if (const bool* b = v->AsBool()) return *b;
  ConfigFault(base::Format("Invalid configuration value '%s'. Expected a boolean", v->String()));
}

std::vector<std::string> Actor::GetStringSliceSetting(std::string_view name) const {
  const config::ConfigValue* v = Setting(name);
  if (v == nullptr) return {};
  const config::ConfigValue::List* list = v->AsList();
  if (list == nullptr) {
    ConfigFault(
        base::Format("Invalid configuration value '%#v'. Expected an array of strings", *v));
  }
  std::vector<std::string> out;
  out.reserve(list->size());
  for (const config::ConfigValue& e : *list) {
    const std::string* s = e.AsString();
    if (s == nullptr) {
      // The first entry that is no text ends the call, and the texts gathered so far are dropped:
      // a list of "a", 1, "b" gives a fault about 1 and no partial result.
      ConfigFault(base::Format("Invalid configuration entry '%#v'. Expected a string", e));
    }
    out.push_back(*s);
  }
  return out;
}

// ---- the client ----

std::shared_ptr<Client> Actor::GetClient() const {
  std::shared_ptr<ActorHost> h = host_.lock();
  return h ? h->GetClient() : nullptr;
}

// Keeps two cases apart: the client is gone for good, or it is alive but has no connection at the
// moment. The returned pointer shares ownership, so the session object outlives a later change of
// connection while the caller holds it.
base::Result<std::shared_ptr<const ClientSession>> Actor::Session() const {
  std::shared_ptr<ActorHost> h = host_.lock();
  if (!h) return ErrClientClosed();
  std::shared_ptr<const ClientSession> session = h->Session();
  if (!session || !session->bus) return natsio::ErrConnectionClosed();
  return session;
}

// ---- processing ends ----

base::Error Actor::ProcessingEnd(const api::ProcessingContext& ctx,
                                 api::ActorProcessingState_Status status,
                                 std::vector<api::LogMessage> messages) const {
  std::shared_ptr<ActorHost> h = host_.lock();
  if (!h) return ErrClientClosed();
  return h->ReportProcessingEnd(ID, ctx, status, std::move(messages));
}

base::Error Actor::ProcessingSuccess(const api::ProcessingContext& ctx) const {
  return ProcessingEnd(ctx, api::ActorProcessingState_Status::SUCCESS, {});
}

base::Error Actor::ProcessingErrorText(const api::ProcessingContext& ctx, std::string text) const {
  api::LogMessage m;
  m.Time = base::TimePoint::Now();
  m.Level = api::LogLevel::ERROR;
  m.Text = std::move(text);
  // The single message travels with the ERROR status in one report, so the reason for the failure
  // cannot arrive without the status.
  return ProcessingEnd(ctx, api::ActorProcessingState_Status::ERROR, {std::move(m)});
}

// ---- emitting ----

std::pair<api::EnvelopeAck, base::Error> Actor::SendOutputRequest(
    const api::ProcessingContext& ctx, std::string_view output,
    std::optional<api::Envelope> envelope, std::stop_token stop) const {
  std::shared_ptr<ActorHost> h = host_.lock();
  if (!h) return {{}, ErrClientClosed()};
  std::shared_ptr<const ClientSession> session = h->Session();
  h.reset();  // the client is not kept alive across the network

  api::OutputRequest req;
  req.Context = ctx;
  req.Output = std::string(output);
  // A missing envelope is what asks for closing: CloseOutput passes nullopt, which gives Close
  // true, while the sending paths always pass an envelope and get Close false.
  req.Close = !envelope.has_value();
  req.Envelope = std::move(envelope);

  std::optional<api::BrokerClient> broker;
  // Made once, before the first attempt, so every repeat uses the session that was current on
  // entry. Without a session or bus the broker stays empty and the attempt itself returns the
  // connection error, which gives that case the same way out as a failed request.
  if (session && session->bus) broker = session->bus->NewBroker(ID.String());
  OutputAttempt attempt = [&]() -> base::Result<api::EnvelopeAck> {
    if (!broker) return natsio::ErrConnectionClosed();
    return broker->Output(req);
  };
  OutputResult r = SendOutput(attempt, IsBusy, *client_log_, std::move(stop));
  return {std::move(r.ack), std::move(r.err)};
}

std::pair<Actor::Status, base::Error> Actor::SendEnvelope(const api::ProcessingContext& ctx,
                                                          std::string_view output,
                                                          api::Envelope envelope,
                                                          std::stop_token stop) const {
  // Checked before anything else, so a consumer gets its error even when the client is gone.
  if (Kind == api::Actor_Kind::CONSUMER) return {Status::ERROR, ErrConsumerCannotEmit()};
  auto [ack, err] = SendOutputRequest(ctx, output, std::move(envelope), std::move(stop));
  return {ack.Status, std::move(err)};
}

std::pair<Actor::Status, base::Error> Actor::SendItems(const api::ProcessingContext& ctx,
                                                       std::string_view output,
                                                       std::string event_type,
                                                       std::vector<api::Item> items,
                                                       std::stop_token stop) const {
  // SendEnvelope makes the same check, but testing here first avoids forging an envelope that
  // would not be sent.
  if (Kind == api::Actor_Kind::CONSUMER) return {Status::ERROR, ErrConsumerCannotEmit()};
  return SendEnvelope(ctx, output, ForgeEnvelopeFromItems(std::move(event_type), std::move(items)),
                      std::move(stop));
}

std::unique_ptr<EnvelopeSender> Actor::OpenOutput(const api::ProcessingContext& ctx,
                                                  std::string output,
                                                  std::vector<std::string> event_types,
                                                  std::stop_token stop) const {
  // The function owns a shared pointer to the actor, so the sender may outlive the caller's own
  // reference. That does not hold the client: once it is gone, a send returns ErrClientClosed.
  SendEnvelopeFunc send = [self = shared_from_this(), ctx, output = std::move(output), stop](
                              const api::Envelope& fragment, std::stop_token sender_stop) {
    // Joins the caller's token with the sender's own. The object has to live until
    // SendOutputRequest returns, because its callbacks forward the stop; a temporary destroyed
    // earlier would leave the request deaf to both. If one token is already stopped, the joined
    // one is stopped from the start.
    EitherStop either(stop, std::move(sender_stop));
    auto [ack, err] = self->SendOutputRequest(ctx, output, fragment, either.token());
    return std::pair<Status, base::Error>(ack.Status, std::move(err));
  };
  auto sender = std::make_unique<EnvelopeSender>(std::move(event_types), api::EnvelopeMaxSize,
                                                 std::move(send));
  sender->SetMaxDelay(EnvelopeSenderDefaultDelay);
  return sender;
}

std::pair<api::EnvelopeAck, base::Error> Actor::CloseOutput(const api::ProcessingContext& ctx,
                                                            std::string_view output,
                                                            std::stop_token stop) const {
  return SendOutputRequest(ctx, output, std::nullopt, std::move(stop));
}

base::Error Actor::SendLogs(const api::ProcessingContext* ctx, const api::Envelope* envelope,
                            std::vector<api::LogMessage> messages) const {
  return Log.SendLogs(ctx, envelope, std::move(messages));
}

// ---- the table ----

std::shared_ptr<Actor> ActorTable::GetOrMake(const ActorOptions& options) {
  const api::UUID& id = options.Actor.ID;
  // Returns before the table is touched; stored under the zero key, unrelated entries without
  // identifier would all receive the first one's actor.
  if (id.IsZero()) return Actor::Make(host_, options);
  {
    std::lock_guard lock(mu_);
    // A stored actor is returned as it is, even when these options differ from those it was made
    // with.
    if (auto it = actors_.find(id); it != actors_.end()) return it->second;
  }
  // Made outside the lock (the host is asked for its logger); the first one stored wins.
  std::shared_ptr<Actor> made = Actor::Make(host_, options);
  std::lock_guard lock(mu_);
  // Two threads may both miss above and each make an actor. emplace leaves an existing entry
  // alone, so both return the one stored first and the other is dropped. The id is still intact
  // here, because Make received a copy of the options.
  return actors_.emplace(id, std::move(made)).first->second;
}

base::Result<std::shared_ptr<Actor>> ActorTable::ForService(const ActorOptions& options) {
  // Refusing the zero identifier means that GetOrMake takes its storing path, so Find can later
  // return the same actor.
  if (options.Actor.ID.IsZero()) {
    return base::Error::New(base::Format("Actor '%s' has no identifier", options.Actor.Name));
  }
  return GetOrMake(options);
}

std::shared_ptr<Actor> ActorTable::Find(const api::UUID& id) const {
  std::lock_guard lock(mu_);
  auto it = actors_.find(id);
  // The shared pointer is copied while the lock is held, so the caller can use the actor after the
  // lock is released.
  return it == actors_.end() ? nullptr : it->second;
}

std::optional<ActorOptions> FindActorOptions(const std::vector<ActorOptions>& list,
                                             const api::UUID& id) {
  for (const ActorOptions& o : list) {
    // Returns a copy, which stays valid when the list changes; with duplicates the earliest entry
    // wins.
    if (o.Actor.ID == id) return o;
  }
  return std::nullopt;
}

std::optional<ActorOptions> FindActorOptionsByName(const std::vector<ActorOptions>& list,
                                                   std::string_view name) {
  for (const ActorOptions& o : list) {
    // The name must match exactly, upper and lower case included.
    if (o.Actor.Name == name) return o;
  }
  return std::nullopt;
}

}  // namespace vesk
