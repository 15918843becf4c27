// WriteYaml: the YAML writer of the project, the inverse of ParseYaml (config/yaml_reader.h).
//
// Writes a value as one YAML document in block style, ending in a line break: mappings in entry
// order, two spaces of indentation, empty lists and mappings as [] and {}. What it writes reads
// back, through ParseYaml, as the same value (positions aside):
//   - a string is written plain only when it would read back as that string, under the reader's
//     rule and under the YAML 1.1 rules that some readers of our files still apply (yes, on, 1:30,
//     0b101, <<, ...); otherwise it is double-quoted, with every character outside the printable
//     set (control characters, DEL, C1 controls, line and paragraph separators, the byte order
//     mark), and every line break, escaped;
//   - floats are written in their shortest form that reads back as the same float (".inf",
//     ".nan", "1.0" rather than "1");
//   - a string that is not valid UTF-8 is written as its bytes in standard Base64 with padding,
//     on one line, tagged binary ("!!binary YmFk/w==" for "bad\xff"), as a value and as a key;
//   - a key that is a list or a mapping, or that is too long for a plain key, is written in the
//     explicit "? key" form.
// Every value can be written: no value makes WriteYaml fail.
//
// Pure function; safe from any thread.

#ifndef VESK_CONFIG_YAML_WRITER_H_
#define VESK_CONFIG_YAML_WRITER_H_

#include <string>

#include "base/error.h"
#include "config/yaml_value.h"

namespace config {

base::Result<std::string> WriteYaml(const YamlValue& value);

}  // namespace config

#endif  // VESK_CONFIG_YAML_WRITER_H_
