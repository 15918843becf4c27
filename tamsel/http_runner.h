// HTTPRunner: an HTTP gateway of the configuration, run as the external program vesk-http.
//
// Setup: `vesk-http register`; notice "Accepting account %s" and
// `veskctl account accept <name>`; `vesk-http register` again.
// Start runs `vesk-http --config <file> serve`; Stop escalates as served_child.h describes, with
// the lines "HTTP '%s' still running. Attempting a SIGQUIT" and "HTTP '%s' still running.
// Killing it".
//
// Thread-safety: Pid() may be called from any thread; everything else is serialised by the
// orchestrator.

#ifndef VESK_TAMSEL_HTTP_RUNNER_H_
#define VESK_TAMSEL_HTTP_RUNNER_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tamsel/external_program.h"
#include "tamsel/program.h"

namespace tamsel {

// What the orchestrator keeps of an http entry of the configuration.
struct HTTPSettings {
  std::string name;       // account-name
  bool autostart = true;  // autostart (also left in the gateway's own file)

  friend bool operator==(const HTTPSettings&, const HTTPSettings&) = default;
};

class HTTPRunner final : public Program {
 public:
  // The configuration file's name inside the gateway's directory.
  static constexpr std::string_view kConfigFile = "vesk-http.yaml";

  // `dirname`: http-<name> under the work directory; `vesk_http_bin`: the vesk-http program.
  // The gateway's one-shot commands go through `one_shots` (may be null).
  HTTPRunner(std::string dirname, std::string vesk_http_bin, std::shared_ptr<vesk::Logger> logger,
             HTTPSettings settings, ProgramStopTiming timing = {},
             std::shared_ptr<OneShotGroup> one_shots = nullptr);

  bool Running() const override { return program_.Running(); }
  ProgramSettings Settings() const override { return {settings_.autostart, 0}; }
  base::Error Setup(CmdRunner ctl) override;
  base::Error Start() override;
  base::Error Stop() override;
  pid_t Pid() const override { return program_.Pid(); }

 private:
  const HTTPSettings settings_;
  const std::shared_ptr<vesk::Logger> logger_;
  ExternalProgram program_;
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_HTTP_RUNNER_H_
