// ParseYaml: the one YAML reader of the project.
//
// Reads one YAML document into a YamlValue (config/yaml_value.h): mappings at any depth become
// YamlMaps in document order, sequences YamlLists, and scalars what config/yaml_scalar.h makes of
// them. An empty text, or one holding only comments or an empty document, gives null.
//
// It ends on every input with a value or a positioned error, and its memory stays within a small
// multiple of the input plus the limits below:
//   - the parser (libyaml) works on an explicit stack, and the tree is built from its events
//     without recursion; nesting deeper than YamlLimits::max_depth is refused;
//   - an alias is replaced by a copy of the node it names. Nested aliases can make a few hundred
//     bytes stand for gigabytes, so the nodes and the scalar bytes that all the aliases of a
//     document add together are bounded, and a document past either bound is refused;
//   - an alias that names a node it is part of is refused, as is one that names no anchor.
//
// Faults: the text is "<source>:<line>:<column>: <what>" (line and column from 1), or
// "<source>: <what>" when no position is known; the error carries a YamlErrorDetail with the parts,
// for callers that word their messages differently. A stream of two documents is refused at the
// start of the second.
//
// Pure function; safe from any thread.

#ifndef VESK_CONFIG_YAML_READER_H_
#define VESK_CONFIG_YAML_READER_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/yaml_value.h"

namespace config {

struct YamlLimits {
  // Nodes (scalars, lists and mappings, keys included) that all aliases together may add.
  size_t max_alias_nodes = 100'000;
  // Bytes of scalar text that all aliases together may add.
  size_t max_alias_bytes = size_t{16} << 20;
  // Lists and mappings nested deeper than this are refused (later walks of the tree recurse).
  int max_depth = 1000;
};

// The parts of a reader's fault: where it is (line and column from 1; 0 when unknown) and what.
struct YamlErrorDetail : base::ErrorDetail {
  YamlErrorDetail(YamlMark mark, std::string what) : mark(mark), what(std::move(what)) {}
  YamlMark mark;
  std::string what;
};

// Reads `text`; `source` names it (usually a file name) in fault texts.
base::Result<YamlValue> ParseYaml(std::string_view text, std::string_view source,
                                  const YamlLimits& limits = {});

// The reader's error for a fault at `mark` in `source`, in the form described above. For the
// callers that check a document's values after reading it, so that all faults read alike.
base::Error YamlError(std::string_view source, YamlMark mark, std::string what);

}  // namespace config

#endif  // VESK_CONFIG_YAML_READER_H_
