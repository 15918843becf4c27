/*
 * Connects a streamed call to a receiver. RetrieveEnvelope and RetrieveEnvelopeFrom create the
 * receiver, and StartRetrieval gives it a Retrieval whose thread runs the RetrieveCall. Each reply
 * goes to AddFragment on that thread, and the value the call returns decides between SetError and
 * Finalize. Storage stubs and pull streams are both wrapped as a RetrieveCall, so Retrieval knows
 * one interface. The receiver owns the Retrieval, which refers back by plain reference; a shared
 * pointer there would form a cycle and keep both alive.
 */
#include "vesk/envelope_retrieval.h"

#include <stop_token>
#include <thread>
#include <utility>

namespace vesk {
namespace detail {

// Passes the task on to EnvelopeReceiver::Attach. It has a named namespace because other files
// could not name a type from the unnamed one below.
struct RetrievalAccess {
  static void Attach(EnvelopeReceiver& receiver, std::unique_ptr<ReceiverTask> task,
                     std::function<void()> on_cancel) {
    receiver.Attach(std::move(task), std::move(on_cancel));
  }
};

}  // namespace detail

namespace {

// One retrieval: the thread that runs the streamed call into the receiver. Owned by the
// receiver; destroying it ends the stream and joins the thread.
class Retrieval final : public detail::ReceiverTask {
 public:
  Retrieval(EnvelopeReceiver& receiver, const base::CancelToken& ctx, RetrieveCall call,
            api::EnvelopePosition position, std::shared_ptr<Logger> log)
      : receiver_(receiver),
        call_(std::move(call)),
        position_(std::move(position)),
        log_(std::move(log)),
        source_(ctx) {}

  // Cancels first, because the join would otherwise wait for a stream that may never end. Joining
  // here keeps the call and the token source alive until Run has returned. It must not run on the
  // retrieval thread, which cannot join itself, so that thread must never drop the last reference
  // to the receiver.
  ~Retrieval() override {
    Cancel();
    if (thread_.joinable()) thread_.join();
  }

  void Start() {
    // Run takes no stop token, so the thread's own stop request has no effect; source_ is what
    // ends the stream.
    thread_ = std::jthread([this] { Run(); });
  }

  // Ends the stream, now or as soon as it is open.
  void Cancel() { source_.Cancel(); }

 private:
  void Run() {
    base::Error err =
        call_(source_.Token(), position_, [this](api::EnvelopeFragmentAndPosition reply) {
          if (!reply.Fragment) return;
          if (base::Error refused = receiver_.AddFragment(std::move(*reply.Fragment))) {
            // The stream ends with its cancellation error, which is recorded after this one.
            source_.Cancel();
            receiver_.SetError(refused);
          }
        });
    // Finalize is skipped after a failure, as it would report an incomplete envelope instead of
    // the cause.
    if (err) {
      receiver_.SetError(err);
      return;
    }
    // The receiver records this error itself; without a logger only the message is lost.
    if (base::Error fin = receiver_.Finalize(); fin && log_) {
      log_->Errorf("Error finalizing the envelope receiver: %s", fin);
    }
  }

  EnvelopeReceiver& receiver_;
  const RetrieveCall call_;
  const api::EnvelopePosition position_;
  const std::shared_ptr<Logger> log_;
  base::CancelSource source_;  // tied to the caller's token
  std::jthread thread_;
};

void StartRetrieval(EnvelopeReceiver& receiver, const base::CancelToken& ctx,
                    api::EnvelopePosition position, RetrieveCall call, std::shared_ptr<Logger> log,
                    bool cancellable) {
  auto task = std::make_unique<Retrieval>(receiver, ctx, std::move(call), std::move(position),
                                          std::move(log));
  // Taken before the move below empties the pointer. It stays valid for on_cancel as long as the
  // receiver keeps the task.
  Retrieval* raw = task.get();
  std::function<void()> on_cancel;
  if (cancellable) on_cancel = [raw] { raw->Cancel(); };
  detail::RetrievalAccess::Attach(receiver, std::move(task), std::move(on_cancel));
  // Started only after Attach, so that no fragment or error arrives before the receiver owns the
  // task.
  raw->Start();
}

}  // namespace

RetrieveCall StorageRetrieveCall(api::EnvelopeStorageClient stub, std::string client_kind,
                                 std::string client_id) {
  return [stub = std::move(stub), kind = std::move(client_kind), id = std::move(client_id)](
             const base::CancelToken& ctx, const api::EnvelopePosition& position,
             const std::function<void(api::EnvelopeFragmentAndPosition)>& on_reply) {
    // The handler keeps a reference to on_reply, which is valid only until this call returns;
    // Retrieve must not use the handler after that.
    return stub.Retrieve(ctx, kind, id, position,
                         [&on_reply](const base::CancelToken&, api::EnvelopeFragmentAndPosition r) {
                           on_reply(std::move(r));
                         });
  };
}

RetrieveCall StreamRetrieveCall(OpenEnvelopeStream open) {
  return [open = std::move(open)](
             const base::CancelToken& ctx, const api::EnvelopePosition& position,
             const std::function<void(api::EnvelopeFragmentAndPosition)>& on_reply) -> base::Error {
    // Opening happens on the retrieval thread, so a failure shows as the receiver's last error and
    // not at the caller of RetrieveEnvelope.
    base::Result<std::unique_ptr<EnvelopeFragmentStream>> opened = open(position);
    if (!opened.ok()) return opened.error();
    // Declared before the stop callback, so it is destroyed after it. The callback's destructor
    // waits for a Cancel running on another thread, which therefore never meets a deleted stream.
    std::unique_ptr<EnvelopeFragmentStream> stream = std::move(opened).value();
    // Runs at once when the token is already cancelled.
    std::stop_callback cancel(ctx.stop_token(), [s = stream.get()] { s->Cancel(); });
    for (;;) {
      base::Result<std::optional<api::EnvelopeFragmentAndPosition>> reply = stream->Next();
      if (!reply.ok()) return reply.error();
      if (!reply->has_value()) return {};
      on_reply(std::move(**reply));
    }
  };
}

std::shared_ptr<EnvelopeReceiver> RetrieveEnvelope(const base::CancelToken& ctx,
                                                   const api::UUID& envelope_id, RetrieveCall call,
                                                   std::shared_ptr<Logger> log,
                                                   EnvelopeReceiver::Limits limits) {
  std::shared_ptr<EnvelopeReceiver> receiver = EnvelopeReceiver::NewSimple(envelope_id, limits);
  api::EnvelopePosition position;
  position.EnvelopeID = envelope_id;
  position.Start = true;
  StartRetrieval(*receiver, ctx, std::move(position), std::move(call), std::move(log), false);
  return receiver;
}

std::shared_ptr<EnvelopeReceiver> RetrieveEnvelope(const base::CancelToken& ctx,
                                                   const api::UUID& envelope_id,
                                                   OpenEnvelopeStream open,
                                                   std::shared_ptr<Logger> log,
                                                   EnvelopeReceiver::Limits limits) {
  return RetrieveEnvelope(ctx, envelope_id, StreamRetrieveCall(std::move(open)), std::move(log),
                          limits);
}

std::shared_ptr<EnvelopeReceiver> RetrieveEnvelopeFrom(
    const base::CancelToken& ctx, api::Envelope first, const api::EnvelopePosition& position,
    RetrieveCall call, std::shared_ptr<Logger> log, EnvelopeReceiver::Limits limits) {
  // The first fragment's error shows as the receiver's status and last error.
  std::shared_ptr<EnvelopeReceiver> receiver =
      EnvelopeReceiver::New(std::string(), std::move(first), limits).first;
  // Accepted or failed already: the call is dropped unused and no thread starts.
  if (receiver->GetStatus() != EnvelopeReceiver::Status::RECEIVING) return receiver;
  StartRetrieval(*receiver, ctx, position, std::move(call), std::move(log), true);
  return receiver;
}

// Wrapping does not call `open`, so a first fragment that ends the reception still opens nothing.
std::shared_ptr<EnvelopeReceiver> RetrieveEnvelopeFrom(
    const base::CancelToken& ctx, api::Envelope first, const api::EnvelopePosition& position,
    OpenEnvelopeStream open, std::shared_ptr<Logger> log, EnvelopeReceiver::Limits limits) {
  return RetrieveEnvelopeFrom(ctx, std::move(first), position, StreamRetrieveCall(std::move(open)),
                              std::move(log), limits);
}

}  // namespace vesk
