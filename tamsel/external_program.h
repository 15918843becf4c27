// ExternalProgram: the part of a managed program that runs a bus program as a child process,
// shared by ClientRunner (vesk-client) and HTTPRunner (vesk-http).
//
// The program lives in its own directory under the work directory (`dirname`), with its
// configuration file `configFile` there; every command line it runs is
//   <bin> --config <dirname>/<configFile> <words...>
// in `dirname`. Run() runs one such command to its end; StartChild()/StopChild() manage the one
// long-running child (see served_child.h), its output relayed under "<relay prefix><name>".
//
// A child that ended on its own while the program counted as running is noticed: StopChild()
// reaps it and reports how it ended, and NoticeEnded() lets a new Start() go ahead.
//
// Thread-safety: none; the orchestrator serialises the calls on one program.

#ifndef VESK_TAMSEL_EXTERNAL_PROGRAM_H_
#define VESK_TAMSEL_EXTERNAL_PROGRAM_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tamsel/cmd_runner.h"
#include "tamsel/program.h"
#include "tamsel/served_child.h"
#include "vesk/logger/logger.h"

namespace tamsel {

// How long a client or gateway may take to end after SIGINT, and then after SIGQUIT.
struct ProgramStopTiming {
  std::chrono::nanoseconds quit_after = std::chrono::seconds(1);
  std::chrono::nanoseconds kill_after = std::chrono::seconds(1);
};

// The texts that differ between the client and the gateway runners.
struct ExternalTexts {
  std::string_view program;  // "vesk-client": "vesk-client: %s", "Could not run vesk-client : %s"
  std::string_view kind;     // "Client": "Client '%s' is not running", escalation lines
  std::string_view already_running;  // "Client '%s' already running"
  std::string_view relay_prefix;     // "client-"
};

class ExternalProgram : public Program {
 public:
  // The program's directory, and its configuration file's path (`dirname`/`configFile`).
  const std::string& dirname() const { return dirname_; }
  std::string configPath() const { return dirname_ + "/" + configFile_; }
  // The program's name (its account name).
  const std::string& name() const { return name_; }
  // The pid of the running child, or 0.
  pid_t pid() const { return running_ ? child_.pid() : 0; }

  // "--config", configPath(), then the words.
  std::vector<std::string> buildArgs(const Words& words) const;

  // Runs the program once with buildArgs(words), in dirname(), output captured. On failure
  // logs Errorf("<program>: %s", output) and returns "Could not run <program> : <failure>".
  base::Error Run(const Words& words) const;

  bool Running() const override { return running_; }

 protected:
  ExternalProgram(std::string dirname, std::string configFile, std::string bin,
                  std::shared_ptr<vesk::Logger> logger, std::string name, ProgramStopTiming timing,
                  const ExternalTexts& texts);

  // When running_ is set but the child has ended on its own: reaps it, logs the notice
  // "<kind> '<name>' ended on its own: <how>", clears running_ and returns true.
  bool NoticeEnded();
  // Starts `program` with `args` in dirname() and sets running_.
  base::Error StartChild(const std::string& program, std::vector<std::string> args);
  // Stops the child with the escalation, clears running_ and returns how it ended.
  base::Error StopChild();

  const std::string bin_;
  const std::shared_ptr<vesk::Logger> logger_;
  const ExternalTexts texts_;
  bool running_ = false;

 private:
  const std::string dirname_;
  const std::string configFile_;
  const std::string name_;
  const ProgramStopTiming timing_;
  ServedChild child_;
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_EXTERNAL_PROGRAM_H_
