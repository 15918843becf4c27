// The run and setup commands of vesk-tamsel.
//
// setup FILE: load FILE (see load_options.h), create the orchestrator with the database lock
// off, start the signal watcher (SIGINT or SIGTERM interrupts the orchestrator's set-up and
// closes `done`), Init, and Close at once: the work directory stays, fully written, and
// nothing runs. A signal during Init stops it: Init closes what it started, the one-shot
// command in flight included, and fails ("Could not init env: %s").
//
// run FILE: the same up to Init, then
//   1. with the key "auto-startup", Startup; on failure log "Error calling startup: %s",
//      Close and return;
//   2. unless the key "batch" is true, start the prompt (with "> " unless "no-prompt");
//   3. wait until `done` is closed, by a signal or by the prompt;
//   4. end the prompt (a command under way finishes first) and the watcher, then Close.
//
// Both print the command's usage text on standard error and do nothing else unless they get
// exactly one argument. Every failure is logged ("Could not load file: %s", "Invalid 'var'
// entry: '%s'. Expects 'KEY=value'", "Could not init env: %s") and the command returns
// normally: the process's exit status stays 0.
//
// Thread-safety: run on the main thread; the prompt's thread and the main thread share the
// orchestrator, whose own lock keeps their calls apart.

#ifndef VESK_CMD_VESK_TAMSEL_CMD_COMMANDS_H_
#define VESK_CMD_VESK_TAMSEL_CMD_COMMANDS_H_

#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cmd/vesk-tamsel/cmd/load_options.h"
#include "config/config.h"
#include "vesk/logger/logger.h"

namespace cmd {

// What a command needs from the shell. Everything is borrowed from the shell.
struct CommandContext {
  const CLI::App& command;  // the command being run, for its usage text
  const config::Config& v;  // the command's configuration loader
  CommandLineOverrides overrides;
  std::shared_ptr<vesk::Logger> logger;  // the command's logger
};

void veskTamselRun(const CommandContext& ctx, const std::vector<std::string>& args);
void veskTamselSetup(const CommandContext& ctx, const std::vector<std::string>& args);

}  // namespace cmd

#endif  // VESK_CMD_VESK_TAMSEL_CMD_COMMANDS_H_
