// The engine instantiated for the account, actor, configuration and log records.

#include "vesk/api/detail/engine.h"
#include "vesk/api/records.h"

namespace vesk::api {

VESK_API_DEFINE_MESSAGE(LogMessage)
VESK_API_DEFINE_MESSAGE(ConfigEntry)
VESK_API_DEFINE_MESSAGE(Account)
VESK_API_DEFINE_MESSAGE(Actor)

const std::string& Actor::GetConfigEntry(std::string_view key) const {
  for (const ConfigEntry& entry : Config) {
    if (entry.Key == key) return entry.Value;
  }
  return detail::EmptyValue<std::string>();
}

}  // namespace vesk::api
