/*
 * Gives an actor its view of one processing request: inputs to read, outputs to write and a way to
 * report the end. Bus work goes through an ActorOps, which BoundOps implements by forwarding to an
 * Actor. The current state is guarded by mu_, while the reply is sent under send_mu_ with mu_
 * released, so readers of the state need not wait for a send. All endings meet in Finish, which
 * answers on the reply stream or, once detached, through ProcessingEnd.
 */
#include "vesk/processing_context.h"

#include "base/format.h"
#include "base/time_point.h"
#include "natsio/status.h"
#include "vesk/envelope_retrieval.h"

namespace vesk {
namespace {

api::LogMessage ErrorMessage(std::string text) {
  api::LogMessage m;
  m.Time = base::TimePoint::Now();
  m.Level = api::LogLevel::ERROR;
  m.Text = std::move(text);
  return m;
}

// Shares ownership of the actor, so the actor lives at least as long as any context that holds
// these operations.
class BoundOps final : public ActorOps {
 public:
  explicit BoundOps(std::shared_ptr<const Actor> actor) : actor_(std::move(actor)) {}

  std::shared_ptr<EnvelopeReceiver> RetrieveEnvelopeFrom(const base::CancelToken& ctx,
                                                         std::string client_kind,
                                                         std::string client_id, api::Envelope first,
                                                         api::EnvelopePosition position) override {
    // The session is looked up on each call, so a retrieval uses the one current at that moment. A
    // missing session does not fail here: the caller still gets a receiver, and the error comes
    // out of its retrieve call.
    base::Result<std::shared_ptr<const ClientSession>> session = actor_->Session();
    RetrieveCall call;
    if (session.ok() && (*session)->bus->EnvelopeStorage) {
      call = StorageRetrieveCall(*(*session)->bus->EnvelopeStorage, std::move(client_kind),
                                 std::move(client_id));
    } else {
      // A session without envelope storage is reported as a closed connection; otherwise the
      // session's own error is passed on.
      base::Error err = session.ok() ? natsio::ErrConnectionClosed() : session.error();
      // The error is captured by value because the function object is handed on and must not refer
      // to this frame.
      call = [err](const base::CancelToken&, const api::EnvelopePosition&,
                   const std::function<void(api::EnvelopeFragmentAndPosition)>&) { return err; };
    }
    // The qualification is needed: inside this class the plain name finds the member function,
    // which hides the one in the namespace.
    return vesk::RetrieveEnvelopeFrom(ctx, std::move(first), position, std::move(call),
                                      actor_->ClientLog());
  }

  std::unique_ptr<EnvelopeSender> OpenOutput(const api::ProcessingContext& ctx, std::string output,
                                             std::vector<std::string> event_types,
                                             std::stop_token stop) override {
    return actor_->OpenOutput(ctx, std::move(output), std::move(event_types), std::move(stop));
  }

  std::pair<api::EnvelopeAck, base::Error> CloseOutput(const api::ProcessingContext& ctx,
                                                       std::string_view output,
                                                       std::stop_token stop) override {
    return actor_->CloseOutput(ctx, output, std::move(stop));
  }

  std::pair<Status, base::Error> SendEnvelope(const api::ProcessingContext& ctx,
                                              std::string_view output, api::Envelope envelope,
                                              std::stop_token stop) override {
    return actor_->SendEnvelope(ctx, output, std::move(envelope), std::move(stop));
  }

  base::Error ProcessingEnd(const api::ProcessingContext& ctx,
                            api::ActorProcessingState_Status status,
                            std::vector<api::LogMessage> messages) override {
    return actor_->ProcessingEnd(ctx, status, std::move(messages));
  }

 private:
  const std::shared_ptr<const Actor> actor_;
};

}  // namespace

const base::Error& ErrNoSuchInput() {
  static const base::Error e = base::Error::New("No such input");
  return e;
}

std::shared_ptr<ActorOps> ActorBoundOps(std::shared_ptr<const Actor> actor) {
  return std::make_shared<BoundOps>(std::move(actor));
}

std::shared_ptr<ActorProcessingContext> ActorProcessingContext::New(Params params) {
  return std::shared_ptr<ActorProcessingContext>(new ActorProcessingContext(std::move(params)));
}

// The request must not be null, as it is dereferenced here. Members are initialised in the order
// of their declaration, so request_ has to be declared before processing_, which reads it. A
// request without a context gets an empty one.
ActorProcessingContext::ActorProcessingContext(Params params)
    : request_(std::move(params.request)),
      processing_(request_->Context.value_or(api::ProcessingContext{})),
      ctx_(std::move(params.ctx)),
      actor_(std::move(params.actor)),
      local_log_(std::move(params.local_log)),
      ops_(std::move(params.ops)),
      busy_stop_(std::move(params.busy_stop)),
      send_(std::move(params.send)) {
  current_.Context = processing_;
  current_.Status = api::ActorProcessingState_Status::RUNNING;
}

// ---- inputs ----

base::Result<std::shared_ptr<EnvelopeReceiver>> ActorProcessingContext::ReadEnvelope(
    std::string_view name) const {
  // The first input with a matching name decides, even when it is incomplete; a later duplicate is
  // not looked at.
  for (const api::ActorProcessRequest_Input& in : request_->Inputs) {
    if (in.Name != name) continue;
    if (!in.Envelope || !in.Position) {
      return base::Error::New(
          base::Format("Input '%s' has no first fragment or position", std::string(name)));
    }
    // The fragment and position are copied out of the request, which stays as it was, so the same
    // input can be read again with a fresh receiver.
    return ops_->RetrieveEnvelopeFrom(ctx_, "actor", actor_->ID.String(), *in.Envelope,
                                      *in.Position);
  }
  return ErrNoSuchInput();
}

base::Result<api::Envelope> ActorProcessingContext::CompleteEnvelope(
    std::string_view name, std::chrono::nanoseconds timeout) const {
  base::Result<std::shared_ptr<EnvelopeReceiver>> receiver = ReadEnvelope(name);
  if (!receiver.ok()) return receiver.error();
  return (*receiver)->Complete(timeout);
}

// ---- outputs ----

std::unique_ptr<EnvelopeSender> ActorProcessingContext::OpenOutput(
    std::string output, std::vector<std::string> event_types) const {
  return ops_->OpenOutput(processing_, std::move(output), std::move(event_types), busy_stop_);
}

base::Error ActorProcessingContext::CloseOutput(std::string_view output) const {
  // Only the error is passed on; the acknowledgement is dropped.
  return ops_->CloseOutput(processing_, output, busy_stop_).second;
}

base::Error ActorProcessingContext::ForwardEnvelope(std::string_view output,
                                                    const api::Envelope& envelope) const {
  // Forwards by reference: the new envelope carries the ID and is marked last, and whatever else
  // the given one holds is left out.
  api::Envelope forwarded;
  forwarded.ID = envelope.ID;
  forwarded.Last = true;
  return ops_->SendEnvelope(processing_, output, std::move(forwarded), busy_stop_).second;
}

// ---- ending ----

void ActorProcessingContext::Finish(api::ActorProcessingState_Status status,
                                    std::vector<api::LogMessage> streamed,
                                    std::vector<api::LogMessage> reported) {
  // Two message lists come in because the routes word them differently. `streamed` is stored in
  // the state whichever route is taken; `reported` is used only when detached.
  api::ActorProcessingState state;
  SendFn send;
  bool detached = false;
  {
    // The new state, the detached flag and the send function are taken in one locked step, so a
    // Detach that comes later does not alter the route of this ending.
    std::lock_guard lock(mu_);
    current_.Status = status;
    current_.Messages = std::move(streamed);
    done_ = true;
    detached = detached_;
    state = current_;
    send = send_;
  }
  if (detached) {
    // A failure is the delivery's business: it keeps and retries what failed on the connection.
    base::IgnoreError(ops_->ProcessingEnd(processing_, status, std::move(reported)),
                      "reported and retried by the processing-end delivery");
    return;
  }
  if (!send) return;  // the stream has ended
  // Lets one send run at a time. It is taken only after mu_ has been released, so the two locks
  // are not nested here.
  std::lock_guard lock(send_mu_);
  base::IgnoreError(send(state), "the reply stream reports its own failures");
}

void ActorProcessingContext::Done() { Finish(api::ActorProcessingState_Status::SUCCESS, {}, {}); }

void ActorProcessingContext::Error(const base::Error& err) {
  // For an error reading "disk full", the stream carries just that text, while the detached report
  // puts "Error processing: " in front.
  Finish(api::ActorProcessingState_Status::ERROR, {ErrorMessage(err.Text())},
         {ErrorMessage(base::Format("Error processing: %s", err))});
}

void ActorProcessingContext::End(api::ActorProcessingState_Status status,
                                 std::vector<api::LogMessage> messages) {
  // Copied before the move below empties the original; here both routes carry the same messages.
  std::vector<api::LogMessage> reported = messages;
  Finish(status, std::move(messages), std::move(reported));
}

// Sends nothing by itself. It only makes a later Finish report through ProcessingEnd instead of
// the reply stream.
void ActorProcessingContext::Detach() {
  std::lock_guard lock(mu_);
  detached_ = true;
}

// Recorded in the state alone; the reply stream learns of it when Finish sends that state.
void ActorProcessingContext::ActorLeaving() {
  std::lock_guard lock(mu_);
  current_.ActorLeaving = true;
}

bool ActorProcessingContext::IsDone() const {
  std::lock_guard lock(mu_);
  return done_;
}

bool ActorProcessingContext::IsDetached() const {
  std::lock_guard lock(mu_);
  return detached_;
}

api::ActorProcessingState ActorProcessingContext::CurrentState() const {
  std::lock_guard lock(mu_);
  return current_;
}

void ActorProcessingContext::CloseStream() {
  SendFn dropped;
  {
    std::lock_guard lock(mu_);
    dropped = std::move(send_);
    // A moved-from std::function has an unspecified value, so it is cleared explicitly; Finish
    // relies on an empty function to know that the stream has ended.
    send_ = nullptr;
  }
  // A send in progress finishes first; the function goes with `dropped`, outside the lock.
  std::lock_guard lock(send_mu_);
}

}  // namespace vesk
