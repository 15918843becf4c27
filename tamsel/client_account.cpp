/*
 * Reads an external client's configuration file and works out its account name and actor names. It
 * walks the loader's flattened keys, reduces each "actors." key to its actor key, and settles the
 * name once per actor. The first fault ends the read with an error.
 */
#include "tamsel/client_account.h"

#include <cctype>
#include <set>

#include "base/format.h"
#include "config/config.h"

namespace tamsel {
namespace {

// One leading sign is allowed: "0" and "-3" pass, while "", "-" and "1a" do not.
bool IsDecimal(std::string_view s) {
  if (!s.empty() && (s.front() == '-' || s.front() == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

base::Result<ClientAccount> ReadClientAccount(const std::string& path, vesk::Logger& log) {
  config::Config conf;
  conf.SetConfigFile(path);
  if (base::Error err = conf.ReadInConfig()) return err;

  ClientAccount account;
  account.name = conf.GetString("account-name");
  std::set<std::string> seen;
  for (const std::string& key : conf.AllKeys()) {
    if (key.rfind("actors.", 0) != 0) continue;
    // "actors.<actor key>[.<rest>]"
    std::string actor_key = key.substr(7, key.find('.', 7) - 7);
    // An actor with several settings appears under several keys; only the first is logged and
    // checked.
    if (!seen.insert(actor_key).second) continue;
    log.Noticef("Loading actor %s options", key);
    std::string name;
    // Without a nested section the name stays empty, which is a fault only for a decimal key.
    if (std::unique_ptr<config::Config> actor = conf.Sub("actors." + actor_key)) {
      name = actor->GetString("name");
    }
    if (IsDecimal(actor_key)) {
      if (name.empty()) {
        return base::Error::New(base::Format("Actor %s is missing a name", actor_key));
      }
    } else {
      if (!name.empty() && name != actor_key) {
        return base::Error::New(
            base::Format("Actor name inconsistent. Key is '%s', name is '%s'", actor_key, name));
      }
      name = actor_key;
    }
    account.actors.push_back(name);
  }
  return account;
}

}  // namespace tamsel
