#include "base/cancel.h"

#include <functional>
#include <mutex>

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

struct CancelState {
  std::stop_source source;
  Event done;
  std::optional<CancelToken::Clock::time_point> deadline;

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
}  // namespace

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
  auto state = state_;
  timer_ = std::jthread([state, deadline](std::stop_token stop) {
    if (!state->done.WaitUntil(deadline, stop) && !stop.stop_requested()) {
      state->Cancel(ErrDeadlineExceeded());
    }
  });
}

CancelSource::CancelSource(CancelSource&&) noexcept = default;

CancelSource& CancelSource::operator=(CancelSource&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
    parent_link_ = std::move(other.parent_link_);
    timer_ = std::move(other.timer_);
  }
  return *this;
}

CancelSource::~CancelSource() { Release(); }

void CancelSource::Release() {
  if (state_) state_->Cancel(ErrCanceled());
  if (timer_.joinable()) {
    timer_.request_stop();
    timer_.join();
  }
  parent_link_.reset();
}

void CancelSource::Cancel() {
  if (state_) state_->Cancel(ErrCanceled());
}

CancelToken CancelSource::Token() const { return state_ ? CancelToken(state_) : CancelToken(); }

}  // namespace base
