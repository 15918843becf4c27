#include "tamsel/external_program.h"

#include "base/format.h"
#include "base/process.h"

namespace tamsel {

ExternalProgram::ExternalProgram(std::string dirname, std::string configFile, std::string bin,
                                 std::shared_ptr<vesk::Logger> logger, std::string name,
                                 ProgramStopTiming timing, const ExternalTexts& texts)
    : bin_(std::move(bin)),
      logger_(std::move(logger)),
      texts_(texts),
      dirname_(std::move(dirname)),
      configFile_(std::move(configFile)),
      name_(std::move(name)),
      timing_(timing) {}

std::vector<std::string> ExternalProgram::buildArgs(const Words& words) const {
  std::vector<std::string> args = {"--config", configPath()};
  for (const Word& w : words) args.push_back(w.text);
  return args;
}

base::Error ExternalProgram::Run(const Words& words) const {
  base::Process child(bin_, buildArgs(words));
  child.SetDir(dirname_);
  base::CombinedOutput run = base::RunCombined(child);
  if (!run.error) return base::Error();
  logger_->Errorf(base::Format("%s: %%s", texts_.program), run.output);
  return base::Error::Wrap(base::Format("Could not run %s : %s", texts_.program, run.error),
                           run.error);
}

bool ExternalProgram::NoticeEnded() {
  if (!running_ || !child_.Ended()) return false;
  base::Error how = child_.Reap();
  logger_->Noticef(base::Format("%s '%%s' ended on its own: %%s", texts_.kind), name_,
                   how ? how.Text() : std::string("exit status 0"));
  running_ = false;
  return true;
}

base::Error ExternalProgram::StartChild(const std::string& program, std::vector<std::string> args) {
  std::string relay = std::string(texts_.relay_prefix) + name_;
  if (base::Error err = child_.Start(program, std::move(args), dirname_, relay, logger_)) {
    return err;
  }
  running_ = true;
  return base::Error();
}

base::Error ExternalProgram::StopChild() {
  const std::string quit =
      base::Format("%s '%%s' still running. Attempting a SIGQUIT", texts_.kind);
  const std::string kill = base::Format("%s '%%s' still running. Killing it", texts_.kind);
  base::Error end =
      child_.Stop({timing_.quit_after, timing_.kill_after, quit, kill, name_}, *logger_);
  running_ = false;
  return end;
}

}  // namespace tamsel
