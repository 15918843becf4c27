// Reading an envelope from the daemon's streamed envelope storage into a receiver.
//
// The retrieval reaches the bus through a RetrieveCall: the envelope-storage `Retrieve` call
// of the client's bus facade (StorageRetrieveCall, the reader's kind and identifier bound in),
// or any pull stream (EnvelopeFragmentStream, for tests and other sources). RetrieveEnvelope
// and RetrieveEnvelopeFrom return the receiver at once; a thread of the receiver's own runs
// the call under a token derived from `ctx` and feeds every streamed fragment to it:
//   - a fragment the receiver refuses cancels the stream and is recorded; the stream then ends
//     with its cancellation error, which becomes the last error;
//   - a stream that fails records its error;
//   - a stream that ends normally finalises the receiver; an error from that is logged
//     "Error finalizing the envelope receiver: %s";
//   - a reply without a fragment is skipped.
// The thread lives until the stream ends. Cancelling `ctx` ends the stream; so does Cancel() of
// a receiver from RetrieveEnvelopeFrom (one from RetrieveEnvelope has no cancel action), and so
// does destroying the receiver, whose destructor joins the thread.

#ifndef VESK_VESK_ENVELOPE_RETRIEVAL_H_
#define VESK_VESK_ENVELOPE_RETRIEVAL_H_

#include <functional>
#include <memory>
#include <optional>

#include <string>

#include "base/cancel.h"
#include "base/error.h"
#include "vesk/api/records.h"
#include "vesk/api/rpc_stubs.h"
#include "vesk/envelope_receiver.h"
#include "vesk/logger/logger.h"

namespace vesk {

// The calling side of one streamed envelope retrieval.
class EnvelopeFragmentStream {
 public:
  virtual ~EnvelopeFragmentStream() = default;

  // Blocks until the next reply. A reply: the value holds it. The normal end of the stream: the
  // value is empty. Any other end: the error that ended it (after Cancel, the cancellation
  // error). Called from one thread only, until it returns an empty value or an error.
  virtual base::Result<std::optional<api::EnvelopeFragmentAndPosition>> Next() = 0;

  // Ends the stream from any thread, without blocking: a waiting or later Next() returns the
  // cancellation error. Calling it again does nothing.
  virtual void Cancel() = 0;
};

// Opens the streamed retrieval of an envelope from `position`.
using OpenEnvelopeStream = std::function<base::Result<std::unique_ptr<EnvelopeFragmentStream>>(
    const api::EnvelopePosition& position)>;

// One streamed retrieval from `position`, run on the retrieval thread: hands each reply to
// `on_reply` on that thread and returns when the stream ends: no error after its normal end,
// else the error that ended it. Cancelling `ctx` ends the stream (with its cancellation
// error).
using RetrieveCall = std::function<base::Error(
    const base::CancelToken& ctx, const api::EnvelopePosition& position,
    const std::function<void(api::EnvelopeFragmentAndPosition)>& on_reply)>;

// The `Retrieve` call of `stub` for the reader `client_kind` / `client_id` (its subject
// vesk.default.envelopestorage.retrieve.<kind>.<id>).
RetrieveCall StorageRetrieveCall(api::EnvelopeStorageClient stub, std::string client_kind,
                                 std::string client_id);

// A RetrieveCall over pull streams opened by `open`.
RetrieveCall StreamRetrieveCall(OpenEnvelopeStream open);

// A receiver for envelope `envelope_id`, filled from a stream opened at {envelope_id, Start}.
// Its Cancel() does nothing.
std::shared_ptr<EnvelopeReceiver> RetrieveEnvelope(const base::CancelToken& ctx,
                                                   const api::UUID& envelope_id, RetrieveCall call,
                                                   std::shared_ptr<Logger> log,
                                                   EnvelopeReceiver::Limits limits = {});
std::shared_ptr<EnvelopeReceiver> RetrieveEnvelope(const base::CancelToken& ctx,
                                                   const api::UUID& envelope_id,
                                                   OpenEnvelopeStream open,
                                                   std::shared_ptr<Logger> log,
                                                   EnvelopeReceiver::Limits limits = {});

// A receiver that starts from `first`. When `first` already ends the reception (complete, or
// refused) no stream is opened; otherwise the rest comes from a stream opened at `position`,
// and the receiver's Cancel() ends that stream.
std::shared_ptr<EnvelopeReceiver> RetrieveEnvelopeFrom(
    const base::CancelToken& ctx, api::Envelope first, const api::EnvelopePosition& position,
    RetrieveCall call, std::shared_ptr<Logger> log, EnvelopeReceiver::Limits limits = {});
std::shared_ptr<EnvelopeReceiver> RetrieveEnvelopeFrom(
    const base::CancelToken& ctx, api::Envelope first, const api::EnvelopePosition& position,
    OpenEnvelopeStream open, std::shared_ptr<Logger> log, EnvelopeReceiver::Limits limits = {});

}  // namespace vesk

#endif  // VESK_VESK_ENVELOPE_RETRIEVAL_H_
