#include "vesk/envelope_retrieval.h"

#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace vesk {
namespace detail {

struct RetrievalAccess {
  static void Attach(EnvelopeReceiver& receiver, std::unique_ptr<ReceiverTask> task,
                     std::function<void()> on_cancel) {
    receiver.Attach(std::move(task), std::move(on_cancel));
  }
};

}  // namespace detail

namespace {

// One retrieval: the thread that reads the stream into the receiver. Owned by the receiver;
// destroying it ends the stream and joins the thread.
class Retrieval final : public detail::ReceiverTask {
 public:
  Retrieval(EnvelopeReceiver& receiver, OpenEnvelopeStream open, api::EnvelopePosition position,
            std::shared_ptr<Logger> log)
      : receiver_(receiver),
        open_(std::move(open)),
        position_(std::move(position)),
        log_(std::move(log)) {}

  ~Retrieval() override {
    link_.reset();
    Cancel();
    if (thread_.joinable()) thread_.join();
  }

  // Starts the thread; a stop on `ctx` cancels the stream.
  void Start(const base::CancelToken& ctx) {
    thread_ = std::jthread([this] { Run(); });
    link_.emplace(ctx.stop_token(), [this] { Cancel(); });
  }

  // Ends the stream, now or as soon as it is open.
  void Cancel() {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    if (stream_) stream_->Cancel();
  }

 private:
  void Run() {
    base::Result<std::unique_ptr<EnvelopeFragmentStream>> opened = open_(position_);
    if (!opened.ok()) {
      receiver_.SetError(opened.error());
      return;
    }
    EnvelopeFragmentStream* stream = nullptr;
    {
      std::lock_guard lock(mu_);
      stream_ = std::move(opened).value();
      stream = stream_.get();
      if (cancelled_) stream->Cancel();
    }
    for (;;) {
      base::Result<std::optional<api::EnvelopeFragmentAndPosition>> reply = stream->Next();
      if (!reply.ok()) {
        receiver_.SetError(reply.error());
        return;
      }
      if (!reply->has_value()) {
        if (base::Error err = receiver_.Finalize(); err && log_) {
          log_->Errorf("Error finalizing the envelope receiver: %s", err);
        }
        return;
      }
      std::optional<api::Envelope>& fragment = (*reply)->Fragment;
      if (!fragment) continue;
      if (base::Error err = receiver_.AddFragment(std::move(*fragment))) {
        // The stream ends with its cancellation error, which is recorded after this one.
        stream->Cancel();
        receiver_.SetError(err);
      }
    }
  }

  EnvelopeReceiver& receiver_;
  const OpenEnvelopeStream open_;
  const api::EnvelopePosition position_;
  const std::shared_ptr<Logger> log_;

  std::mutex mu_;
  bool cancelled_ = false;
  std::unique_ptr<EnvelopeFragmentStream> stream_;

  std::optional<std::stop_callback<std::function<void()>>> link_;
  std::jthread thread_;
};

void StartRetrieval(EnvelopeReceiver& receiver, const base::CancelToken& ctx,
                    api::EnvelopePosition position, OpenEnvelopeStream open,
                    std::shared_ptr<Logger> log, bool cancellable) {
  auto task =
      std::make_unique<Retrieval>(receiver, std::move(open), std::move(position), std::move(log));
  Retrieval* raw = task.get();
  std::function<void()> on_cancel;
  if (cancellable) on_cancel = [raw] { raw->Cancel(); };
  detail::RetrievalAccess::Attach(receiver, std::move(task), std::move(on_cancel));
  raw->Start(ctx);
}

}  // namespace

std::shared_ptr<EnvelopeReceiver> RetrieveEnvelope(const base::CancelToken& ctx,
                                                   const api::UUID& envelope_id,
                                                   OpenEnvelopeStream open,
                                                   std::shared_ptr<Logger> log,
                                                   EnvelopeReceiver::Limits limits) {
  std::shared_ptr<EnvelopeReceiver> receiver = EnvelopeReceiver::NewSimple(envelope_id, limits);
  api::EnvelopePosition position;
  position.EnvelopeID = envelope_id;
  position.Start = true;
  StartRetrieval(*receiver, ctx, std::move(position), std::move(open), std::move(log), false);
  return receiver;
}

std::shared_ptr<EnvelopeReceiver> RetrieveEnvelopeFrom(
    const base::CancelToken& ctx, api::Envelope first, const api::EnvelopePosition& position,
    OpenEnvelopeStream open, std::shared_ptr<Logger> log, EnvelopeReceiver::Limits limits) {
  // The first fragment's error shows as the receiver's status and last error.
  std::shared_ptr<EnvelopeReceiver> receiver =
      EnvelopeReceiver::New(std::string(), std::move(first), limits).first;
  if (receiver->GetStatus() != EnvelopeReceiver::Status::RECEIVING) return receiver;
  StartRetrieval(*receiver, ctx, position, std::move(open), std::move(log), true);
  return receiver;
}

}  // namespace vesk
