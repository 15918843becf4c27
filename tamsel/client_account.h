// ReadClientAccount: what the orchestrator accepts for an external client, read back from the
// client's own configuration file (vesk-client.yaml).
//
// The file is read with the configuration loader (config/config.h), as the client itself reads
// it: keys are lower-cased at every depth and a dotted key ("actors.a.name") stands for nested
// mappings. The account name is `account-name`; the actors are the distinct keys under
// `actors.`, in the loader's key order, each named as the client names it:
//   - under a decimal key ("0", "1", ...) the actor's `name` is its name; without one:
//       "Actor <key> is missing a name"
//   - under any other key the key is the name; a `name` that differs from it:
//       "Actor name inconsistent. Key is '<key>', name is '<name>'"
// For each actor the notice "Loading actor %s options" is logged with the first full key met
// for it ("actors.sink.kind").
//
// Only the account and the actor names are read here: the client itself checks the rest of its
// file when it runs.
//
// A plain function; thread-safe.

#ifndef VESK_TAMSEL_CLIENT_ACCOUNT_H_
#define VESK_TAMSEL_CLIENT_ACCOUNT_H_

#include <string>
#include <vector>

#include "base/error.h"
#include "vesk/logger/logger.h"

namespace tamsel {

struct ClientAccount {
  std::string name;                 // account-name
  std::vector<std::string> actors;  // actor names, in file order
};

// Reads the client configuration file at `path`. Fails with the file's read or parse error, or
// with one of the actor faults above.
base::Result<ClientAccount> ReadClientAccount(const std::string& path, vesk::Logger& log);

}  // namespace tamsel

#endif  // VESK_TAMSEL_CLIENT_ACCOUNT_H_
