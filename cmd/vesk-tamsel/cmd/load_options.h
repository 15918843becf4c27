// Loading the orchestrator's configuration file for the run and setup commands.
//
// loadOptions reads the file and applies what the command line and the environment say:
//   - --dsn replaces `dsn` and --target replaces `targetdir` when given on the command line,
//     an empty value included (an empty dsn lets the orchestrator fall back to its other
//     sources); neither has an environment form;
//   - the key "var" of the command's configuration (--var, else a non-empty VESK_TAMSEL_VAR
//     split at white space), when it is set, replaces the file's `vars` as a whole. Each entry
//     is split at its first "=" into name and value (the value may be empty or hold further
//     "="); a later entry for a name wins;
//   - the command's logger becomes Options::Logger.
// Failures are logged at error level before they are returned: "Could not load file: %s" and
// "Invalid 'var' entry: '%s'. Expects 'KEY=value'".
//
// Thread-safety: call from one thread; the loader is only read.

#ifndef VESK_CMD_VESK_TAMSEL_CMD_LOAD_OPTIONS_H_
#define VESK_CMD_VESK_TAMSEL_CMD_LOAD_OPTIONS_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"
#include "tamsel/options.h"
#include "vesk/logger/logger.h"

namespace cmd {

// The flags loadOptions reads from the command line only.
struct CommandLineOverrides {
  std::optional<std::string> dsn;     // --dsn, when given
  std::optional<std::string> target;  // --target, when given
};

struct LoadedOptions {
  std::string basename;  // see BaseName
  tamsel::Options options;
};

// Reads `path` and applies the overrides described above; `v` is the command's configuration
// loader (for the key "var"), `log` the command's logger.
base::Result<LoadedOptions> loadOptions(const config::Config& v,
                                        const CommandLineOverrides& overrides,
                                        const std::string& path,
                                        const std::shared_ptr<vesk::Logger>& log);

// The variable table of `entries` ("KEY=value" each); the error names the first entry without
// "=" ("Invalid 'var' entry: '%s'. Expects 'KEY=value'").
base::Result<tamsel::StringMap> ParseVars(const std::vector<std::string>& entries);

// The last slash-separated element of `path` without its extension (from its last dot):
// "envs/demo.yaml" gives "demo", "a.b.yaml" gives "a.b".
std::string BaseName(std::string_view path);

}  // namespace cmd

#endif  // VESK_CMD_VESK_TAMSEL_CMD_LOAD_OPTIONS_H_
