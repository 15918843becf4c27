// ActorProcessingContext: what a processing function works with for one processing request.
//
// Through the context the function reads its inputs (ReadEnvelope, CompleteEnvelope), emits on
// its outputs (OpenOutput, CloseOutput, ForwardEnvelope) and ends the request:
//   - running (not detached): Done, Error and End stream the final state on the request's
//     reply stream; the initial RUNNING state is never streamed;
//   - detached (Detach): the same operations report the end through the client's
//     processing-end delivery instead, at any time and from any thread, also after the
//     request has returned. A function that detaches keeps the context alive with
//     shared_from_this().
// Error streams one message with the bare error text; detached it reports "Error processing:
// <text>". The ending operations do not test IsDone(): a second end streams or reports again.
// ActorLeaving marks the next streamed state.
//
// The context holds its request by shared ownership and reaches the actor's and the client's
// operations through ActorOps (tests substitute them). Once the serving layer has closed the
// context's stream (the processing function returned), a state streamed later is dropped: the
// reply stream has ended.
//
// Thread-safety: every member function is thread-safe. The context has a lock of its own for
// its state; states are sent one at a time, outside that lock.

#ifndef VESK_VESK_PROCESSING_CONTEXT_H_
#define VESK_VESK_PROCESSING_CONTEXT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "vesk/actor.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/envelope_receiver.h"
#include "vesk/envelope_sender.h"
#include "vesk/logger/logger.h"

namespace vesk {

// "No such input".
const base::Error& ErrNoSuchInput();

// The operations a context calls for its actor and client.
class ActorOps {
 public:
  using Status = api::EnvelopeAck_ReceptionStatus;
  virtual ~ActorOps() = default;
  // The client's retrieval from `first` at `position` for reader `client_kind`/`client_id`.
  virtual std::shared_ptr<EnvelopeReceiver> RetrieveEnvelopeFrom(
      const base::CancelToken& ctx, std::string client_kind, std::string client_id,
      api::Envelope first, api::EnvelopePosition position) = 0;
  // The actor's OpenOutput, CloseOutput, SendEnvelope and ProcessingEnd (vesk/actor.h).
  virtual std::unique_ptr<EnvelopeSender> OpenOutput(const api::ProcessingContext& ctx,
                                                     std::string output,
                                                     std::vector<std::string> event_types,
                                                     std::stop_token stop) = 0;
  virtual std::pair<api::EnvelopeAck, base::Error> CloseOutput(const api::ProcessingContext& ctx,
                                                               std::string_view output,
                                                               std::stop_token stop) = 0;
  virtual std::pair<Status, base::Error> SendEnvelope(const api::ProcessingContext& ctx,
                                                      std::string_view output,
                                                      api::Envelope envelope,
                                                      std::stop_token stop) = 0;
  virtual base::Error ProcessingEnd(const api::ProcessingContext& ctx,
                                    api::ActorProcessingState_Status status,
                                    std::vector<api::LogMessage> messages) = 0;
};

// The operations of `actor` and of its client.
std::shared_ptr<ActorOps> ActorBoundOps(std::shared_ptr<const Actor> actor);

class ActorProcessingContext : public std::enable_shared_from_this<ActorProcessingContext> {
 public:
  using SendFn = std::function<base::Error(const api::ActorProcessingState&)>;

  struct Params {
    std::shared_ptr<const api::ActorProcessRequest> request;  // with its processing context
    base::CancelToken ctx;                                    // the request's stream token
    SendFn send;                                              // one state on the reply stream
    std::shared_ptr<const Actor> actor;
    std::shared_ptr<Logger> local_log;  // the client's logger
    std::shared_ptr<ActorOps> ops;
    // Requested when the actor leaves: waits of the outputs on a busy daemon give up then.
    std::stop_token busy_stop;
  };
  static std::shared_ptr<ActorProcessingContext> New(Params params);

  ActorProcessingContext(const ActorProcessingContext&) = delete;
  ActorProcessingContext& operator=(const ActorProcessingContext&) = delete;

  const api::ActorProcessRequest& Request() const { return *request_; }
  const api::ProcessingContext& Processing() const { return processing_; }
  // Cancelled when the caller cancels or falls silent, and once the request has ended.
  const base::CancelToken& Context() const { return ctx_; }
  const Actor& GetActor() const { return *actor_; }
  // The actor's logger (local and bus) and the client's (local only).
  const ActorLogger& Log() const { return actor_->Log; }
  Logger& LocalLog() const { return *local_log_; }

  // ---- inputs ----
  // A receiver of input `name` (the first input of exactly that name), fed by a retrieval.
  // ErrNoSuchInput() when there is none; an input without first fragment or position is
  // refused ("Input '<name>' has no first fragment or position").
  base::Result<std::shared_ptr<EnvelopeReceiver>> ReadEnvelope(std::string_view name) const;
  // ReadEnvelope, then Complete of the receiver within `timeout`.
  base::Result<api::Envelope> CompleteEnvelope(std::string_view name,
                                               std::chrono::nanoseconds timeout) const;

  // ---- outputs ----
  std::unique_ptr<EnvelopeSender> OpenOutput(std::string output,
                                             std::vector<std::string> event_types) const;
  base::Error CloseOutput(std::string_view output) const;
  // Sends {ID of `envelope`, Last} alone: the envelope forwarded by its identifier.
  base::Error ForwardEnvelope(std::string_view output, const api::Envelope& envelope) const;

  // ---- ending ----
  void Done();
  void Error(const base::Error& err);
  void End(api::ActorProcessingState_Status status, std::vector<api::LogMessage> messages);
  void Detach();
  void ActorLeaving();
  bool IsDone() const;
  bool IsDetached() const;
  // The state the next streamed state carries.
  api::ActorProcessingState CurrentState() const;

  // For the serving layer: the processing function has returned; later states are dropped.
  void CloseStream();

 private:
  explicit ActorProcessingContext(Params params);
  // Updates the state and marks done; then streams it or, detached, reports `report`.
  void Finish(api::ActorProcessingState_Status status, std::vector<api::LogMessage> streamed,
              std::vector<api::LogMessage> reported);

  const std::shared_ptr<const api::ActorProcessRequest> request_;
  const api::ProcessingContext processing_;
  const base::CancelToken ctx_;
  const std::shared_ptr<const Actor> actor_;
  const std::shared_ptr<Logger> local_log_;
  const std::shared_ptr<ActorOps> ops_;
  const std::stop_token busy_stop_;

  mutable std::mutex mu_;  // guards the fields below
  api::ActorProcessingState current_;
  bool detached_ = false;
  bool done_ = false;
  SendFn send_;  // cleared by CloseStream

  std::mutex send_mu_;  // one state at a time on the stream
};

}  // namespace vesk

#endif  // VESK_VESK_PROCESSING_CONTEXT_H_
