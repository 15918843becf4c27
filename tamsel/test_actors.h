// The orchestrator's own actor services, for in-process clients whose actors a test drives:
//
//   Emitter   "tamsel.emitter": start and stop only (no processing, so its actor subscribes to
//             nothing and announces no readiness); it gives the test a handle on its actor.
//   Consumer  "tamsel.consumer": processing only; each request's input "default" is read
//             whole (at most 1 s for its fragments) and kept for the test. With the serving
//             actor's integer setting "autosuccess" equal to 1 the request ends with success;
//             otherwise the context is detached and the request stays open.
//
// One object serves every actor of its type in the process (the orchestrator makes one of
// each and registers its Service in the actor-service registry). Actor() is the actor most
// recently handed to Service; the consumer reads "autosuccess" from the actor whose request it
// is serving, never from that one.
//
// Thread-safety: every member function is thread-safe. Processing requests of several actors
// may overlap; tests read the envelopes from their own thread.

#ifndef VESK_TAMSEL_TEST_ACTORS_H_
#define VESK_TAMSEL_TEST_ACTORS_H_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "vesk/actor.h"
#include "vesk/actor_service.h"
#include "vesk/api/records.h"
#include "vesk/logger/logger.h"
#include "vesk/processing_context.h"

namespace tamsel {

// Keeps the actor most recently handed to Service, without owning it.
class LastActor {
 public:
  void Set(vesk::Actor& actor);
  // Null before the first Service, or once that actor is gone.
  std::shared_ptr<vesk::Actor> Get() const;

 private:
  mutable std::mutex mu_;
  std::weak_ptr<vesk::Actor> actor_;
};

class Emitter final : public vesk::ActorService,
                      public vesk::StartupShutdown,
                      public std::enable_shared_from_this<Emitter> {
 public:
  explicit Emitter(std::shared_ptr<vesk::Logger> log) : log_(std::move(log)) {}

  // The registry's constructor: keeps `actor` and returns this emitter.
  std::shared_ptr<vesk::ActorService> Service(vesk::Actor& actor);
  base::Error Startup() override { return base::Error(); }
  base::Error Shutdown() override { return base::Error(); }

  std::shared_ptr<vesk::Actor> Actor() const { return actor_.Get(); }

 private:
  const std::shared_ptr<vesk::Logger> log_;
  LastActor actor_;
};

class Consumer final : public vesk::ActorService,
                       public vesk::ActorProcessService,
                       public std::enable_shared_from_this<Consumer> {
 public:
  // How long Process waits for the rest of an envelope.
  static constexpr std::chrono::seconds kCompleteTimeout{1};

  // `log`: the orchestrator's logger, which gets the error lines.
  explicit Consumer(std::shared_ptr<vesk::Logger> log) : log_(std::move(log)) {}

  // The registry's constructor: keeps `actor` and returns this consumer.
  std::shared_ptr<vesk::ActorService> Service(vesk::Actor& actor);

  // Errors: ReadEnvelope's ("No such input", logged "Error in ReadEnvelope: %s"); the
  // receiver's ("Timeout", "Reception error", the validator's; logged "Error receiving
  // envelope: %s"), nothing kept then; a non-integer "autosuccess" (the getter's error, after
  // the envelope was kept).
  base::Error Process(vesk::ActorProcessingContext& context) override;

  std::shared_ptr<vesk::Actor> Actor() const { return actor_.Get(); }
  // A copy of every envelope kept so far, in the order their reading finished.
  std::vector<vesk::api::Envelope> Envelopes() const;
  // Waits until at least `n` envelopes were kept; false when `timeout` passed first.
  bool WaitForEnvelopes(size_t n, std::chrono::nanoseconds timeout) const;

 private:
  const std::shared_ptr<vesk::Logger> log_;
  LastActor actor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<vesk::api::Envelope> envelopes_;  // only grows
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_TEST_ACTORS_H_
