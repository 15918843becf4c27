// Actor services and the process-wide registry of their constructors.
//
// An actor service is the object that does an actor's work inside an in-process client. The
// hosting program registers a constructor under a service type name before its clients start;
// a client starting its actors asks the registry for a service of each actor's type.
//
// A service is any class derived from ActorService. It may also offer optional capabilities,
// found at run time with dynamic_cast (the capability classes need not derive from
// ActorService; a service class inherits from the ones it offers):
//
//   StartupShutdown      Startup() when its client starts its services, before the actor
//                        subscribes; Shutdown() when the services stop
//   ActorProcessService  Process(context) for each processing request of the actor, one at a
//                        time per actor
//
//   class Emitter : public vesk::ActorService, public vesk::StartupShutdown { ... };
//   vesk::RegisterActorService("tamsel.emitter",
//       [](vesk::Actor& a) { return std::make_shared<Emitter>(a); });
//
// The registry lives as long as the process and is guarded by a lock: every function below is
// thread-safe. Constructors are called without the lock held, so a constructor may itself use
// the registry.

#ifndef VESK_VESK_ACTOR_SERVICE_H_
#define VESK_VESK_ACTOR_SERVICE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vesk {

// The client-side actor a service is made for (vesk/actor.h).
class Actor;
// The context of one processing request (vesk/processing_context.h).
class ActorProcessingContext;

// Base of every actor service.
class ActorService {
 public:
  virtual ~ActorService() = default;
};

// Optional capability: start and stop with the client's services. An error from Startup aborts
// the start of the client's services.
class StartupShutdown {
 public:
  virtual ~StartupShutdown() = default;
  virtual base::Error Shutdown() = 0;
  virtual base::Error Startup() = 0;
};

// Optional capability: serve the actor's processing requests. The returned error ends the
// request with an error state; no error ends it with success unless the context was detached.
class ActorProcessService {
 public:
  virtual ~ActorProcessService() = default;
  virtual base::Error Process(ActorProcessingContext& context) = 0;
};

// Makes a service for an actor. One service object may serve several actors.
using NewActorServiceFunc = std::function<std::shared_ptr<ActorService>(Actor&)>;

// Stores `constructor` under `name`. A name already registered is a programming error: throws
// std::logic_error with the text "ActorService '<name>' already registered".
void RegisterActorService(const std::string& name, NewActorServiceFunc constructor);

// Removes `name` from the registry; a name that is not there is ignored.
void UnregisterActorService(std::string_view name);

// Calls the constructor registered under `name` with `actor` and returns its service, or
// nullptr (calling nothing) when the name is not registered.
std::shared_ptr<ActorService> MakeActorService(std::string_view name, Actor& actor);

}  // namespace vesk

#endif  // VESK_VESK_ACTOR_SERVICE_H_
