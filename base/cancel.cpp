#include "base/cancel.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace base {

const Error& ErrCanceled() {
  static const Error e = Error::New("context canceled");
  return e;
}

const Error& ErrDeadlineExceeded() {
  static const Error e = Error::New("context deadline exceeded");
  return e;
}

namespace detail {

using Clock = CancelToken::Clock;
// A pending deadline: its time, then a sequence number that keeps equal times apart.
using DeadlineKey = std::pair<Clock::time_point, uint64_t>;

struct CancelState {
  std::stop_source source;
  Event done;
  std::optional<Clock::time_point> deadline;
  // The entry of this source's deadline in the timer, if it has one. Written by the source's
  // constructor, read by its destructor; the timer never reads it.
  std::optional<DeadlineKey> timer_entry;

  mutable std::mutex mu;
  Error reason;  // set once, before `source` and `done` fire

  void Cancel(const Error& why) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (reason) return;
      reason = why;
    }
    // Stop callbacks (tied children) run here, on this thread, with no lock of ours held.
    source.request_stop();
    done.Close();
  }

  Error Reason() const {
    std::lock_guard<std::mutex> lock(mu);
    return reason;
  }
};

namespace {

// The state behind default tokens: never cancelled.
const std::shared_ptr<CancelState>& NeverState() {
  static const auto state = std::make_shared<CancelState>();
  return state;
}

// The deadlines of every source in the process, in time order, and the loop that fires them.
// Thread-safe; the lock is held only to add, remove or take entries, never while a source is
// cancelled (that runs its stop callbacks).
class DeadlineQueue {
 public:
  // Adds `state`'s deadline `when`; nothing once the timer has ended (process exit).
  std::optional<DeadlineKey> Add(Clock::time_point when,
                                 const std::shared_ptr<CancelState>& state) {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) return std::nullopt;
    const DeadlineKey key{when, next_seq_++};
    const auto it = pending_.emplace(key, state).first;
    // Only a new earliest deadline changes what the timer waits for.
    if (it == pending_.begin()) cv_.notify_one();
    return key;
  }

  // Withdraws a deadline; one already fired is gone and this does nothing.
  void Remove(const DeadlineKey& key) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(key);
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return pending_.size();
  }

  // Refuses deadlines from now on.
  void End() {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
  }

  // The timer thread: sleeps until the earliest deadline (or a new earlier one), then cancels
  // every source whose deadline has passed, outside the lock. Returns when `stop` is requested.
  void Run(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mu_);
    while (!stop.stop_requested()) {
      if (pending_.empty()) {
        cv_.wait(lock, stop, [this] { return !pending_.empty(); });
        continue;
      }
      const Clock::time_point next = pending_.begin()->first.first;
      if (Clock::now() < next) {
        cv_.wait_until(lock, stop, next, [this, next] {
          return pending_.empty() || pending_.begin()->first.first < next;
        });
        continue;
      }
      std::vector<std::shared_ptr<CancelState>> due;
      const Clock::time_point now = Clock::now();
      while (!pending_.empty() && pending_.begin()->first.first <= now) {
        if (auto state = pending_.begin()->second.lock()) due.push_back(std::move(state));
        pending_.erase(pending_.begin());
      }
      lock.unlock();
      for (const auto& state : due) state->Cancel(ErrDeadlineExceeded());
      due.clear();
      lock.lock();
    }
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  // Weak: an entry never keeps a state alive (its source withdraws it when destroyed).
  std::map<DeadlineKey, std::weak_ptr<CancelState>> pending_;
  uint64_t next_seq_ = 0;
  bool ended_ = false;
};

// Owns the timer thread; joins it at exit.
class DeadlineTimer {
 public:
  explicit DeadlineTimer(DeadlineQueue& queue)
      : queue_(queue), thread_([&queue](std::stop_token stop) { queue.Run(std::move(stop)); }) {}
  ~DeadlineTimer() {
    queue_.End();
    thread_.request_stop();
    thread_.join();
  }
  DeadlineTimer(const DeadlineTimer&) = delete;
  DeadlineTimer& operator=(const DeadlineTimer&) = delete;

 private:
  DeadlineQueue& queue_;
  std::jthread thread_;
};

// The process-wide deadlines. The queue is never destroyed, so a source made or destroyed while
// statics are torn down still finds it (ended); the timer thread starts with the first call and
// is joined when the process exits.
DeadlineQueue& Deadlines() {
  static DeadlineQueue* const queue = new DeadlineQueue();
  static DeadlineTimer timer(*queue);
  return *queue;
}

}  // namespace

size_t PendingDeadlines() { return Deadlines().Size(); }

}  // namespace detail

CancelToken::CancelToken() : state_(detail::NeverState()) {}

bool CancelToken::Cancelled() const { return state_->done.IsClosed(); }
Error CancelToken::Err() const { return state_->Reason(); }
const Event& CancelToken::Done() const { return state_->done; }
std::stop_token CancelToken::stop_token() const { return state_->source.get_token(); }
std::optional<CancelToken::Clock::time_point> CancelToken::Deadline() const {
  return state_->deadline;
}

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

CancelSource::CancelSource(const CancelToken& parent) : CancelSource() {
  state_->deadline = parent.state_->deadline;
  auto child = state_;
  auto from = parent.state_;
  // Runs at once when the parent is already cancelled.
  parent_link_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      parent.stop_token(), std::function<void()>([child, from] { child->Cancel(from->Reason()); }));
}

CancelSource::CancelSource(const CancelToken& parent, Clock::time_point deadline)
    : CancelSource(parent) {
  if (!state_->deadline || deadline < *state_->deadline) state_->deadline = deadline;
  if (state_->done.IsClosed()) return;
  if (Clock::now() >= deadline) {
    state_->Cancel(ErrDeadlineExceeded());
    return;
  }
  state_->timer_entry = detail::Deadlines().Add(deadline, state_);
}

CancelSource::CancelSource(CancelSource&&) noexcept = default;

CancelSource& CancelSource::operator=(CancelSource&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
    parent_link_ = std::move(other.parent_link_);
  }
  return *this;
}

CancelSource::~CancelSource() { Release(); }

void CancelSource::Release() {
  Cancel();
  parent_link_.reset();
}

void CancelSource::Cancel() {
  if (!state_) return;
  state_->Cancel(ErrCanceled());
  if (state_->timer_entry) detail::Deadlines().Remove(*state_->timer_entry);
}

CancelToken CancelSource::Token() const { return state_ ? CancelToken(state_) : CancelToken(); }

}  // namespace base
