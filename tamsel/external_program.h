// ExternalProgram: a bus program run as child processes, the part shared by the external client
// (vesk-client, client_runner.h) and the HTTP gateway (vesk-http, http_runner.h).
//
// The program lives in its own directory under the work directory (`dirname`), with its
// configuration file `config_file` there; every command line it runs is
//   <bin> --config <dirname>/<config_file> <words...>
// in `dirname`. Run() runs one such command to its end; Start()/Stop() manage the one
// long-running child (see served_child.h), its output relayed under "<relay prefix><name>".
//
// A child that ended on its own while the program counted as running is noticed: Stop() reaps
// it and reports how it ended, and NoticeEnded() lets a new Start() go ahead.
//
// Thread-safety: Pid() may be called from any thread; everything else is serialised by the
// owner (the orchestrator runs one operation at a time).

#ifndef VESK_TAMSEL_EXTERNAL_PROGRAM_H_
#define VESK_TAMSEL_EXTERNAL_PROGRAM_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "tamsel/cmd_runner.h"
#include "tamsel/one_shot_group.h"
#include "tamsel/served_child.h"
#include "vesk/logger/logger.h"

namespace tamsel {

// How long a client or gateway may take to end after SIGINT, and then after SIGQUIT.
struct ProgramStopTiming {
  std::chrono::nanoseconds quit_after = std::chrono::seconds(1);
  std::chrono::nanoseconds kill_after = std::chrono::seconds(1);
};

// The texts that differ between the client and the gateway.
struct ExternalTexts {
  std::string_view program;  // "vesk-client": "vesk-client: %s", "Could not run vesk-client : %s"
  std::string_view kind;     // "Client": escalation lines, "ended on its own"
  std::string_view relay_prefix;  // "client-"
};

class ExternalProgram {
 public:
  // `dirname`: the program's directory; `config_file`: its configuration file's name there;
  // `bin`: the program's path. One-shot runs go through `one_shots` (may be null).
  ExternalProgram(std::string dirname, std::string config_file, std::string bin,
                  std::shared_ptr<vesk::Logger> logger, std::string name, ProgramStopTiming timing,
                  const ExternalTexts& texts, std::shared_ptr<OneShotGroup> one_shots);
  ExternalProgram(const ExternalProgram&) = delete;
  ExternalProgram& operator=(const ExternalProgram&) = delete;

  const std::string& dirname() const { return dirname_; }
  // dirname()/config_file.
  const std::string& configPath() const { return config_path_; }
  const std::string& bin() const { return bin_; }

  // "--config", configPath(), then the words.
  std::vector<std::string> buildArgs(const Words& words) const;

  // Runs the program once with buildArgs(words), in dirname(), output captured. On failure
  // logs Errorf("<program>: %s", output) and returns "Could not run <program> : <failure>".
  base::Error Run(const Words& words) const;

  // Whether a child was started and not stopped since (it may have ended on its own).
  bool Running() const { return running_; }
  // The running child's pid, or 0.
  pid_t Pid() const { return pid_.load(); }

  // When Running() but the child has ended on its own: reaps it, logs the notice
  // "<kind> '<name>' ended on its own: <how>" and returns true (Running() is false then).
  bool NoticeEnded();
  // Starts `program` with `args` in dirname(). Only when !Running().
  base::Error Start(const std::string& program, std::vector<std::string> args);
  // Stops the child with the escalation and returns how it ended. Only when Running().
  base::Error Stop();

 private:
  const std::string dirname_;
  const std::string config_path_;
  const std::string bin_;
  const std::shared_ptr<vesk::Logger> logger_;
  const std::string name_;
  const ProgramStopTiming timing_;
  const ExternalTexts texts_;
  const std::shared_ptr<OneShotGroup> one_shots_;
  bool running_ = false;
  std::atomic<pid_t> pid_{0};
  ServedChild child_;
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_EXTERNAL_PROGRAM_H_
