/*
 * Puts one envelope together from fragments and hands out its items while it grows. AddFragment
 * places a fragment among the pending ones, and TryFlushPending passes those that are next to
 * Merge, which asks the validator first and then moves the items into a queue per event. One mutex
 * guards the changing state; each merge or error wakes the condition variable that WaitEventTypes
 * and WaitNextItems sleep on, while Complete waits on done_. ItemStream pulls batches through
 * WaitNextItems and serves them without the lock.
 */
#include "vesk/envelope_receiver.h"

#include <utility>

#include "base/format.h"

namespace vesk {
namespace {

size_t ItemBytes(const api::Envelope& fragment) {
  size_t n = 0;
  for (const api::Event& event : fragment.Events) {
    for (const api::Item& item : event.Items) n += item.size();
  }
  return n;
}

}  // namespace

const base::Error& ErrWrongStatus() {
  static const base::Error e = base::Error::New("Receiver is done receiving");
  return e;
}
const base::Error& ErrIncompleteEnvelope() {
  static const base::Error e = base::Error::New("Incomplete envelope");
  return e;
}
const base::Error& ErrTimeout() {
  static const base::Error e = base::Error::New("Timeout");
  return e;
}
const base::Error& ErrReceptionError() {
  static const base::Error e = base::Error::New("Reception error");
  return e;
}
const base::Error& ErrEventTypesNotKnown() {
  static const base::Error e = base::Error::New("Event types are not known yet");
  return e;
}

EnvelopeReceiver::EnvelopeReceiver(PrivateTag, const api::UUID& id, std::string input,
                                   Limits limits)
    : input_(std::move(input)), limits_(limits), id_(id) {}

// Joins before any member is destroyed, because the retrieval thread uses them until it ends. mu_
// is not held here, since that thread may still need it to finish.
EnvelopeReceiver::~EnvelopeReceiver() { retrieval_.reset(); }

std::pair<std::shared_ptr<EnvelopeReceiver>, base::Error> EnvelopeReceiver::New(std::string input,
                                                                                api::Envelope first,
                                                                                Limits limits) {
  auto receiver =
      std::make_shared<EnvelopeReceiver>(PrivateTag{}, first.ID, std::move(input), limits);
  // The constructor has copied the identifier, so the fragment can be moved now.
  base::Error err = receiver->AddFragment(std::move(first));
  return {std::move(receiver), std::move(err)};
}

std::shared_ptr<EnvelopeReceiver> EnvelopeReceiver::NewSimple(const api::UUID& id, Limits limits) {
  return std::make_shared<EnvelopeReceiver>(PrivateTag{}, id, std::string(), limits);
}

void EnvelopeReceiver::Attach(std::unique_ptr<detail::ReceiverTask> task,
                              std::function<void()> on_cancel) {
  std::lock_guard lock(mu_);
  retrieval_ = std::move(task);
  on_cancel_ = std::move(on_cancel);
}

api::UUID EnvelopeReceiver::ID() const {
  std::lock_guard lock(mu_);
  return id_;
}

base::Error EnvelopeReceiver::AddFragment(api::Envelope fragment) {
  std::lock_guard lock(mu_);
  if (status_ != Status::RECEIVING) return ErrWrongStatus();
  // Counted before the flush, which subtracts the bytes of each fragment it merges; a fragment
  // that is next thus adds and removes its own share.
  pending_bytes_ += ItemBytes(fragment);
  pending_.push_back(std::move(fragment));
  if (base::Error err = TryFlushPending()) return err;
  // Checked after the flush, so only fragments still waiting count. With the default limit 1024
  // may wait, and one more ends the reception.
  if (pending_.size() > limits_.max_pending_fragments ||
      pending_bytes_ > limits_.max_pending_bytes) {
    base::Error err = base::Error::New(base::Format(
        "Too many fragments out of order: %d held with %d bytes of items (at most "
        "%d fragments, %d bytes)",
        pending_.size(), pending_bytes_, limits_.max_pending_fragments, limits_.max_pending_bytes));
    SetErrorLocked(err);
    return err;
  }
  return {};
}

base::Error EnvelopeReceiver::TryFlushPending() {
  // A merge can make a fragment kept earlier in the same pass the next one, so passes repeat until
  // one merges nothing. With 1 merged and 3, 2 pending, the first pass keeps 3 and merges 2, and
  // the second merges 3.
  for (;;) {
    std::deque<api::Envelope> kept;
    bool merged = false;
    while (!pending_.empty()) {
      api::Envelope fragment = std::move(pending_.front());
      pending_.pop_front();
      if (!validator_.IsNext(fragment)) {
        kept.push_back(std::move(fragment));
        continue;
      }
      merged = true;
      // Must come before the move below, which takes the items away.
      pending_bytes_ -= ItemBytes(fragment);
      // On an error nothing is put back: SetErrorLocked has already cleared the pending fragments
      // and their byte count.
      if (base::Error err = Merge(std::move(fragment))) return err;
    }
    pending_ = std::move(kept);
    if (!merged) return {};
  }
}

base::Error EnvelopeReceiver::Merge(api::Envelope fragment) {
  if (id_.IsZero()) id_ = fragment.ID;
  // The validator sees the fragment while its items are still in place, and a refusal returns
  // before any of them is queued.
  if (base::Error err = validator_.Add(fragment)) {
    SetErrorLocked(err);
    return err;
  }
  // Built once, in the first merge after which the types are known; until then lookups by type
  // find nothing.
  if (validator_.EventTypesKnown() && !events_by_type_) {
    events_by_type_.emplace();
    // The first announced event of a type keeps it.
    for (const api::UUID& id : validator_.ExpectedEvents()) {
      if (const tools::EventValidator* ev = validator_.FindEvent(id)) {
        events_by_type_->emplace(ev->Type, id);
      }
    }
  }
  // Items are queued in the same locked step in which the validator accepts them, so nobody
  // sees an event complete whose items are not queued yet.
  for (api::Event& event : fragment.Events) QueueOf(event.ID).Add(std::move(event.Items));
  if (validator_.Complete()) {
    // Being complete is not enough: an error from this check ends in ERROR, though items queued so
    // far can still be taken.
    if (base::Error err = validator_.Check()) {
      SetErrorLocked(err);
      return err;
    }
    status_ = Status::ACCEPTED;
    // Closed under the lock after the status is set, so a waiter that then takes the lock sees the
    // final status.
    done_.Close();
  }
  // Wakes all waiters because they share one condition variable but wait for different events or
  // for the types.
  cond_.notify_all();
  return {};
}

// Does not look at the current status, so it also overrides ACCEPTED. The item queues are left
// alone for consumers to drain.
void EnvelopeReceiver::SetErrorLocked(base::Error err) {
  status_ = Status::ERROR;
  last_error_ = std::move(err);
  pending_.clear();
  pending_bytes_ = 0;
  cond_.notify_all();
  done_.Close();
}

void EnvelopeReceiver::SetError(base::Error err) {
  std::lock_guard lock(mu_);
  SetErrorLocked(std::move(err));
}

base::Error EnvelopeReceiver::Finalize() {
  std::lock_guard lock(mu_);
  switch (status_) {
    case Status::ACCEPTED:
      return {};
    case Status::RECEIVING:
      // The status becomes ERROR here, so a second call returns ErrWrongStatus() instead.
      SetErrorLocked(ErrIncompleteEnvelope());
      return last_error_;
    default:
      return ErrWrongStatus();
  }
}

EnvelopeReceiver::Status EnvelopeReceiver::GetStatus() const {
  std::lock_guard lock(mu_);
  return status_;
}

base::Error EnvelopeReceiver::LastError() const {
  std::lock_guard lock(mu_);
  return last_error_;
}

void EnvelopeReceiver::Cancel() {
  std::function<void()> action;
  {
    std::lock_guard lock(mu_);
    // Copied under the lock and run outside it, so the action may call back into the receiver
    // without a deadlock.
    action = on_cancel_;
  }
  if (action) action();
}

std::vector<std::string> EnvelopeReceiver::EventTypesLocked() const {
  std::vector<std::string> types;
  if (!validator_.EventTypesKnown()) return types;
  for (const api::UUID& id : validator_.ExpectedEvents()) {
    const tools::EventValidator* ev = validator_.FindEvent(id);
    types.push_back(ev != nullptr ? ev->Type : std::string());
  }
  return types;
}

std::vector<std::string> EnvelopeReceiver::EventTypes() const {
  std::lock_guard lock(mu_);
  return EventTypesLocked();
}

std::vector<std::string> EnvelopeReceiver::WaitEventTypes(Duration timeout) const {
  std::unique_lock lock(mu_);
  std::vector<std::string> types = EventTypesLocked();
  // A zero or negative time-out makes this a plain poll.
  if (!types.empty() || timeout <= Duration::zero()) return types;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  cond_.wait_until(lock, deadline, [&] {
    // Refreshed under the lock at each wake-up, so the list returned is the one that ended the
    // wait.
    types = EventTypesLocked();
    return !types.empty();
  });
  return types;
}

std::vector<api::Event> EnvelopeReceiver::Events() const {
  std::lock_guard lock(mu_);
  std::vector<api::Event> events;
  if (!validator_.EventTypesKnown()) return events;
  for (const api::UUID& id : validator_.ExpectedEvents()) events.push_back(AnnouncedEvent(id));
  return events;
}

api::Event EnvelopeReceiver::AnnouncedEvent(const api::UUID& id) const {
  api::Event event;
  event.ID = id;
  if (const tools::EventValidator* ev = validator_.FindEvent(id)) {
    event.Type = ev->Type;
    event.ItemCount = ev->ItemCount;
    event.Checksum = ev->Checksum;
  }
  return event;
}

api::UUID EnvelopeReceiver::EventOfType(std::string_view type) const {
  if (!events_by_type_) return {};
  auto it = events_by_type_->find(type);
  return it == events_by_type_->end() ? api::UUID() : it->second;
}

std::vector<api::Item> EnvelopeReceiver::NextItems(std::string_view type, size_t n) {
  std::lock_guard lock(mu_);
  auto it = item_queues_.find(EventOfType(type));
  if (it == item_queues_.end()) return {};
  return it->second.RemoveN(n);
}

ItemStream EnvelopeReceiver::GetItemStream(std::string_view type) {
  api::UUID event;
  {
    std::lock_guard lock(mu_);
    event = EventOfType(type);
  }
  return ItemStream(shared_from_this(), event);
}

std::vector<api::Item> EnvelopeReceiver::WaitNextItems(const api::UUID& event, size_t n,
                                                       std::stop_token stop) {
  std::unique_lock lock(mu_);
  // The reference stays valid while the wait releases the lock: inserting other queues does not
  // move map entries, and none is erased.
  ItemQueue& queue = QueueOf(event);
  cond_.wait(lock, stop, [&] {
    // Queued items satisfy the wait whatever the status, so those merged before an error are still
    // delivered.
    if (status_ != Status::RECEIVING || !queue.Empty()) return true;
    const tools::EventValidator* ev = validator_.FindEvent(event);
    return ev != nullptr && ev->Complete;
  });
  return queue.RemoveN(n);
}

bool EnvelopeReceiver::WaitCompletion(Duration timeout) const { return done_.WaitFor(timeout); }

base::Result<api::Envelope> EnvelopeReceiver::Complete(Duration timeout) const {
  // Waits without mu_, so fragments can be added meanwhile; afterwards the status is ACCEPTED or
  // ERROR.
  if (!WaitCompletion(timeout)) return ErrTimeout();
  std::lock_guard lock(mu_);
  // The fallback serves a SetError call that was given an empty error.
  if (status_ == Status::ERROR) return last_error_ ? last_error_ : ErrReceptionError();
  api::Envelope envelope;
  envelope.ID = validator_.EnvelopeID();
  envelope.Last = true;
  envelope.EventIDs = validator_.ExpectedEvents();
  for (const api::UUID& id : envelope.EventIDs) {
    api::Event event = AnnouncedEvent(id);
    event.Index = 1;
    if (auto it = item_queues_.find(id); it != item_queues_.end()) {
      // Items already taken are missing here while ItemCount keeps the announced number: after two
      // of five were taken, the event has ItemCount 5 and three items.
      event.Items = it->second.Peek();
    }
    envelope.Events.push_back(std::move(event));
  }
  return envelope;
}

std::optional<api::Item> ItemStream::Next(std::stop_token stop) {
  // The receiver is asked only when the local batch is used up: 250 queued items are fetched as
  // 100, 100 and 50. Once ended, it is not asked again.
  if (batch_.empty() && !ended_) {
    std::vector<api::Item> items = receiver_->WaitNextItems(event_, kBatch, stop);
    if (items.empty()) {
      // Ended, unless the wait gave up because of the stop request.
      ended_ = !stop.stop_requested();
      // After a stop the stream is not marked ended, so a later call with a fresh token can go on.
      return std::nullopt;
    }
    for (api::Item& item : items) batch_.push_back(std::move(item));
  }
  if (batch_.empty()) return std::nullopt;
  api::Item item = std::move(batch_.front());
  batch_.pop_front();
  return item;
}

}  // namespace vesk
