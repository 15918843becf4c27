/*
 * Defines the two version flags and the action that answers them, falling back to the help text on
 * standard error when neither is set.
 */
#include "version/version.h"

#include <iostream>
#include <string>

namespace version {
namespace {

// The command's use line: its name, and " [flags]" when it has flags.
std::string UseLine(const CLI::App& cmd) {
  std::string line = cmd.get_name();
  // nonpositional() holds for options with a short or long name, so a command that went through
  // InitFlags gets the suffix, while positional arguments alone do not add it.
  if (!cmd.get_options([](const CLI::Option* o) { return o->nonpositional(); }).empty()) {
    line += " [flags]";
  }
  return line;
}

}  // namespace

std::string_view Version() { return VT_VERSION; }

void InitFlags(CLI::App& cmd, Flags& flags) {
  cmd.add_flag("--version", flags.version, "Show version");
  cmd.add_flag("--full-version", flags.full_version, "Show version and commit hash");
}

void Cmd(const CLI::App& cmd, const Flags& flags, const std::vector<std::string>& /*args*/) {
  if (flags.version) {
    std::cout << cmd.get_name() << ' ' << Version() << '\n' << std::flush;
  } else if (flags.full_version) {
    std::cout << UseLine(cmd) << ' ' << Version() << ' ' << Commit() << '\n' << std::flush;
  } else {
    std::cerr << cmd.help() << std::flush;
  }
}

}  // namespace version
