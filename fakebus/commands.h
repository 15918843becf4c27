// The command lines the stand-in bus programs accept, and how they are checked.
//
// A command line is the program's flags and the words of one command:
//   --config <file>     every program; required
//   --cert-dir <dir>    veskd only; required
// Each flag is given once, as two arguments, anywhere on the line (a custom client command puts
// --config after its own words). Every other argument is a word. The words must match one of
// the program's command patterns, for instance "pipeline status <name> <version>
// --active|--inactive":
//   <x>       any one word, kept under the name x
//   [--flag]  an optional word
//   a|b       one of the listed words
//   other     exactly that word
// A word kept as <file> names a YAML file that must exist and parse.
//
// All functions are thread-safe; the tables are constants.

#ifndef VESK_FAKEBUS_COMMANDS_H_
#define VESK_FAKEBUS_COMMANDS_H_

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fakebus {

// What a command does once its command line is checked. Every command also prints one line
// on standard output and one on standard error.
enum class Action {
  kNothing,        // exit 0
  kCreateFile,     // write a placeholder key file, then exit 0
  kServerCa,       // write the server CA and the nats-server's files (bus_certs.h)
  kClientCa,       // write the client CA (bus_certs.h)
  kAcceptAccount,  // add <account> to the shared state (state.h)
  kAcceptActor,    // add <actor> to the shared state
  kServe,          // run until SIGINT or SIGTERM (see serve.h)
};

struct Command {
  std::string_view pattern;
  Action action = Action::kNothing;
  // For kCreateFile: the file name, made in --cert-dir (veskd) or beside the --config file.
  std::string_view file_name;
};

struct Program {
  std::string_view name;  // "veskd", "veskctl", "vesk-client", "vesk-http"
  bool has_cert_dir = false;
  std::span<const Command> commands;
};

// The four stand-ins, or null for another name.
const Program* FindProgram(std::string_view name);
// The four names, for messages.
std::string ProgramNames();

// One checked command line.
struct Invocation {
  const Program* program = nullptr;
  std::string config;
  std::string cert_dir;  // empty unless the program has one
  std::vector<std::string> words;
  const Command* command = nullptr;
  std::map<std::string, std::string, std::less<>> values;  // the <x> words by name
};

// Splits `args` (argv without the program path) into flags and words and finds the command.
// A missing, repeated or valueless flag, or words that match no command, is an error whose
// text says what is wrong; nothing on disk is looked at.
base::Result<Invocation> ParseCommandLine(const Program& program,
                                          std::span<const std::string> args);

// Checks the files the command line names: the --config file is a YAML file, the --cert-dir
// is a directory, a <file> word is a YAML file.
base::Error CheckFiles(const Invocation& invocation);

// The words joined with single blanks.
std::string JoinWords(std::span<const std::string> words);

// The program's command lines, one per line (no line feed after the last), each indented by
// two blanks.
std::string Usage(const Program& program);

}  // namespace fakebus

#endif  // VESK_FAKEBUS_COMMANDS_H_
