// The program's version: the release number and the commit it was built from, and the two
// root flags that print them.
//
// Both values are fixed when the program is built. Version() is the project's dotted release
// number ("0.1.0"), from the build's configuration; Commit() is the commit of the checkout the
// program was built from, 40 lower-case hexadecimal digits followed by "+", read at every build
// (40 zeros when the sources were not a git checkout).
//
// Thread-safety: Version and Commit may be called from any thread; InitFlags and Cmd belong to
// the thread that parses the command line (Cmd writes to std::cout and std::cerr).

#ifndef VESK_VERSION_VERSION_H_
#define VESK_VERSION_VERSION_H_

#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace version {

std::string_view Version();
std::string_view Commit();

// Where the parser stores the two flags.
struct Flags {
  bool version = false;       // --version
  bool full_version = false;  // --full-version
};

// Defines --version ("Show version") and --full-version ("Show version and commit hash"),
// boolean flags that default to false, on `cmd` and stores their values in `flags`, which must
// outlive `cmd`. Both accept an explicit value (--version=false); a value that is not a boolean
// is a parse error.
void InitFlags(CLI::App& cmd, Flags& flags);

// The action of a command that got InitFlags and ran without a subcommand:
//   --version       "<name> <version>\n" on standard output (wins over --full-version);
//   --full-version  "<name> [flags] <version> <commit>\n" on standard output;
//   neither         the command's usage text on standard error.
// `args` (the positional arguments) are not used.
void Cmd(const CLI::App& cmd, const Flags& flags, const std::vector<std::string>& args);

}  // namespace version

#endif  // VESK_VERSION_VERSION_H_
