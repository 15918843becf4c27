// ClientRunner: a bus client of the configuration, run as the external program vesk-client (or
// as a custom command line in its place).
//
// Setup (registration, when `register_` is set):
//   1. vesk-client register
//   2. read the client's own file back (client_account.h): notice "Accepting account %s" and
//      `veskctl account accept <account name>`; then for each actor of the file, notice
//      "Accepting %s" and `veskctl actor accept <actor name>`
//   3. vesk-client register again
//   4. with an API key: `veskctl account set-apikey <name> <key>`, the key masked wherever the
//      words are quoted
// Without `register_`, Setup does nothing.
//
// Start runs `vesk-client --config <file> serve`, or, with `customVeskClient`, that text split
// at every single blank: word 0 is the program, then the other words, then "--config <file>"
// (no "serve"). Stop escalates as served_child.h describes, with the lines
// "Client '%s' still running. Attempting a SIGQUIT" and "Client '%s' still running. Killing it".
//
// Clients marked `inProcess` run the bus client inside the orchestrator; that path needs the
// in-process client library, which this build does not contain: their Setup and Start fail with
// "Client '<name>': in-process clients are not supported by this build", and
// InProcessClient() is always null.
//
// Thread-safety: none; the orchestrator serialises the calls.

#ifndef VESK_TAMSEL_CLIENT_RUNNER_H_
#define VESK_TAMSEL_CLIENT_RUNNER_H_

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "tamsel/external_program.h"

namespace vesk {
class Client;  // the in-process bus client
}

namespace tamsel {

// What the orchestrator keeps of a client entry of the configuration.
struct ClientSettings {
  std::string name;              // account-name
  std::string customVeskClient;  // custom-vesk-client: a command line replacing vesk-client serve
  bool register_ = true;         // register: register and accept during Setup (a C++ keyword)
  bool autostart = true;         // autostart: started by the orchestrator's Startup
  bool inProcess = false;        // inprocess: run the client inside the orchestrator
  std::string apikey;            // apikey: set on the account after acceptance; empty for none

  friend bool operator==(const ClientSettings&, const ClientSettings&) = default;
};

class ClientRunner final : public ExternalProgram {
 public:
  // The configuration file's name inside the client's directory.
  static constexpr std::string_view kConfigFile = "vesk-client.yaml";

  // `dirname`: client-<name> under the work directory; `veskClientBin`: the vesk-client program.
  ClientRunner(std::string dirname, std::string veskClientBin, std::shared_ptr<vesk::Logger> logger,
               ClientSettings settings, ProgramStopTiming timing = {});

  const ClientSettings& clientSettings() const { return settings_; }

  // The in-process bus client; null (in-process clients are not part of this build).
  vesk::Client* InProcessClient() const { return nullptr; }

  // The program and arguments Start runs (the custom command line, when there is one).
  std::pair<std::string, std::vector<std::string>> ServeCommand() const;

  ProgramSettings Settings() const override;
  base::Error Setup(CmdRunner ctl) override;
  base::Error Start() override;
  base::Error Stop() override;

 private:
  base::Error InProcessUnsupported() const;

  const ClientSettings settings_;
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_CLIENT_RUNNER_H_
