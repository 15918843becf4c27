#include "tamsel/http_runner.h"

#include "base/format.h"

namespace tamsel {
namespace {

constexpr ExternalTexts kHTTPTexts = {"vesk-http", "HTTP", "VeskHTTP '%s' already running",
                                      "http-"};

}  // namespace

HTTPRunner::HTTPRunner(std::string dirname, std::string veskHTTPBin,
                       std::shared_ptr<vesk::Logger> logger, HTTPSettings settings,
                       ProgramStopTiming timing)
    : ExternalProgram(std::move(dirname), std::string(kConfigFile), std::move(veskHTTPBin),
                      std::move(logger), settings.name, timing, kHTTPTexts),
      settings_(std::move(settings)) {}

ProgramSettings HTTPRunner::Settings() const { return {settings_.autostart, 0}; }

base::Error HTTPRunner::Setup(CmdRunner ctl) {
  if (base::Error err = Run({"register"})) return err;
  logger_->Noticef("Accepting account %s", settings_.name);
  if (base::Error err = ctl.Run({"account", "accept", settings_.name})) return err;
  return Run({"register"});
}

base::Error HTTPRunner::Start() {
  if (running_ && !NoticeEnded()) {
    return base::Error::New(base::Format(texts_.already_running, settings_.name));
  }
  return StartChild(bin_, buildArgs({"serve"}));
}

base::Error HTTPRunner::Stop() {
  if (!running_) return base::Error::New(base::Format("HTTP '%s' is not running", settings_.name));
  return StopChild();
}

}  // namespace tamsel
