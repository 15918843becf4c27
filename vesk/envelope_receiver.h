// EnvelopeReceiver: one envelope put back together from its fragments while they arrive.
//
// Fragments may arrive in any order. The receiver keeps those that are not next and merges,
// in order, every fragment the validator (vesk/tools/envelope_validator.h) says is next,
// repeating until nothing more merges: fragments arriving 3, 1, 2 merge 1 on arrival and 2 and
// 3 together. Each merged event's items go to a queue of their own; consumers take them in
// batches (NextItems), one by one (ItemStream), or wait for the whole envelope (Complete).
//
// Status: RECEIVING from creation, then ACCEPTED (complete and valid) or ERROR (a validation
// error, an error recorded by the retrieval or SetError, a stream that ended while incomplete);
// it never returns to RECEIVING, and Done() closes exactly when it leaves it. A later
// SetError still turns ACCEPTED into ERROR and replaces the last error.
//
// Fragments held because they are not next are bounded (Limits): beyond the bound the
// reception ends in ERROR instead of growing without limit.
//
// Two events of one type: the type leads to the first announced one.
//
// Threads: every member function is thread-safe; any number of consumers may wait at once.
// Waits cost no thread: WaitEventTypes waits until its deadline on the receiver's condition
// variable, Complete and WaitCompletion on Done(). No user code runs under the receiver's lock
// (Cancel runs its action after releasing it).
//
// Ownership: receivers live in shared_ptrs (item streams keep theirs alive). A receiver made by
// RetrieveEnvelope/RetrieveEnvelopeFrom (vesk/envelope_retrieval.h) owns its retrieval thread;
// its destructor cancels the stream and joins the thread.

#ifndef VESK_VESK_ENVELOPE_RECEIVER_H_
#define VESK_VESK_ENVELOPE_RECEIVER_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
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
#include "base/event.h"
#include "vesk/api/enums.h"
#include "vesk/api/item.h"
#include "vesk/api/records.h"
#include "vesk/api/uuid.h"
#include "vesk/item_queue.h"
#include "vesk/tools/envelope_validator.h"

namespace vesk {

// "Receiver is done receiving": a fragment after the end of reception; Finalize after an error.
const base::Error& ErrWrongStatus();
// "Incomplete envelope": the stream ended before the envelope was complete.
const base::Error& ErrIncompleteEnvelope();
// "Timeout": Complete's time-out passed first.
const base::Error& ErrTimeout();
// "Reception error": the reception failed without a recorded error.
const base::Error& ErrReceptionError();
// "Event types are not known yet" (no reception operation returns it; unknown types show as an
// empty list).
const base::Error& ErrEventTypesNotKnown();

class ItemStream;
namespace detail {
// Work a receiver owns and ends with it: destroying a task stops and joins what it runs.
class ReceiverTask {
 public:
  virtual ~ReceiverTask() = default;
};
struct RetrievalAccess;
}  // namespace detail

// What a receiver holds of fragments that are not next yet (item bytes only).
struct ReceiverLimits {
  size_t max_pending_fragments = 1024;
  size_t max_pending_bytes = size_t{64} << 20;
};

class EnvelopeReceiver : public std::enable_shared_from_this<EnvelopeReceiver> {
 public:
  using Status = api::EnvelopeAck_ReceptionStatus;
  using Duration = std::chrono::nanoseconds;

  using Limits = ReceiverLimits;

  // A receiver for `first`'s envelope, named after `input`, with `first` already added; the
  // error is AddFragment's. The receiver is returned in every case (in ERROR after a failure).
  static std::pair<std::shared_ptr<EnvelopeReceiver>, base::Error> New(std::string input,
                                                                       api::Envelope first,
                                                                       Limits limits = {});
  // A receiver for envelope `id` (all zero: the first merged fragment's), with no fragment yet.
  static std::shared_ptr<EnvelopeReceiver> NewSimple(const api::UUID& id, Limits limits = {});

  EnvelopeReceiver(const EnvelopeReceiver&) = delete;
  EnvelopeReceiver& operator=(const EnvelopeReceiver&) = delete;
  // Ends an attached retrieval (cancels its stream) and joins its thread.
  ~EnvelopeReceiver();

  api::UUID ID() const;
  const std::string& Input() const { return input_; }

  // Adds a fragment and merges what became next. ErrWrongStatus() once the reception ended; a
  // validation error (recorded: status ERROR, the fragment's items are not queued); the bound
  // error when too many fragments wait for their turn.
  base::Error AddFragment(api::Envelope fragment);
  // The stream has ended: ACCEPTED gives none; ERROR gives ErrWrongStatus(); RECEIVING records
  // ErrIncompleteEnvelope() and returns it.
  base::Error Finalize();
  // Records `err` (status ERROR; the most recent error wins) and wakes every waiter.
  void SetError(base::Error err);

  Status GetStatus() const;
  base::Error LastError() const;
  // Runs the cancel action a retrieval installed, if any (outside the lock).
  void Cancel();
  // Closed when the status leaves RECEIVING.
  const base::Event& Done() const { return done_; }

  // The announced events' types in announced order (duplicates included); empty until every
  // announced event has been seen with its type.
  std::vector<std::string> EventTypes() const;
  // As EventTypes, waiting up to `timeout` for a non-empty list; empty on time-out.
  std::vector<std::string> WaitEventTypes(Duration timeout) const;
  // One Event per announced event (ID, Type, announced ItemCount and Checksum, no items);
  // empty until the types are known.
  std::vector<api::Event> Events() const;

  // Takes up to `n` queued items of the event of `type`, without waiting.
  std::vector<api::Item> NextItems(std::string_view type, size_t n);
  // A pull stream over the items of the event of `type`, as they are merged (see ItemStream).
  // The type is looked up now: before the types are known, or for an unknown type, the
  // stream yields nothing and ends when the reception ends.
  ItemStream GetItemStream(std::string_view type);

  // True when the reception ends within `timeout`.
  bool WaitCompletion(Duration timeout) const;
  // Waits up to `timeout` for the end of reception. ErrTimeout() when it did not end (nothing
  // changes); the last error (or ErrReceptionError()) when it failed; otherwise the envelope:
  // the announced events in order, each with Index 1, its announced count and checksum, and the
  // items still queued (copies: the queues keep them). Last is true.
  base::Result<api::Envelope> Complete(Duration timeout) const;

 private:
  struct PrivateTag {};
  friend class ItemStream;
  friend struct detail::RetrievalAccess;

 public:
  EnvelopeReceiver(PrivateTag, const api::UUID& id, std::string input, Limits limits);

 private:
  // Gives the receiver its retrieval task, and the action Cancel runs (may be empty).
  void Attach(std::unique_ptr<detail::ReceiverTask> task, std::function<void()> on_cancel);

  // Everything below runs with mu_ held.
  base::Error TryFlushPending();
  base::Error Merge(api::Envelope fragment);
  void SetErrorLocked(base::Error err);
  std::vector<std::string> EventTypesLocked() const;
  // The event as announced so far: ID, Type, ItemCount and Checksum, nothing else.
  api::Event AnnouncedEvent(const api::UUID& id) const;
  api::UUID EventOfType(std::string_view type) const;
  ItemQueue& QueueOf(const api::UUID& event) { return item_queues_[event]; }

  // Waits (with the stop token) while the reception goes on, the event is incomplete and its
  // queue is empty; then takes up to `n` of its items (none: the stream has ended).
  std::vector<api::Item> WaitNextItems(const api::UUID& event, size_t n, std::stop_token stop);

  const std::string input_;
  const Limits limits_;

  mutable std::mutex mu_;
  mutable std::condition_variable_any cond_;
  api::UUID id_;
  Status status_ = Status::RECEIVING;
  tools::EnvelopeValidator validator_;
  base::Error last_error_;
  std::deque<api::Envelope> pending_;
  size_t pending_bytes_ = 0;
  std::map<api::UUID, ItemQueue> item_queues_;
  std::optional<std::map<std::string, api::UUID, std::less<>>> events_by_type_;
  std::function<void()> on_cancel_;
  base::Event done_;

  // Set once by the retrieval functions; destroyed first (it joins a thread that uses the
  // members above).
  std::unique_ptr<detail::ReceiverTask> retrieval_;
};

// The items of one event, pulled on the consumer's own thread: Next() takes up to 100 items
// per locked step from the receiver and hands them out one by one. No thread runs behind it,
// so a consumer that stops reading leaves nothing behind. The stream ends (Next gives nothing)
// when the event is complete and drained, or when the reception has ended and the event's
// queue is drained; GetStatus() and LastError() tell the two apart.
//
// One consumer per stream (not thread-safe); movable, not copyable.
class ItemStream {
 public:
  // The next item, waiting for it while the reception goes on. Nothing when the stream has
  // ended, or when a stop was requested on `stop` first.
  std::optional<api::Item> Next(std::stop_token stop = {});

 private:
  friend class EnvelopeReceiver;
  ItemStream(std::shared_ptr<EnvelopeReceiver> receiver, const api::UUID& event)
      : receiver_(std::move(receiver)), event_(event) {}

  static constexpr size_t kBatch = 100;
  std::shared_ptr<EnvelopeReceiver> receiver_;
  api::UUID event_;
  std::deque<api::Item> batch_;
  bool ended_ = false;
};

}  // namespace vesk

#endif  // VESK_VESK_ENVELOPE_RECEIVER_H_
