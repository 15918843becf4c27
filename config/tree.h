// Internal helpers of the configuration loader: key paths and merging of value trees.
//
// A key such as "TLS.Timeout" names the path {"tls", "timeout"}: keys are lower-cased (ASCII
// letters only) and '.' separates the levels. The empty key names the root.
//
// Pure functions over values the caller owns; safe from any thread.

#ifndef VESK_CONFIG_TREE_H_
#define VESK_CONFIG_TREE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/value.h"

namespace config::detail {

using Path = std::vector<std::string>;

std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);

// The path a key names (lower-cased, split at '.'); empty for the empty key.
Path SplitKey(std::string_view key);
// The path a mapping entry's key stands for: as SplitKey, but the empty key is one level
// named "" (an entry cannot be the root).
Path SplitEntryKey(std::string_view key);
// The dotted key of a path.
std::string JoinKey(std::span<const std::string> path);

// Places `value` at `path` below `root`, creating mappings on the way. Where a mapping meets a
// mapping the two merge key by key. Any other meeting is a conflict: with `strict` nothing more
// is placed and false is returned with the dotted key of the conflict (relative to `root`) in
// *conflict; without it the new value replaces the old one (a whole sub-tree included).
// `value` must already be normalised (see Normalize).
bool InsertAt(ConfigMap& root, std::span<const std::string> path, ConfigValue value, bool strict,
              std::string* conflict);

// Lays `src` over `dst`: mappings merge key by key, any other value of `src` replaces what
// `dst` holds. Keys new to `dst` are appended in `src`'s order.
void Overlay(ConfigMap& dst, const ConfigMap& src);

// A copy of `value` whose mapping keys, at every depth, are lower-cased and split at '.' into
// nested mappings; where two keys meet, the later one wins.
ConfigValue Normalize(const ConfigValue& value);

}  // namespace config::detail

#endif  // VESK_CONFIG_TREE_H_
