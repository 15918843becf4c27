/*
 * Runs one configured program either as a short command or as a single long-lived child. Run
 * stands alone, while Start, NoticeEnded and Stop share the running flag, the pid and the child
 * object. Start sets the flag and the pid only after a successful start; both ways of ending clear
 * them, which makes room for the next Start.
 */
#include "tamsel/external_program.h"

#include "base/format.h"
#include "base/process.h"

namespace tamsel {

// The config path is built from the member dirname_, not the parameter, which has been moved from
// by then; dirname_ must therefore stay declared before config_path_.
ExternalProgram::ExternalProgram(std::string dirname, std::string config_file, std::string bin,
                                 std::shared_ptr<vesk::Logger> logger, std::string name,
                                 ProgramStopTiming timing, const ExternalTexts& texts,
                                 std::shared_ptr<OneShotGroup> one_shots)
    : dirname_(std::move(dirname)),
      config_path_(dirname_ + "/" + config_file),
      bin_(std::move(bin)),
      logger_(std::move(logger)),
      name_(std::move(name)),
      timing_(timing),
      texts_(texts),
      one_shots_(std::move(one_shots)) {}

std::vector<std::string> ExternalProgram::buildArgs(const Words& words) const {
  std::vector<std::string> args = {"--config", config_path_};
  for (const Word& w : words) args.push_back(w.text);
  return args;
}

base::Error ExternalProgram::Run(const Words& words) const {
  base::Process child(bin_, buildArgs(words));
  child.SetDir(dirname_);
  base::CombinedOutput run = RunOneShot(one_shots_.get(), child);
  if (!run.error) return base::Error();
  // Formatted in two passes: the first turns "%%s" into "%s", giving for example "vesk-client:
  // %s", and the logger then fills in the output, whose own percent signs stay plain text.
  logger_->Errorf(base::Format("%s: %%s", texts_.program), run.output);
  return base::Error::Wrap(base::Format("Could not run %s : %s", texts_.program, run.error),
                           run.error);
}

bool ExternalProgram::NoticeEnded() {
  if (!running_ || !child_.Ended()) return false;
  base::Error how = child_.Reap();
  running_ = false;
  pid_ = 0;
  logger_->Noticef(base::Format("%s '%%s' ended on its own: %%s", texts_.kind), name_,
                   how ? how.Text() : std::string("exit status 0"));
  return true;
}

base::Error ExternalProgram::Start(const std::string& program, std::vector<std::string> args) {
  std::string relay = std::string(texts_.relay_prefix) + name_;
  // A failed start returns here with the flag still false and the pid still 0.
  if (base::Error err = child_.Start(program, std::move(args), dirname_, relay, logger_)) {
    return err;
  }
  running_ = true;
  pid_ = child_.pid();
  return base::Error();
}

base::Error ExternalProgram::Stop() {
  // The name is text, never part of a format: an empty one is an empty text.
  base::Error end =
      child_.Stop({timing_.quit_after, timing_.kill_after,
                   base::Format("%s '%s' still running. Attempting a SIGQUIT", texts_.kind, name_),
                   base::Format("%s '%s' still running. Killing it", texts_.kind, name_)},
                  *logger_);
  // Cleared whatever Stop reported, since an error here may simply be how the child ended.
  running_ = false;
  pid_ = 0;
  return end;
}

}  // namespace tamsel
