// Typing of YAML scalars under the YAML 1.2 core schema: the one rule of every YAML reader of the
// project (config/yaml_reader.h applies it to every scalar it reads).
//
// The parser hands every scalar over as text, a style (plain, or quoted and block) and a tag: none
// for an untagged scalar, "!" for an explicit "! text", and the expanded form of an explicit tag
// ("tag:yaml.org,2002:int" for "!!int"). Deciding what the text means is left to us:
//
//   null     ~  null  Null  NULL  and the empty plain scalar
//   bool     true  True  TRUE  false  False  FALSE
//   int      [-+]?[0-9]+ (decimal, leading zeros allowed)   0o[0-7]+   0x[0-9a-fA-F]+
//   float    [-+]?(.[0-9]+|[0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)?   [-+]?.inf (any of .inf .Inf
//            .INF)   .nan .NaN .NAN
//   string   everything else, every quoted or block scalar, and "!" or "!!str" scalars
//
// The core tags !!int, !!float, !!bool and !!null force their kind: the text must be of that kind
// (an error otherwise), and !!float also takes an integer text, giving a float ("!!float 5" is
// 5.0). !!binary takes standard Base64 with padding, white space (blanks, tabs, line breaks)
// anywhere, and gives the bytes it stands for as a string. Any other tag ("!custom", "!!timestamp",
// ...) is an error: a value that a writer could not give back with its meaning is refused rather
// than changed.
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
#include "config/yaml_value.h"

namespace config {

// The prefix of the expanded core tags ("!!int" is this prefix followed by "int").
inline constexpr std::string_view kYamlCoreTagPrefix = "tag:yaml.org,2002:";

// Types one untagged scalar. `quoted` is true for quoted and block scalars, which are always
// strings.
base::Result<YamlValue> ResolveYamlScalar(std::string_view text, bool quoted);

// Types one tagged scalar, of any style, by its expanded tag as above; an empty tag types it as
// an untagged plain scalar.
base::Result<YamlValue> ResolveYamlScalarTagged(std::string_view text, std::string_view tag);

// The error for a tag that the rule above does not know: unsupported YAML tag "<tag>".
base::Error UnsupportedYamlTag(std::string_view tag);

}  // namespace config

#endif  // VESK_CONFIG_YAML_SCALAR_H_
