// Reading YAML into settings values: the functions that the configuration reader (options.cpp) and
// parseSettings share. Internal to the tamsel library: it exposes yaml-cpp types.
//
// Positions in fault texts are 1-based: "<source>:<line>:<column>: <what>".

#ifndef VESK_TAMSEL_SETTINGS_YAML_H_
#define VESK_TAMSEL_SETTINGS_YAML_H_

#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>

#include "base/error.h"
#include "tamsel/raw_settings.h"

namespace tamsel::detail {

// Raised inside a conversion and turned into an Error where it ends.
struct ConvertFault {
  std::string text;
};

// "<source>:<line>:<column>: <what>", or "<source>: <what>" when the mark is unknown.
std::string positioned(std::string_view source, const YAML::Mark& mark, std::string_view what);

// Parses `text` as one YAML document; an empty text (or only comments) gives a null node.
// A syntax error or a second document fails with a positioned text.
base::Result<YAML::Node> loadDocument(std::string_view text, std::string_view source);

// Converts a node at any depth: mappings become RawSettings in document order, sequences lists,
// scalars what resolveScalar makes of them (quoted and block scalars, and "!!str", are strings).
// Fails with a positioned text for a number out of range or an alias that contains itself.
base::Result<SettingsValue> settingsFromNode(const YAML::Node& node, std::string_view source);

}  // namespace tamsel::detail

#endif  // VESK_TAMSEL_SETTINGS_YAML_H_
