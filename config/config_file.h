// Reading a configuration file into a tree of values.
//
// The format follows the file's extension: ".yaml" and ".yml" are YAML (read by
// config/yaml_reader.h), ".json" is JSON; anything else is refused with
// "Unsupported Config Type \"<ext>\"" (the extension without its dot, as written).
//
// The top level must be a mapping; an empty YAML file is an empty one. Keys are lower-cased at
// every depth (ASCII letters) and a key holding dots is split into levels, so `tls.timeout: 5`
// and `tls: {timeout: 5}` read alike. Two keys that land on the same place (a repeated key,
// keys differing only in case, `a.b` beside `a: {b: ...}`) are an error unless both hold
// mappings, which then merge. A YAML stream must hold a single document.
//
// Errors name the file and, when the parser knows it, the line and column (both from 1):
//   Could not parse config file "c.yaml" at line 3, column 7: end of map not found
//
// Pure functions apart from reading the file; safe from any thread.

#ifndef VESK_CONFIG_CONFIG_FILE_H_
#define VESK_CONFIG_CONFIG_FILE_H_

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/value.h"

namespace config {

// Reads and decodes the file at `path`.
base::Result<ConfigMap> ReadConfigFile(const std::string& path);

// Decodes `text` in the format of extension `ext` ("yaml", "yml" or "json"); `name` is the file
// name used in messages.
base::Result<ConfigMap> ParseConfigText(std::string_view text, std::string_view ext,
                                        const std::string& name);

}  // namespace config

#endif  // VESK_CONFIG_CONFIG_FILE_H_
