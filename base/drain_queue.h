// DrainQueue: a bounded queue that one thread of its own drains into a slow consumer.
//
// Push() never blocks: it queues the item, or drops it and counts it when `capacity` items are
// already waiting. The queue's thread takes the items in order and hands each to the drain
// function given at construction. A caller (a logger called from anywhere, under a lock of its
// own or from a network library's callback) thus never waits for the consumer (a network send,
// a reconnection). Network log sinks write through one.
//
// Flush(deadline) waits until every item pushed before it has been drained (true), or until
// the deadline (false). The destructor stops the thread: the drain function's stop token is
// stopped, so a drain in progress should give up soon (and must, for the destructor to return);
// items still queued are dropped.
//
// Memory ordering: what a thread wrote before Push() is visible to the drain function handling
// that item. All member functions are thread-safe. The drain function runs only on the queue's
// thread, one item at a time, with no lock of the queue held.

#ifndef VESK_BASE_DRAIN_QUEUE_H_
#define VESK_BASE_DRAIN_QUEUE_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace base {

template <class T>
class DrainQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using Drain = std::function<void(T& item, std::stop_token stop)>;

  // Starts the queue's thread. `capacity` (at least 1) bounds the items waiting, not counting
  // the one being drained.
  DrainQueue(size_t capacity, Drain drain)
      : capacity_(capacity < 1 ? 1 : capacity),
        drain_(std::move(drain)),
        thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

  // Stops the drain in progress through its stop token, joins the thread and drops what is
  // still queued.
  ~DrainQueue() {
    thread_.request_stop();
    thread_.join();
  }

  DrainQueue(const DrainQueue&) = delete;
  DrainQueue& operator=(const DrainQueue&) = delete;

  // Queues `item`; false (and counted in Dropped()) when the queue is full.
  bool Push(T item) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (items_.size() >= capacity_) {
        ++dropped_;
        return false;
      }
      items_.push_back(std::move(item));
      ++pushed_;
    }
    queued_.notify_one();
    return true;
  }

  // Waits until every item pushed before this call has been drained (true), or until
  // `deadline` (false).
  bool Flush(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    const uint64_t target = pushed_;
    return drained_.wait_until(lock, deadline, [&] { return handled_ >= target; });
  }

  // The items refused so far because the queue was full.
  uint64_t Dropped() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dropped_;
  }

 private:
  void Run(std::stop_token stop) {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      queued_.wait(lock, stop, [this] { return !items_.empty(); });
      if (stop.stop_requested()) return;
      {
        T item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        drain_(item, stop);
      }
      lock.lock();
      ++handled_;
      drained_.notify_all();
    }
  }

  const size_t capacity_;
  const Drain drain_;
  mutable std::mutex mu_;
  std::condition_variable_any queued_;   // an item was pushed
  std::condition_variable_any drained_;  // an item was drained
  std::deque<T> items_;                  // guarded by mu_
  uint64_t pushed_ = 0;                  // guarded by mu_: items accepted
  uint64_t handled_ = 0;                 // guarded by mu_: items drained
  uint64_t dropped_ = 0;                 // guarded by mu_: items refused
  std::jthread thread_;                  // last: starts once the rest is built
};

}  // namespace base

#endif  // VESK_BASE_DRAIN_QUEUE_H_
