/*
 * Keeps received calls in the order they were added, behind one mutex, and lets tests read them or
 * block until they meet a condition. Add appends and wakes the waiters; the readers return copies,
 * so no caller holds a reference into the guarded vector. Waiting looks at the whole log, so calls
 * added before the wait began count too.
 */
#include "fakebus/daemon/call_log.h"

#include <algorithm>

namespace fakebus {

std::string_view RouteName(Route r) {
  switch (r) {
    case Route::kWhoAmI:
      return "whoami";
    case Route::kGetActors:
      return "getactors";
    case Route::kRegister:
      return "register";
    case Route::kUpdate:
      return "update";
    case Route::kProcessingEnd:
      return "processingend";
    case Route::kLog:
      return "log";
    case Route::kActorReady:
      return "actorready";
    case Route::kActorLeaving:
      return "actorleaving";
    case Route::kRetrieve:
      return "retrieve";
    case Route::kOutput:
      return "output";
    case Route::kAccountList:
      return "account.list";
    case Route::kActorQuery:
      return "actor.query";
    case Route::kPipelineSave:
      return "pipeline.save";
    case Route::kEnvelopePurge:
      return "envelope.purge";
    case Route::kUnknown:
      break;
  }
  return "unknown";
}

size_t CountOf(const std::vector<Call>& calls, Route r) {
  return static_cast<size_t>(
      std::count_if(calls.begin(), calls.end(), [r](const Call& c) { return c.route == r; }));
}

void CallLog::Add(Call c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(std::move(c));
  }
  // Wakes all waiters, since each may hold a different predicate; the mutex is already free for
  // them here.
  cv_.notify_all();
}

void CallLog::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

std::vector<Call> CallLog::All() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<Call> CallLog::Of(Route r) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Call> out;
  for (const Call& c : calls_) {
    if (c.route == r) out.push_back(c);
  }
  return out;
}

size_t CallLog::Count(Route r) const {
  std::lock_guard<std::mutex> lock(mu_);
  return CountOf(calls_, r);
}

bool CallLog::WaitFor(const std::function<bool(const std::vector<Call>&)>& pred,
                      std::chrono::nanoseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate is tested before sleeping and again at the deadline, so the result is its last
  // value.
  return cv_.wait_for(lock, timeout, [&] { return pred(calls_); });
}

bool CallLog::WaitForCount(Route r, size_t n, std::chrono::nanoseconds timeout) const {
  // Uses CountOf, not Count: mu_ is already held here and Count would lock it again.
  return WaitFor([r, n](const std::vector<Call>& all) { return CountOf(all, r) >= n; }, timeout);
}

}  // namespace fakebus
