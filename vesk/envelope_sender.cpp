/*
 * Queues items per event, cuts them into numbered fragments and passes these to a caller-supplied
 * send function. AddItems, Flush and Close share one path under the sender's lock: NextFragment
 * takes items off the queues and advances the indexes, then Send delivers the result and records
 * its status or error. Send also moves the deadline of a background thread, which comes back
 * through KeepAliveFlush when that passes. The sender's lock may be held while taking the
 * flusher's, but the flusher lets go of its own before it calls the sender.
 */
#include "vesk/envelope_sender.h"

#include <algorithm>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "vesk/envelope_forge.h"
#include "vesk/tools/envelope_validator.h"

namespace vesk {
namespace detail {

// Calls `flush` whenever its deadline passes. Restart moves the deadline, Disarm removes it;
// a deadline that passed is used up (the flush's own send sets the next one). Its lock is held
// only to read and move the deadline, never while `flush` runs; the destructor joins.
class KeepAliveFlusher {
 public:
  explicit KeepAliveFlusher(std::function<void()> flush)
      : flush_(std::move(flush)), thread_([this](std::stop_token stop) { Run(stop); }) {}

  ~KeepAliveFlusher() {
    thread_.request_stop();
    thread_.join();
  }

  void Restart(std::chrono::nanoseconds delay) {
    {
      std::lock_guard lock(mu_);
      deadline_ = std::chrono::steady_clock::now() + delay;
      armed_ = true;
      // A Restart during the wait leaves armed_ true, so the changed generation is what tells Run
      // that its deadline is out of date.
      ++generation_;
    }
    cv_.notify_all();
  }

  void Disarm() {
    {
      std::lock_guard lock(mu_);
      armed_ = false;
      ++generation_;
    }
    cv_.notify_all();
  }

 private:
  void Run(std::stop_token stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (!armed_) {
        cv_.wait(lock, stop, [&] { return armed_; });
        continue;
      }
      const uint64_t generation = generation_;
      if (cv_.wait_until(lock, stop, deadline_, [&] { return generation_ != generation; })) {
        continue;  // moved or disarmed
      }
      // A stop ends the wait with an unchanged generation, just like a timeout; without this check
      // the destructor could set off one more flush.
      if (stop.stop_requested()) break;
      // Cleared before the flush, because the Send inside it calls Restart; clearing afterwards
      // would wipe out the new deadline. Restart also locks mu_ on this same thread, hence the
      // unlock.
      armed_ = false;
      lock.unlock();
      flush_();
      lock.lock();
    }
  }

  const std::function<void()> flush_;
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool armed_ = false;
  uint64_t generation_ = 0;
  std::chrono::steady_clock::time_point deadline_;
  std::jthread thread_;  // last: starts once the members above exist
};

}  // namespace detail

namespace {

api::UUID OrNew(const api::UUID& id) { return id.IsZero() ? MustUUIDV4() : id; }

}  // namespace

// event_types is copied, not moved, because its size is read in the same call and arguments are
// evaluated in no fixed order.
EnvelopeSender::EnvelopeSender(std::vector<std::string> event_types, int64_t max_size,
                               SendEnvelopeFunc send)
    : EnvelopeSender(api::UUID(), event_types, std::vector<api::UUID>(event_types.size()), max_size,
                     std::move(send)) {}

EnvelopeSender::EnvelopeSender(const api::UUID& id, std::vector<std::string> event_types,
                               const std::vector<api::UUID>& event_ids, int64_t max_size,
                               SendEnvelopeFunc send)
    : id_(OrNew(id)), max_size_(max_size), send_(std::move(send)) {
  if (event_ids.size() < event_types.size()) {
    throw std::invalid_argument("EnvelopeSender: fewer event identifiers than event types");
  }
  item_queues_.resize(event_types.size());
  for (size_t i = 0; i < event_types.size(); ++i) {
    api::Event event;
    event.ID = OrNew(event_ids[i]);
    // Seeded before event_types[i] is moved from on the next line. For a repeated type the map
    // keeps the later index, while the earlier event stays in events_ and travels without items.
    event.Checksum = tools::SeedEventChecksum(event.ID, event_types[i]);
    event.Type = std::move(event_types[i]);
    event_indexes_.insert_or_assign(event.Type, i);
    event_ids_.push_back(event.ID);
    events_.push_back(std::move(event));
  }
}

EnvelopeSender::~EnvelopeSender() {
  // Must come before the lock: a send that waits holds mu_ and would keep the destructor out.
  stop_.request_stop();
  std::unique_ptr<detail::KeepAliveFlusher> flusher;
  {
    std::lock_guard lock(mu_);
    flusher = std::move(flusher_);
  }
  flusher.reset();  // joins, without the sender's lock
}

EnvelopeSender::Status EnvelopeSender::GetStatus() const {
  std::lock_guard lock(mu_);
  return status_;
}

base::Error EnvelopeSender::Err() const {
  std::lock_guard lock(mu_);
  return failed_;
}

base::Error EnvelopeSender::AddItems(std::string_view type, std::vector<api::Item> items) {
  std::lock_guard lock(mu_);
  auto it = event_indexes_.find(type);
  if (it == event_indexes_.end()) throw std::logic_error("Invalid eventType");
  if (failed_) return failed_;
  const size_t i = it->second;
  api::Event& event = events_[i];
  // Count and checksum grow when items are queued, not when they are sent, so they cover the whole
  // event once Close copies them.
  event.ItemCount += items.size();
  for (const api::Item& item : items) {
    event.Checksum = event.Checksum.Update(item.view());
    queues_size_ += item.size();
  }
  item_queues_[i].Add(std::move(items));
  return AutoFlush();
}

bool EnvelopeSender::OverLimits() const {
  // Both limits are strict: exactly max_size_ bytes or 1000 items stay queued. A negative
  // max_size_ counts as 0; cast directly, it would become a huge unsigned limit.
  if (queues_size_ > static_cast<uint64_t>(std::max<int64_t>(max_size_, 0))) return true;
  for (const ItemQueue& queue : item_queues_) {
    if (queue.Len() > kMaxItems) return true;
  }
  return false;
}

base::Error EnvelopeSender::AutoFlush() {
  while (OverLimits()) {
    if (base::Error err = Send(NextFragment().envelope)) return err;
  }
  return {};
}

EnvelopeSender::Fragment EnvelopeSender::NextFragment() {
  Fragment fragment;
  fragment.envelope.ID = id_;
  fragment.envelope.EventIDs = event_ids_;
  int64_t taken = 0;
  bool drained = true;
  for (size_t i = 0; i < events_.size(); ++i) {
    api::Event& running = events_[i];
    running.Index++;
    // Built afresh, not copied from the running event, so ItemCount and Checksum keep their
    // defaults until Close fills them in.
    api::Event event;
    event.ID = running.ID;
    event.Type = running.Type;
    event.Index = running.Index;
    ItemQueue& queue = item_queues_[i];
    if (!queue.Empty()) {
      // The budget can go negative after a forced item: with max_size_ 250 and a first item of 400
      // bytes, the next queue is asked with -150.
      ItemQueue::Taken t = queue.RemoveNS(kMaxItems, max_size_ - taken);
      queues_size_ -= t.size;
      taken += static_cast<int64_t>(t.size);
      event.Items = std::move(t.items);
    }
    drained = drained && queue.Empty();
    fragment.envelope.Events.push_back(std::move(event));
  }
  fragment.drained = drained;
  return fragment;
}

base::Error EnvelopeSender::Send(const api::Envelope& fragment) {
  // Restarted before the send, so the delay counts from its start. If it runs out while send_ is
  // busy, the flusher waits for mu_ and sends afterwards.
  if (flusher_ && min_delay_ > std::chrono::nanoseconds::zero()) flusher_->Restart(min_delay_);
  auto [status, err] = send_(fragment, stop_.get_token());
  if (err) {
    failed_ = err;
    return err;
  }
  status_ = status;
  return {};
}

void EnvelopeSender::Flush() {
  std::lock_guard lock(mu_);
  FlushLocked();
}

void EnvelopeSender::KeepAliveFlush() {
  std::lock_guard lock(mu_);
  // A flush that became due while Close or SetMaxDelay(0) held the lock has nothing to keep
  // alive any more.
  if (min_delay_ > std::chrono::nanoseconds::zero()) FlushLocked();
}

void EnvelopeSender::FlushLocked() {
  if (status_ == Status::ACCEPTED || status_ == Status::ERROR || failed_) return;
  for (;;) {
    Fragment fragment = NextFragment();
    if (Send(fragment.envelope) || fragment.drained) return;
  }
}

base::Error EnvelopeSender::Close() {
  std::lock_guard lock(mu_);
  // Zeroed first so that the sends below do not re-arm the flusher.
  min_delay_ = std::chrono::nanoseconds::zero();
  if (flusher_) flusher_->Disarm();
  if (failed_) return failed_;
  if (base::Error err = AutoFlush()) return err;
  Fragment last = NextFragment();
  // AutoFlush has brought the queues within both limits, so a single fragment is expected to take
  // everything left.
  if (!last.drained) throw std::logic_error("Should be the last envelope, something is wrong");
  for (size_t i = 0; i < events_.size(); ++i) {
    last.envelope.Events[i].ItemCount = events_[i].ItemCount;
    last.envelope.Events[i].Checksum = events_[i].Checksum;
  }
  return Send(last.envelope);
}

void EnvelopeSender::SetMaxDelay(std::chrono::nanoseconds delay) {
  std::lock_guard lock(mu_);
  min_delay_ = delay;
  if (delay <= std::chrono::nanoseconds::zero()) {
    min_delay_ = std::chrono::nanoseconds::zero();
    if (flusher_) flusher_->Disarm();
    return;
  }
  if (!flusher_)
    flusher_ = std::make_unique<detail::KeepAliveFlusher>([this] { KeepAliveFlush(); });
  flusher_->Restart(delay);
}

}  // namespace vesk
