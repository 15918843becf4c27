/*
 * Builds the orchestrator's options in layers: the parsed file first, then the two command-line
 * values, the variable table and the logger. ParseVars and BaseName only compute; loadOptions does
 * the logging, so a bad entry is reported once, by the caller of ParseVars.
 */
#include "cmd/vesk-tamsel/cmd/load_options.h"

#include <utility>

#include "base/format.h"

namespace cmd {

base::Result<tamsel::StringMap> ParseVars(const std::vector<std::string>& entries) {
  tamsel::StringMap vars;
  for (const std::string& entry : entries) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      return base::Error::New(
          base::Format("Invalid 'var' entry: '%s'. Expects 'KEY=value'", entry));
    }
    // Assignment through operator[] lets a later entry overwrite an earlier one; "=v" is stored
    // under the empty name.
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return vars;
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searched only after the directories are cut off, so the dot in "/x.d/plain" does not count;
  // ".hidden" gives an empty name.
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) base = base.substr(0, dot);
  return std::string(base);
}

base::Result<LoadedOptions> loadOptions(const config::Config& v,
                                        const CommandLineOverrides& overrides,
                                        const std::string& path,
                                        const std::shared_ptr<vesk::Logger>& log) {
  base::Result<tamsel::Options> read = tamsel::OptionsFromFile(path);
  if (!read.ok()) {
    log->Errorf("Could not load file: %s", read.error());
    return read.error();
  }
  tamsel::Options options = std::move(read).value();
  if (overrides.dsn) options.Dsn = *overrides.dsn;
  if (overrides.target) options.TargetDir = *overrides.target;
  // Being set is not the same as having entries: a list that is set but empty clears the file's
  // variables.
  if (v.IsSet("var")) {
    base::Result<tamsel::StringMap> vars = ParseVars(v.GetStringSlice("var"));
    if (!vars.ok()) {
      // The text is the message itself; it holds no directive of its own.
      log->Errorf("%s", vars.error());
      return vars.error();
    }
    options.Vars = std::move(vars).value();
  }
  options.Logger = log;
  std::string basename = BaseName(path);
  log->Debugf("Loaded '%s' (base name '%s')", path, basename);
  return LoadedOptions{std::move(basename), std::move(options)};
}

}  // namespace cmd
