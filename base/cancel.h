// CancelSource and CancelToken: cancellation of work in progress.
//
// A CancelSource owns one cancellation; the CancelTokens it hands out observe it. Work that
// may be cancelled takes a token and either polls Cancelled(), waits on Done(), or passes
// stop_token() to anything that accepts a std::stop_token (base::Event, base::Channel,
// std::condition_variable_any, std::jthread).
//
// A source may be tied to a parent token (it is cancelled when the parent is) and may carry a
// deadline (it cancels itself when the deadline passes). Err() tells why a token was cancelled:
// ErrCanceled() ("context canceled") or ErrDeadlineExceeded() ("context deadline exceeded"), or
// the parent's reason.
//
// Deadlines cost no thread of their own: one process-wide timer thread serves every pending
// deadline from an ordered set (adding or removing one is O(log n) under a short lock). The
// timer starts with the first deadline and is joined when the process exits; a deadline made
// after that (while statics are being destroyed) is never served, though Cancel() and the
// source's destruction still cancel. The timer cancels a source on its own thread, so stop
// callbacks on a token (tied children, std::stop_callback) may run there: keep them short.
//
// Destroying a source cancels it and withdraws its deadline, so tokens never wait for a source
// that is gone and nothing fires for it later.
//
// Tokens are cheap to copy and thread-safe. A source is movable, not copyable; its Cancel() is
// thread-safe and idempotent.

#ifndef VESK_BASE_CANCEL_H_
#define VESK_BASE_CANCEL_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/error.h"
#include "base/event.h"

namespace base {

// "context canceled": the source was cancelled or destroyed.
const Error& ErrCanceled();
// "context deadline exceeded": the source's deadline passed.
const Error& ErrDeadlineExceeded();

namespace detail {
struct CancelState;
// The number of deadlines the process-wide timer holds (pending, not yet fired or withdrawn).
size_t PendingDeadlines();
}  // namespace detail

class CancelToken {
 public:
  using Clock = std::chrono::steady_clock;

  // A token that is never cancelled.
  CancelToken();

  // Whether cancellation has happened.
  bool Cancelled() const;
  // Why: the empty error while not cancelled.
  Error Err() const;
  // Closed when cancellation happens.
  const Event& Done() const;
  // Stop is requested when cancellation happens.
  std::stop_token stop_token() const;
  // The deadline, if the source or one of its parents has one.
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until cancellation (true) or until `timeout` has passed (false).
  template <class Rep, class Period>
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) const {
    return Done().WaitFor(timeout);
  }

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;
};

class CancelSource {
 public:
  using Clock = CancelToken::Clock;

  // A source that is cancelled only by Cancel() or its destruction.
  CancelSource();
  // A source that is also cancelled when `parent` is (with the parent's reason).
  explicit CancelSource(const CancelToken& parent);
  // A source with a deadline (the earlier of `deadline` and the parent's), tied to `parent`.
  CancelSource(const CancelToken& parent, Clock::time_point deadline);

  // A source whose deadline is `timeout` from now.
  template <class Rep, class Period>
  static CancelSource WithTimeout(const CancelToken& parent,
                                  std::chrono::duration<Rep, Period> timeout) {
    return CancelSource(parent,
                        Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout));
  }

  CancelSource(CancelSource&&) noexcept;
  CancelSource& operator=(CancelSource&&) noexcept;
  CancelSource(const CancelSource&) = delete;
  CancelSource& operator=(const CancelSource&) = delete;

  // Cancels the source and withdraws its deadline, if any.
  ~CancelSource();

  // Cancels with ErrCanceled() and withdraws the deadline. Later calls do nothing.
  void Cancel();
  // A token observing this source.
  CancelToken Token() const;

 private:
  void Release();

  std::shared_ptr<detail::CancelState> state_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> parent_link_;
};

}  // namespace base

#endif  // VESK_BASE_CANCEL_H_
