// A stand-in for the client that hosts actors in tests: a session set by the test, a recording
// logger, and the processing ends reported to it.

#ifndef VESK_VESK_ACTOR_TEST_HOST_H_
#define VESK_VESK_ACTOR_TEST_HOST_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "vesk/actor.h"
#include "vesk/logger/recording_logger.h"

namespace vesk::testing {

// One call of ReportProcessingEnd, stored with its arguments so that a test can check them later.
struct ReportedEnd {
  api::UUID actor;
  api::ProcessingContext ctx;
  api::ActorProcessingState_Status status;
  std::vector<api::LogMessage> messages;
};

// Has to be owned by a shared_ptr: otherwise weak_from_this() is empty and the source made by
// Sessions() yields null.
class TestHost final : public ActorHost, public std::enable_shared_from_this<TestHost> {
 public:
  std::shared_ptr<const ClientSession> Session() const override {
    std::lock_guard lock(mu_);
    return session_;
  }
  SessionSource Sessions() const override {
    // Holds the host weakly, so a stored source does not extend its life. Once the host is gone
    // the source returns null, the same answer as for a host without a session.
    return [weak = weak_from_this()]() -> std::shared_ptr<const ClientSession> {
      std::shared_ptr<const TestHost> h = weak.lock();
      return h ? h->Session() : nullptr;
    };
  }
  std::shared_ptr<Logger> Log() const override { return log; }
  base::Error ReportProcessingEnd(const api::UUID& actor, const api::ProcessingContext& ctx,
                                  api::ActorProcessingState_Status status,
                                  std::vector<api::LogMessage> messages) override {
    {
      // The lock ends before the waiters are notified, so a woken WaitEnds can take the mutex at
      // once.
      std::lock_guard lock(mu_);
      ends_.push_back({actor, ctx, status, std::move(messages)});
    }
    cv_.notify_all();
    // The end is recorded even when an error is returned here. This field is read without the
    // lock, so a test sets it before ends can arrive from other threads.
    return end_error;
  }
  std::shared_ptr<Client> GetClient() override { return nullptr; }

  void SetSession(std::shared_ptr<const ClientSession> s) {
    std::lock_guard lock(mu_);
    session_ = std::move(s);
  }
  // Returns a copy, so the caller can go through it without the lock while further ends arrive.
  std::vector<ReportedEnd> Ends() const {
    std::lock_guard lock(mu_);
    return ends_;
  }
  // Waits until `n` ends were reported (false after `timeout`).
  bool WaitEnds(size_t n, std::chrono::nanoseconds timeout) const {
    std::unique_lock lock(mu_);
    // The count is tested before waiting, so ends reported earlier count too, and more than `n`
    // also satisfies it.
    return cv_.wait_for(lock, timeout, [&] { return ends_.size() >= n; });
  }

  const std::shared_ptr<logger::RecordingLogger> log = std::make_shared<logger::RecordingLogger>();
  base::Error end_error;

 private:
  // Guards the session and the recorded ends. Mutable because the const getters lock it as well.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::shared_ptr<const ClientSession> session_;
  std::vector<ReportedEnd> ends_;
};

// The options of an actor.
inline ActorOptions TestActorOptions(const api::UUID& id, std::string name,
                                     api::Actor_Kind kind = api::Actor_Kind::WORKER) {
  // Only the identifier, name and kind are set; a test that needs a service type or settings adds
  // them afterwards.
  ActorOptions o;
  o.Actor.ID = id;
  o.Actor.Name = std::move(name);
  o.Actor.Kind = kind;
  return o;
}

}  // namespace vesk::testing

#endif  // VESK_VESK_ACTOR_TEST_HOST_H_
