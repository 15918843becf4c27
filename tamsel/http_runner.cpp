/*
 * Drives an HTTP gateway through a single ExternalProgram, adding the account acceptance that its
 * registration needs. No run state is kept here: Start and Stop ask program_ whether the gateway
 * runs.
 */
#include "tamsel/http_runner.h"

#include "base/format.h"

namespace tamsel {
namespace {

constexpr ExternalTexts kHTTPTexts = {"vesk-http", "HTTP", "http-"};

}  // namespace

// Members are initialised in declaration order: settings_ must come before program_, which reads
// settings_.name, and logger_ copies the pointer before program_ takes it by move.
HTTPRunner::HTTPRunner(std::string dirname, std::string vesk_http_bin,
                       std::shared_ptr<vesk::Logger> logger, HTTPSettings settings,
                       ProgramStopTiming timing, std::shared_ptr<OneShotGroup> one_shots)
    : settings_(std::move(settings)),
      logger_(logger),
      program_(std::move(dirname), std::string(kConfigFile), std::move(vesk_http_bin),
               std::move(logger), settings_.name, timing, kHTTPTexts, std::move(one_shots)) {}

base::Error HTTPRunner::Setup(CmdRunner ctl) {
  if (base::Error err = program_.Run({"register"})) return err;
  logger_->Noticef("Accepting account %s", settings_.name);
  if (base::Error err = ctl.Run({"account", "accept", settings_.name})) return err;
  return program_.Run({"register"});
}

base::Error HTTPRunner::Start() {
  // A gateway still marked as running does not block a new start once NoticeEnded reports that it
  // has ended.
  if (program_.Running() && !program_.NoticeEnded()) {
    return base::Error::New(base::Format("VeskHTTP '%s' already running", settings_.name));
  }
  return program_.Start(program_.bin(), program_.buildArgs({"serve"}));
}

base::Error HTTPRunner::Stop() {
  if (!program_.Running()) {
    return base::Error::New(base::Format("HTTP '%s' is not running", settings_.name));
  }
  return program_.Stop();
}

}  // namespace tamsel
