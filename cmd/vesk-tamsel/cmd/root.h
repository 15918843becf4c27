// The command shell of vesk-tamsel: the root command and its flags, the run and setup
// commands, and the configuration hook that makes the command's logger.
//
//   vesk-tamsel [--version] [--full-version] [-d|--debug] [--trace] [--dsn DSN]
//               [--target DIR] [--var KEY=value[,KEY=value...]]... run|setup FILE
//   run only:   [--no-prompt] [--batch] [--auto-startup]
//   vesk-tamsel help [COMMAND]   the help of a command (as --help gives it), on standard output
//
// Root flags may also be given after the command name. The flags bound to configuration keys
// (logging.debug, logging.trace, target, var, no-prompt, batch, auto-startup) fall back to
// the environment when they are not on the command line: VESK_TAMSEL_ followed by the key in
// upper case, dots and dashes kept (VESK_TAMSEL_LOGGING.DEBUG, VESK_TAMSEL_NO-PROMPT); an
// empty variable counts as unset. --dsn and --target come from the command line only.
//
// Exit status: 255 when the parser rejects the command line (its report on standard error,
// then the error's text as one line on standard output); 0 otherwise, also when a command
// fails (the failure is logged on standard error) or gets the wrong number of arguments.

#ifndef VESK_CMD_VESK_TAMSEL_CMD_ROOT_H_
#define VESK_CMD_VESK_TAMSEL_CMD_ROOT_H_

#include <string>
#include <vector>

namespace cmd {

// Runs the command line (`args` without the program name) and returns the exit status.
int Execute(std::vector<std::string> args);
// The same for main's arguments.
int Execute(int argc, const char* const* argv);

}  // namespace cmd

#endif  // VESK_CMD_VESK_TAMSEL_CMD_ROOT_H_
