// ClientRunner: a bus client of the configuration, as one managed program of the orchestrator.
//
// A client runs in one of two ways, each a ClientPart:
//   - the external program vesk-client (or a custom command line in its place), run as a child
//     process;
//   - the bus client library inside the orchestrator's process (`inprocess: true`; see
//     in_process_client.h): Setup makes the client, its key and request, and registers it;
//     Start and Stop are the client's Startup and Shutdown.
// The runner picks the part once, when it is made, and keeps what both share: the settings,
// the "already running" and "not running" refusals, and the API key step of Setup.
//
// Setup:
//   1. the part's preparation (the in-process client's key and certificate request);
//   2. with `do_register`: the part's registration. For the external program:
//        vesk-client register; the client's own file read back (client_account.h): notice
//        "Accepting account %s" and `veskctl account accept <account name>`, then for each
//        actor notice "Accepting %s" and `veskctl actor accept <actor name>`; vesk-client
//        register again;
//   3. with `do_register` and an API key: `veskctl account set-apikey <name> <key>`, the key
//      masked wherever the words are quoted.
//
// The external program's Start runs `vesk-client --config <file> serve`, or, with
// `custom_vesk_client`, that text split at every single blank: word 0 is the program, then the
// other words, then "--config <file>" (no "serve"). Stop escalates as served_child.h describes,
// with the lines "Client '%s' still running. Attempting a SIGQUIT" and "Client '%s' still
// running. Killing it".
//
// Release() lets go of what a stopped client still holds (the in-process client's connection);
// the orchestrator's Close calls it.
//
// Thread-safety: Pid() and InProcessClient() may be called from any thread; everything else is
// serialised by the orchestrator.

#ifndef VESK_TAMSEL_CLIENT_RUNNER_H_
#define VESK_TAMSEL_CLIENT_RUNNER_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tamsel/cmd_runner.h"
#include "tamsel/external_program.h"
#include "tamsel/program.h"
#include "vesk/client.h"
#include "vesk/logger/logger.h"

namespace tamsel {

// What the orchestrator keeps of a client entry of the configuration.
struct ClientSettings {
  std::string name;                // account-name
  std::string custom_vesk_client;  // custom-vesk-client: a command line replacing vesk-client serve
  bool do_register = true;         // register: register and accept during Setup
  bool autostart = true;           // autostart: started by the orchestrator's Startup
  bool in_process = false;         // inprocess: run the client inside the orchestrator
  std::string apikey;              // apikey: set on the account after acceptance; empty for none

  friend bool operator==(const ClientSettings&, const ClientSettings&) = default;
};

// One way of running a client (see above). The runner calls Start only when the part is not
// Running(), and Stop only when it is.
class ClientPart {
 public:
  virtual ~ClientPart() = default;

  // What the client needs before its registration; the first step of Setup.
  virtual base::Error Prepare() = 0;
  // Registers the client and has its account and actors accepted through `ctl`.
  virtual base::Error Register(const CmdRunner& ctl) = 0;
  virtual base::Error Start() = 0;
  virtual base::Error Stop() = 0;
  // Whether the client was started and not stopped since.
  virtual bool Running() const = 0;
  // For a Running() client: whether it has ended on its own. If so it is reaped and logged,
  // and no longer Running().
  virtual bool NoticeEnded() = 0;
  // The running child's pid; 0 when none runs or the client runs inside this process.
  virtual pid_t Pid() const = 0;
  // Lets go of what a stopped client holds beyond a run; it may be started again.
  virtual void Release() {}
  // The in-process bus client, or null.
  virtual std::shared_ptr<vesk::Client> InProcessClient() const = 0;
};

class ClientRunner final : public Program {
 public:
  // The configuration file's name inside the client's directory.
  static constexpr std::string_view kConfigFile = "vesk-client.yaml";

  // `dirname`: client-<name> under the work directory; `vesk_client_bin`: the vesk-client
  // program. The client's one-shot commands go through `one_shots` (may be null). An
  // in-process client is made with `client_timing`.
  ClientRunner(std::string dirname, std::string vesk_client_bin,
               std::shared_ptr<vesk::Logger> logger, ClientSettings settings,
               ProgramStopTiming timing = {}, std::shared_ptr<OneShotGroup> one_shots = nullptr,
               vesk::ClientTiming client_timing = {});

  const ClientSettings& clientSettings() const { return settings_; }
  // `dirname`/vesk-client.yaml.
  const std::string& configPath() const { return config_path_; }
  std::shared_ptr<vesk::Client> InProcessClient() const { return part_->InProcessClient(); }

  bool Running() const override { return part_->Running(); }
  ProgramSettings Settings() const override { return {settings_.autostart, 0}; }
  base::Error Setup(CmdRunner ctl) override;
  base::Error Start() override;
  base::Error Stop() override;
  void Release() override { part_->Release(); }
  pid_t Pid() const override { return part_->Pid(); }

 private:
  const ClientSettings settings_;
  const std::string config_path_;
  const std::unique_ptr<ClientPart> part_;
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_CLIENT_RUNNER_H_
