// The in-process way of running a client (`inprocess: true`): a bus client of the client
// library inside the orchestrator's process, hosting actors such as the test actors
// (test_actors.h).
//
// Prepare reads the client's own file as the client would (a fresh loader with the client's
// flags bound and never parsed, so their defaults are the loader's defaults; no environment),
// builds the options with account type ACTOR and the client's directory, makes the client and
// its key and certificate request (host list "localhost", common name the account name). A key
// that the file already names fails ("Key or Certificate already exists").
//
// Register, with the administration tool `ctl`:
//   1. connect anonymously and register: the status must be PENDING, otherwise
//      "Invalid return from Register: <STATUS> (should be 'pending')" and nothing is run;
//   2. `account accept <account identifier>` (the file's, else the one the daemon gave), then
//      `actor accept <name>` for every actor of the client's list as the registration left it;
//   3. register again: ACCEPTED with the signed certificate and the server's CA, otherwise
//      "Invalid return from Register: <STATUS> (should be 'accepted')";
//   4. close, and connect again with the certificate (who-am-I, actor list).
//
// Trust on first use. The anonymous connection of step 1 has no root to check the server
// against until the registration returns the server's CA. When the client's URL names a
// loopback host (localhost, 127.0.0.0/8, ::1) that connection accepts the server's certificate
// as presented; for any other host it is checked against the system's trust store, so a
// certificate authority made up for a test environment is refused there. From step 3 on the
// CA of the registration is the only root.
//
// Start closes the set-up connection and starts the client (Startup, restarting its services
// after each reconnection); Stop shuts it down (Shutdown: services stopped, ActorLeaving sent,
// the client's threads joined). Release closes the connection the client may still hold.
//
// Thread-safety: InProcessClient() from any thread; the rest is serialised by the orchestrator.

#ifndef VESK_TAMSEL_IN_PROCESS_CLIENT_H_
#define VESK_TAMSEL_IN_PROCESS_CLIENT_H_

#include <memory>
#include <string>
#include <string_view>

#include "tamsel/client_runner.h"
#include "vesk/client.h"
#include "vesk/logger/logger.h"

namespace tamsel {

// Whether `url`'s host is a loopback host: "localhost", an IPv4 address in 127.0.0.0/8, or ::1.
bool IsLoopbackUrl(std::string_view url);

// The in-process part of a ClientRunner for `settings.name`, configured by the file
// `config_path` inside `dirname`. `timing` is handed to the client (tests shorten it); the
// trust of the first connection is set as described above whatever it says.
std::unique_ptr<ClientPart> MakeInProcessPart(std::string dirname, std::string config_path,
                                              std::shared_ptr<vesk::Logger> logger,
                                              const ClientSettings& settings,
                                              vesk::ClientTiming timing = {});

}  // namespace tamsel

#endif  // VESK_TAMSEL_IN_PROCESS_CLIENT_H_
