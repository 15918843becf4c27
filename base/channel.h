// Channel: a bounded, closable queue between threads.
//
// Channel<T> carries values of T from senders to receivers in the order they were sent. Its
// capacity is fixed at construction:
//   - capacity N > 0: Send blocks while N values wait to be received;
//   - capacity 0 (hand-off): Send blocks until a receiver has taken the value.
// Close() ends the channel: later sends fail, receivers still get the values already queued,
// and once the channel is closed and drained every receive reports kClosed. Closing twice does
// nothing. A hand-off send that is waiting when the channel closes fails unless a receiver took
// its value first; a value that a send reports as failed was never received.
//
// Each blocking operation has forms bounded by a stop token and by a time-out, so that a
// thread waiting on a channel can always be told to give up.
//
// Memory ordering: what a sender wrote before Send() is visible to the receiver of that value.
// All member functions are thread-safe. A Channel is neither copyable nor movable; share it
// by reference or through a shared_ptr.

#ifndef VESK_BASE_CHANNEL_H_
#define VESK_BASE_CHANNEL_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace base {

// Outcome of a channel operation.
enum class ChannelStatus {
  kOk,          // the value was sent or received
  kClosed,      // the channel is closed (and, for receives, drained)
  kTimeout,     // the time-out passed first
  kStopped,     // a stop was requested on the stop token first
  kWouldBlock,  // a Try... operation could not complete at once
};

template <class T>
class Channel {
 public:
  explicit Channel(size_t capacity = 0) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  size_t Capacity() const { return capacity_; }

  // Number of values waiting to be received.
  size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
  }

  bool IsClosed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }

  // Closes the channel and wakes every waiting sender and receiver. Returns true for the call
  // that closed it.
  bool Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return false;
      closed_ = true;
    }
    not_empty_.notify_all();
    not_full_.notify_all();
    taken_.notify_all();
    return true;
  }

  // Sends `value`, blocking as described above. False when the channel is (or becomes)
  // closed before the value was accepted.
  bool Send(T value) { return SendImpl(std::move(value), std::nullopt, {}) == ChannelStatus::kOk; }

  // Sends `value`; gives up with kStopped when a stop is requested on `stop`.
  ChannelStatus Send(T value, std::stop_token stop) {
    return SendImpl(std::move(value), std::nullopt, std::move(stop));
  }

  // Sends `value`; gives up with kTimeout after `timeout` (or kStopped, see above).
  template <class Rep, class Period>
  ChannelStatus SendFor(T value, std::chrono::duration<Rep, Period> timeout,
                        std::stop_token stop = {}) {
    return SendImpl(std::move(value), Clock::now() + timeout, std::move(stop));
  }

  // Sends `value` only if that needs no waiting: a buffered channel with room, or a hand-off
  // channel with a receiver already waiting. kOk, kClosed or kWouldBlock; `value` is dropped
  // unless kOk.
  ChannelStatus TrySend(T value) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_) return ChannelStatus::kClosed;
      bool room =
          capacity_ > 0 ? queue_.size() < capacity_ : queue_.empty() && waiting_receivers_ > 0;
      if (!room) return ChannelStatus::kWouldBlock;
      queue_.push_back(std::move(value));
      ++sent_;
    }
    not_empty_.notify_one();
    return ChannelStatus::kOk;
  }

  // Receives the next value; nullopt when the channel is closed and drained.
  std::optional<T> Receive() {
    std::optional<T> out;
    ReceiveImpl(out, std::nullopt, {});
    return out;
  }

  // Receives the next value; nullopt when the channel is closed and drained or a stop was
  // requested on `stop`.
  std::optional<T> Receive(std::stop_token stop) {
    std::optional<T> out;
    ReceiveImpl(out, std::nullopt, std::move(stop));
    return out;
  }

  // Receives the next value into `out`: kOk, kClosed (closed and drained), kTimeout, kStopped.
  template <class Rep, class Period>
  ChannelStatus ReceiveFor(std::optional<T>& out, std::chrono::duration<Rep, Period> timeout,
                           std::stop_token stop = {}) {
    return ReceiveImpl(out, Clock::now() + timeout, std::move(stop));
  }

  // Receives a value only if one is ready (including a hand-off sender waiting): kOk, kClosed
  // (closed and drained) or kWouldBlock.
  ChannelStatus TryReceive(std::optional<T>& out) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!queue_.empty()) return PopLocked(out, lock);
    return closed_ ? ChannelStatus::kClosed : ChannelStatus::kWouldBlock;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Waits on `cv` until `ready` holds; kOk, or why the wait ended without it.
  template <class Pred>
  static ChannelStatus WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                               const std::optional<Clock::time_point>& deadline,
                               const std::stop_token& stop, Pred ready) {
    bool ok = deadline ? cv.wait_until(lock, stop, *deadline, ready) : cv.wait(lock, stop, ready);
    if (ok) return ChannelStatus::kOk;
    return stop.stop_requested() ? ChannelStatus::kStopped : ChannelStatus::kTimeout;
  }

  ChannelStatus SendImpl(T value, std::optional<Clock::time_point> deadline, std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mu_);
    // A hand-off channel holds at most one value: the one its current sender offers.
    const size_t slots = capacity_ > 0 ? capacity_ : 1;
    ChannelStatus st =
        WaitFor(lock, not_full_, deadline, stop, [&] { return closed_ || queue_.size() < slots; });
    if (closed_) return ChannelStatus::kClosed;
    if (st != ChannelStatus::kOk) return st;
    queue_.push_back(std::move(value));
    const uint64_t mine = sent_++;
    not_empty_.notify_one();
    if (capacity_ > 0) return ChannelStatus::kOk;

    // Hand-off: wait until a receiver has taken this value.
    st = WaitFor(lock, taken_, deadline, stop, [&] { return received_ > mine || closed_; });
    if (received_ > mine) return ChannelStatus::kOk;
    // Not taken: the value is the only one queued; withdraw it.
    queue_.pop_back();
    --sent_;
    lock.unlock();
    not_full_.notify_one();
    return closed_ ? ChannelStatus::kClosed : st;
  }

  ChannelStatus ReceiveImpl(std::optional<T>& out, std::optional<Clock::time_point> deadline,
                            std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_receivers_;
    ChannelStatus st =
        WaitFor(lock, not_empty_, deadline, stop, [&] { return !queue_.empty() || closed_; });
    --waiting_receivers_;
    if (!queue_.empty()) return PopLocked(out, lock);
    return closed_ ? ChannelStatus::kClosed : st;
  }

  ChannelStatus PopLocked(std::optional<T>& out, std::unique_lock<std::mutex>& lock) {
    out.emplace(std::move(queue_.front()));
    queue_.pop_front();
    ++received_;
    lock.unlock();
    not_full_.notify_one();
    if (capacity_ == 0) taken_.notify_all();
    return ChannelStatus::kOk;
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any not_empty_;  // receivers wait here
  std::condition_variable_any not_full_;   // senders wait here for room
  std::condition_variable_any taken_;      // hand-off senders wait here for their receiver
  std::deque<T> queue_;
  bool closed_ = false;
  uint64_t sent_ = 0;      // values ever queued (sequence number of the next one)
  uint64_t received_ = 0;  // values ever taken
  size_t waiting_receivers_ = 0;
};

}  // namespace base

#endif  // VESK_BASE_CHANNEL_H_
