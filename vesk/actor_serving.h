// Serving an actor: starting and stopping its service, and running its processing requests.
//
// StartupService starts a service for an actor according to what it offers
// (vesk/actor_service.h): StartupShutdown gets Startup() now and Shutdown() when the running
// service stops; ActorProcessService gets a Subscription that serves its Process. A service
// offering neither is still a running service.
//
// A Subscription, while it lives, receives the actor's processing requests on
// "vesk.default.actoragent.<id>.>" in the queue group "<id>" (clients hosting the same actor
// share its requests), answers the sentinel's surveys (OnlineStatus true: ActorReady again),
// and announced the actor with ActorReady when it was made. Requests run one at a time on a
// worker pool of one worker: a request that finds the worker busy waits at most
// `max_pending_duration` (1 s) and is then refused "No worker available"; one arriving while
// another already waits is refused at once, "too many pending requests".
//
// The processing function's outcome ends the request:
//   returned no error, nothing called         Done: SUCCESS streamed
//   returned no error after Done/Error/End     nothing more
//     or Detach
//   returned an error after Done/Error/End    actor log line "the handler returned an error
//                                             after calling Error() or Done(), ..."
//   returned an error after Detach only       actor log line "... after calling Detached() ..."
//   returned an RPC error record              passed on as the stream's error reply
//   returned any other error                  Error: ERROR streamed with the error's text
// A fault (exception) raised by the function ends the stream with a SERVER error reply. A
// request without processing context is refused with a CLIENT error reply.
//
// Unsubscribe (and so RunningService::Shutdown): first the busy waits of the actor's outputs
// are told to give up, then ActorLeaving is published ("Error calling 'ActorLeaving': %s" on
// failure, which stops nothing), "ActorLeaving called" is logged, both subscriptions end, and
// the pool closes: it waits for the request in progress, however long it runs.
//
// Threads: the pool's scheduler and worker, owned by the subscription and joined by
// Unsubscribe; surveys are answered on the NATS delivery thread, never letting an exception
// escape there ("Caught error: %s\n%s"). StartupService, Shutdown and Unsubscribe are called by
// the client's service start and stop; Shutdown and Unsubscribe are idempotent and
// thread-safe, and must not be called from a processing function of the same actor.

#ifndef VESK_VESK_ACTOR_SERVING_H_
#define VESK_VESK_ACTOR_SERVING_H_

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "base/cancel.h"
#include "base/error.h"
#include "natsio/connection.h"
#include "vesk/actor.h"
#include "vesk/actor_service.h"
#include "vesk/api/rpc_call.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/api/rpc_pool.h"
#include "vesk/processing_context.h"

namespace vesk {

// A processing function.
using ActorProcessHandler = std::function<base::Error(ActorProcessingContext&)>;

// The timings of serving (documented defaults; tests shorten them).
struct ServingTiming {
  std::chrono::nanoseconds max_pending_duration = std::chrono::seconds(1);
  std::chrono::nanoseconds close_grace = std::chrono::seconds(1);
  api::RpcTiming rpc;  // the keep-alive tick and heartbeat watch of request streams
};

class Subscription {
 public:
  // Subscribes `actor` to its requests (served by `handler`) and to surveys, then publishes
  // ActorReady; a failure undoes what was made and is returned. Uses the client's current
  // connection: natsio::ErrConnectionClosed() without one.
  static base::Result<std::unique_ptr<Subscription>> Subscribe(std::shared_ptr<Actor> actor,
                                                               ActorProcessHandler handler,
                                                               const ServingTiming& timing = {});
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  // Unsubscribes if that was not done.
  ~Subscription();

  // See the header comment. The error of ending the request subscription, else of the survey
  // subscription; a second call does nothing.
  base::Error Unsubscribe();

  const std::shared_ptr<Actor>& actor() const { return actor_; }

 private:
  struct Shared;
  Subscription() = default;

  std::shared_ptr<Actor> actor_;
  std::shared_ptr<Shared> shared_;  // what the NATS handlers share
  std::chrono::nanoseconds close_grace_{0};

  std::mutex mu_;  // one Unsubscribe at a time
  bool subscribed_ = false;
  natsio::Subscription process_sub_;
  natsio::Subscription survey_sub_;
  std::shared_ptr<api::RpcWorkerPool> workers_;
};

class RunningService {
 public:
  RunningService(const RunningService&) = delete;
  RunningService& operator=(const RunningService&) = delete;
  // Shuts down if that was not done.
  ~RunningService();

  // Unsubscribes, then calls the service's Shutdown(); errors are ignored. Always returns no
  // error; a second call does nothing.
  base::Error Shutdown();

  const std::shared_ptr<ActorService>& service() const { return svc_; }
  // Whether the service serves requests.
  bool subscribed() const;

 private:
  friend base::Result<std::unique_ptr<RunningService>> StartupService(std::shared_ptr<Actor>,
                                                                      std::shared_ptr<ActorService>,
                                                                      const ServingTiming&);
  explicit RunningService(std::shared_ptr<ActorService> svc) : svc_(std::move(svc)) {}

  const std::shared_ptr<ActorService> svc_;
  mutable std::mutex mu_;
  StartupShutdown* startup_shutdown_ = nullptr;  // into svc_, while started
  std::unique_ptr<Subscription> sub_;
};

// Starts `svc` for `actor`: Startup() when offered (its error ends here), then the
// subscription when Process is offered (its error shuts the service down and ends here).
base::Result<std::unique_ptr<RunningService>> StartupService(std::shared_ptr<Actor> actor,
                                                             std::shared_ptr<ActorService> svc,
                                                             const ServingTiming& timing = {});

}  // namespace vesk

#endif  // VESK_VESK_ACTOR_SERVING_H_
