/*
 * Maps service type names to constructors for the whole process. Changes take the lock
 * exclusively, while lookups share it and so can run side by side.
 */
#include "vesk/actor_service.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

namespace vesk {
namespace {

struct Registry {
  std::shared_mutex mu;
  // The transparent comparator lets find take a string_view without building a std::string.
  std::map<std::string, NewActorServiceFunc, std::less<>> constructors;
};

Registry& TheRegistry() {
  // Built on first use, so registering from a static initialiser elsewhere does not depend on
  // initialisation order.
  static Registry registry;
  return registry;
}

}  // namespace

void RegisterActorService(const std::string& name, NewActorServiceFunc constructor) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  if (!r.constructors.emplace(name, std::move(constructor)).second) {
    throw std::logic_error("ActorService '" + name + "' already registered");
  }
}

void UnregisterActorService(std::string_view name) {
  Registry& r = TheRegistry();
  std::unique_lock lock(r.mu);
  if (auto it = r.constructors.find(name); it != r.constructors.end()) r.constructors.erase(it);
}

std::shared_ptr<ActorService> MakeActorService(std::string_view name, Actor& actor) {
  NewActorServiceFunc constructor;
  {
    Registry& r = TheRegistry();
    std::shared_lock lock(r.mu);
    auto it = r.constructors.find(name);
    if (it == r.constructors.end()) return nullptr;
    // Copied so that it can run after the lock is released, even if the name is unregistered
    // meanwhile.
    constructor = it->second;
  }
  return constructor(actor);
}

}  // namespace vesk
