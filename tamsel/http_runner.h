// HTTPRunner: an HTTP gateway of the configuration, run as the external program vesk-http.
//
// Setup: `vesk-http register`; notice "Accepting account %s" and
// `veskctl account accept <name>`; `vesk-http register` again.
// Start runs `vesk-http --config <file> serve`; Stop escalates as served_child.h describes, with
// the lines "HTTP '%s' still running. Attempting a SIGQUIT" and "HTTP '%s' still running.
// Killing it".
//
// Thread-safety: none; the orchestrator serialises the calls.

#ifndef VESK_TAMSEL_HTTP_RUNNER_H_
#define VESK_TAMSEL_HTTP_RUNNER_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "tamsel/external_program.h"

namespace tamsel {

// What the orchestrator keeps of an http entry of the configuration.
struct HTTPSettings {
  std::string name;       // account-name
  bool autostart = true;  // autostart (also left in the gateway's own file)

  friend bool operator==(const HTTPSettings&, const HTTPSettings&) = default;
};

class HTTPRunner final : public ExternalProgram {
 public:
  // The configuration file's name inside the gateway's directory.
  static constexpr std::string_view kConfigFile = "vesk-http.yaml";

  // `dirname`: http-<name> under the work directory; `veskHTTPBin`: the vesk-http program.
  HTTPRunner(std::string dirname, std::string veskHTTPBin, std::shared_ptr<vesk::Logger> logger,
             HTTPSettings settings, ProgramStopTiming timing = {});

  ProgramSettings Settings() const override;
  base::Error Setup(CmdRunner ctl) override;
  base::Error Start() override;
  base::Error Stop() override;

 private:
  const HTTPSettings settings_;
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_HTTP_RUNNER_H_
