/*
 * Builds, copies, extends and compares ordered mappings, and names the kinds of values. Everything
 * in a YamlMap lives in one vector of entries, so copying, moving and equality are those of the
 * vector.
 */
#include "config/yaml_value.h"

#include <utility>

namespace config {

YamlMap::YamlMap() = default;

YamlMap::YamlMap(std::initializer_list<YamlEntry> entries) : entries_(entries) {}
YamlMap::YamlMap(const YamlMap&) = default;
YamlMap::YamlMap(YamlMap&&) noexcept = default;
YamlMap& YamlMap::operator=(const YamlMap&) = default;
YamlMap& YamlMap::operator=(YamlMap&&) noexcept = default;
YamlMap::~YamlMap() = default;

// Both arguments arrive by value, so they are separate objects before push_back can reallocate the
// entries.
void YamlMap::Append(YamlValue key, YamlValue value) {
  entries_.push_back(YamlEntry{std::move(key), std::move(value)});
}

bool operator==(const YamlMap& a, const YamlMap& b) { return a.entries_ == b.entries_; }

std::string_view YamlKindName(YamlValue::Kind kind) {
  switch (kind) {
    case YamlValue::Kind::kNull:
      return "null";
    case YamlValue::Kind::kBool:
      return "bool";
    case YamlValue::Kind::kInt:
      return "int";
    case YamlValue::Kind::kFloat:
      return "float";
    case YamlValue::Kind::kString:
      return "string";
    case YamlValue::Kind::kList:
      return "list";
    case YamlValue::Kind::kMap:
      return "map";
  }
  // Reached only by a number outside Kind.
  return "?";
}

}  // namespace config
