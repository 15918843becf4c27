// Event: a signal that is closed once and stays closed.
//
// An Event starts open. Close() closes it and wakes every waiter; closing again does nothing.
// Waiters block until the event is closed, optionally bounded by a time-out or a stop token.
// It is the `done` signal of the system: a thread that finishes, a shutdown request, a child
// that has been reaped.
//
// Memory ordering: everything a thread wrote before its Close() call is visible to any thread
// once IsClosed() returned true or a wait reported the event closed.
//
// All member functions are thread-safe. An Event is neither copyable nor movable; share it by
// reference or through a shared_ptr.

#ifndef VESK_BASE_EVENT_H_
#define VESK_BASE_EVENT_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace base {

class Event {
 public:
  Event() = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Closes the event and wakes every waiter. Returns true for the one call that closed it,
  // false when it was closed already.
  bool Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (closed_.load(std::memory_order_relaxed)) return false;
      closed_.store(true, std::memory_order_release);
    }
    cv_.notify_all();
    return true;
  }

  // Whether the event has been closed. Never blocks.
  bool IsClosed() const { return closed_.load(std::memory_order_acquire); }

  // Blocks until the event is closed.
  void Wait() const {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return IsClosed(); });
  }

  // Blocks until the event is closed (true) or a stop is requested on `stop` (false). A stop
  // already requested returns at once; an event closed at the same time still reports true.
  bool Wait(std::stop_token stop) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait(lock, stop, [this] { return IsClosed(); });
  }

  // Blocks until the event is closed (true) or `timeout` has passed (false).
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) const {
    return WaitFor(timeout, std::stop_token());
  }

  // As WaitFor(timeout), and also returns false as soon as a stop is requested on `stop`.
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout, std::stop_token stop) const {
    return WaitUntil(std::chrono::steady_clock::now() + timeout, std::move(stop));
  }

  // Blocks until the event is closed (true), `deadline` has passed or a stop is requested on
  // `stop` (false).
  template <class Clock, class Dur>
  bool WaitUntil(std::chrono::time_point<Clock, Dur> deadline,
                 std::stop_token stop = std::stop_token()) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_until(lock, stop, deadline, [this] { return IsClosed(); });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  std::atomic<bool> closed_{false};
};

}  // namespace base

#endif  // VESK_BASE_EVENT_H_
