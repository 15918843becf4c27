/*
 * Hands actors to the shared test services and collects the envelopes they receive. Service
 * returns the object itself through shared_from_this, so a shared_ptr must already own it. Process
 * reads an envelope, stores it under the lock, wakes waiting tests and only then decides how the
 * request ends.
 */
#include "tamsel/test_actors.h"

#include <string_view>

namespace tamsel {
namespace {

constexpr std::string_view kInput = "default";
constexpr std::string_view kAutosuccess = "autosuccess";

}  // namespace

void LastActor::Set(vesk::Actor& actor) {
  std::lock_guard<std::mutex> lock(mu_);
  actor_ = actor.weak_from_this();
}

std::shared_ptr<vesk::Actor> LastActor::Get() const {
  std::lock_guard<std::mutex> lock(mu_);
  return actor_.lock();
}

std::shared_ptr<vesk::ActorService> Emitter::Service(vesk::Actor& actor) {
  // Recorded before returning, so Actor() already answers when the registry's caller gets the
  // service.
  actor_.Set(actor);
  return shared_from_this();
}

std::shared_ptr<vesk::ActorService> Consumer::Service(vesk::Actor& actor) {
  actor_.Set(actor);
  return shared_from_this();
}

base::Error Consumer::Process(vesk::ActorProcessingContext& context) {
  base::Result<std::shared_ptr<vesk::EnvelopeReceiver>> receiver = context.ReadEnvelope(kInput);
  if (!receiver.ok()) {
    log_->Errorf("Error in ReadEnvelope: %s", receiver.error());
    return receiver.error();
  }
  base::Result<vesk::api::Envelope> envelope = (*receiver)->Complete(kCompleteTimeout);
  if (!envelope.ok()) {
    log_->Errorf("Error receiving envelope: %s", envelope.error());
    return envelope.error();
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    envelopes_.push_back(std::move(*envelope));
  }
  // Notified after the lock is released, so a woken test does not block on it at once.
  cv_.notify_all();

  // The actor whose request this is, whichever actor Service saw last.
  int64_t autosuccess = 0;
  try {
    autosuccess = context.GetActor().GetIntSettingD(kAutosuccess, 0);
  } catch (const base::ErrorException& e) {
    return e.error();
  }
  if (autosuccess != 1) context.Detach();
  return base::Error();
}

std::vector<vesk::api::Envelope> Consumer::Envelopes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return envelopes_;
}

bool Consumer::WaitForEnvelopes(size_t n, std::chrono::nanoseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The condition is tested before waiting, so envelopes that arrived earlier count, and n = 0
  // returns true immediately.
  return cv_.wait_for(lock, timeout, [&] { return envelopes_.size() >= n; });
}

}  // namespace tamsel
