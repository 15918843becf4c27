// Program: one managed program of the orchestrator (a bus client or an HTTP gateway).
//
// A program is set up once (registered with the daemon and accepted through the administration
// tool) and can then be started and stopped any number of times by the orchestrator's Startup,
// Shutdown, StartClient and StopClient. The runners are ClientRunner (client_runner.h) and
// HTTPRunner (http_runner.h).
//
// Thread-safety: Pid() may be called from any thread. Everything else is serialised by the
// orchestrator, which runs one of its operations at a time.

#ifndef VESK_TAMSEL_PROGRAM_H_
#define VESK_TAMSEL_PROGRAM_H_

#include <sys/types.h>

#include "base/error.h"
#include "tamsel/cmd_runner.h"

namespace tamsel {

// What the orchestrator's Startup needs of a program.
struct ProgramSettings {
  bool Autostart = false;  // started by Startup
  int Priority = 0;        // start group, lower first; always 0 for the runners of this system
};

class Program {
 public:
  virtual ~Program() = default;

  // Whether the program was started and not stopped since.
  virtual bool Running() const = 0;
  virtual ProgramSettings Settings() const = 0;
  // Registers and accepts the program, running administration commands through `ctl`.
  virtual base::Error Setup(CmdRunner ctl) = 0;
  // Starts the program.
  virtual base::Error Start() = 0;
  // Stops the program and waits for its end; the result says how it ended.
  virtual base::Error Stop() = 0;
  // Lets go of what a stopped program still holds beyond a run (an in-process client's
  // connection); the orchestrator's Close calls it after the stop.
  virtual void Release() {}
  // The pid of the program's running child process, or 0.
  virtual pid_t Pid() const = 0;
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_PROGRAM_H_
