// EnvelopeSender: one envelope sent in fragments while its items are produced.
//
// The sender keeps one item queue per event type given at construction. AddItems queues items
// and, once some queue holds more than 1000 items or the queues hold more than `max_size` bytes
// of items, cuts fragments and hands them to the send function until neither holds. Every
// fragment carries the envelope identifier, the whole list of event identifiers and one Event
// per event, with the next index (1, 2, ...) and the items taken for it, at most 1000 per event
// and at most `max_size` bytes in all, except that every non-empty queue gives at least its
// first item (so one item larger than `max_size` still travels). Only item bytes count against
// `max_size`. Close cuts the final fragment, which announces every event's item count and
// checksum (the rules are those of vesk/tools/envelope_validator.h).
//
// Keep-alive: after SetMaxDelay(d > 0), a fragment goes out whenever d passes without one: a
// flusher thread calls Flush, which sends what is queued or an empty fragment. The flusher has
// a lock, condition variable and deadline of its own; it is started by the first SetMaxDelay
// with a delay, disarmed by Close or SetMaxDelay(0) (once they returned, no keep-alive
// fragment follows), and joined by the destructor, never while the sender's lock is held.
//
// Failure: a send error is returned by AddItems and Close (Flush has no result). The items of a
// failed fragment are gone and the event indexes have advanced, so the envelope cannot be
// completed any more: the sender is marked failed and from then on refuses every send with the
// first error (AddItems and Close return it and queue or send nothing; Flush does nothing).
// ACCEPTED or ERROR from the send function stop Flush (and so the keep-alive) only.
//
// Threads: every member function is thread-safe. AddItems, Flush, Close and SetMaxDelay hold
// the sender's lock from start to end, sends included, so fragments reach the send function
// one at a time in index order. The send function receives a stop token that the destructor
// requests first, so a send that waits (a daemon that stays too busy) cannot hold up the
// destruction. A sender is neither copyable nor movable.

#ifndef VESK_VESK_ENVELOPE_SENDER_H_
#define VESK_VESK_ENVELOPE_SENDER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "vesk/api/enums.h"
#include "vesk/api/item.h"
#include "vesk/api/records.h"
#include "vesk/api/uuid.h"
#include "vesk/item_queue.h"

namespace vesk {

// Sends one fragment and returns the reception status it got, or an error. `stop` is requested
// when the sender is destroyed: a send that waits gives up then.
using SendEnvelopeFunc = std::function<std::pair<api::EnvelopeAck_ReceptionStatus, base::Error>(
    const api::Envelope& fragment, std::stop_token stop)>;

// The keep-alive delay of an actor output.
inline constexpr std::chrono::nanoseconds EnvelopeSenderDefaultDelay = std::chrono::seconds(10);

namespace detail {
class KeepAliveFlusher;
}

class EnvelopeSender {
 public:
  using Status = api::EnvelopeAck_ReceptionStatus;
  static constexpr size_t kMaxItems = 1000;  // items of one event in one fragment

  // New random envelope and event identifiers.
  EnvelopeSender(std::vector<std::string> event_types, int64_t max_size, SendEnvelopeFunc send);
  // The given identifiers; an all-zero one is replaced by a new random one. `event_ids` holds
  // at least one identifier per type (std::invalid_argument otherwise). A type given twice
  // leads to its later event. A failure of the random source raises base::ErrorException.
  EnvelopeSender(const api::UUID& id, std::vector<std::string> event_types,
                 const std::vector<api::UUID>& event_ids, int64_t max_size, SendEnvelopeFunc send);

  EnvelopeSender(const EnvelopeSender&) = delete;
  EnvelopeSender& operator=(const EnvelopeSender&) = delete;
  // Stops a waiting send, then joins the flusher.
  ~EnvelopeSender();

  // Queues `items` on the event of `type` (std::logic_error "Invalid eventType" for a type the
  // sender was not made with), then sends fragments while the limits are exceeded.
  base::Error AddItems(std::string_view type, std::vector<api::Item> items);
  // Sends what is queued, at least one fragment (with nothing queued, one without items);
  // nothing once the status is ACCEPTED or ERROR or the sender has failed. A send error ends
  // it (see Err()).
  void Flush();
  // Disarms the keep-alive, sends while the limits are exceeded, then sends the final fragment
  // with every event's item count and checksum. Not marked Last; a second Close sends another
  // final fragment with the next indexes.
  base::Error Close();
  // Sets the keep-alive delay; 0 disarms it (and starts nothing when none was set).
  void SetMaxDelay(std::chrono::nanoseconds delay);

  const api::UUID& GetID() const { return id_; }
  // The status of the last successful send (NOSTATUS before the first).
  Status GetStatus() const;
  // The first send error; empty while none failed.
  base::Error Err() const;

 private:
  // The flusher's call: Flush, unless the keep-alive was disarmed meanwhile.
  void KeepAliveFlush();

  // Everything below runs with mu_ held.
  struct Fragment {
    api::Envelope envelope;
    bool drained = false;  // no item left queued
  };
  void FlushLocked();
  base::Error AutoFlush();
  bool OverLimits() const;
  Fragment NextFragment();
  base::Error Send(const api::Envelope& fragment);

  const api::UUID id_;
  const int64_t max_size_;
  const SendEnvelopeFunc send_;
  std::stop_source stop_;

  mutable std::mutex mu_;
  std::map<std::string, size_t, std::less<>> event_indexes_;
  std::vector<ItemQueue> item_queues_;
  std::vector<api::Event> events_;  // running state: Index, ItemCount, Checksum; no items
  std::vector<api::UUID> event_ids_;
  uint64_t queues_size_ = 0;
  Status status_ = Status::NOSTATUS;
  base::Error failed_;
  std::chrono::nanoseconds min_delay_{0};
  std::unique_ptr<detail::KeepAliveFlusher> flusher_;
};

}  // namespace vesk

#endif  // VESK_VESK_ENVELOPE_SENDER_H_
