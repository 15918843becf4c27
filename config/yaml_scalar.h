// Typing of YAML scalars under the YAML 1.2 core schema.
//
// yaml-cpp hands every scalar over as text plus a tag: "?" for a plain scalar, "!" for a quoted
// or block scalar (and for an explicit "! text"), and the expanded form of an explicit tag
// ("tag:yaml.org,2002:int" for "!!int"). Deciding what the text means is left to us. Every YAML
// reader of the project types scalars through these functions, so that one rule holds
// everywhere:
//
//   null     ~  null  Null  NULL  and the empty plain scalar
//   bool     true  True  TRUE  false  False  FALSE
//   int      [-+]?[0-9]+ (decimal, leading zeros allowed)   0o[0-7]+   0x[0-9a-fA-F]+
//   float    [-+]?(.[0-9]+|[0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)?   [-+]?.inf (any of .inf .Inf
//            .INF)   .nan .NaN .NAN
//   string   everything else, and every quoted or block scalar
//
// YAML 1.1 spellings (yes, no, on, off, 0b101, 1_000, 012 as octal) are strings or decimals
// here. An integer that does not fit in int64, or a float beyond the range of double, is an
// error rather than a silently different value.
//
// Pure functions; safe from any thread.

#ifndef VESK_CONFIG_YAML_SCALAR_H_
#define VESK_CONFIG_YAML_SCALAR_H_

#include <string_view>

#include "base/error.h"
#include "config/value.h"

namespace config {

// Types one scalar. `quoted` is true for quoted and block scalars, which are always strings.
base::Result<ConfigValue> ResolveYamlScalar(std::string_view text, bool quoted);

// Types one scalar from its yaml-cpp tag: "?" (or empty) resolves as plain, "!" is a string,
// and the core tags !!str, !!int, !!float, !!bool, !!null force their kind (an error when the
// text is not of that kind; !!float also takes an integer text). Any other tag is an error.
base::Result<ConfigValue> ResolveYamlScalarTagged(std::string_view text, std::string_view tag);

}  // namespace config

#endif  // VESK_CONFIG_YAML_SCALAR_H_
