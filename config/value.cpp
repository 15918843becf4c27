/*
 * Implements an ordered mapping and the text forms of configuration values. Entries are appended
 * through Set, which looks for the key first, so keys stay unique and keep the order in which they
 * were first added. WriteValue walks a value recursively for both String and LiteralString. The
 * formatter at the end hands scalars to the base library and uses those two texts for lists and
 * mappings.
 */
#include "config/value.h"

#include <algorithm>
#include <string>
#include <utility>

#include "config/yaml_value.h"

namespace config {

ConfigMap::ConfigMap() = default;
ConfigMap::ConfigMap(const ConfigMap&) = default;
ConfigMap::ConfigMap(ConfigMap&&) noexcept = default;
ConfigMap& ConfigMap::operator=(const ConfigMap&) = default;
ConfigMap& ConfigMap::operator=(ConfigMap&&) noexcept = default;
ConfigMap::~ConfigMap() = default;

// A repeated key keeps its first position and takes the last value: {a: 1, b: 2, a: 3} becomes a =
// 3, b = 2.
ConfigMap::ConfigMap(std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) Set(e.key, e.value);
}

// Compares keys exactly, so lower-casing is up to the caller. The scan is linear in the number of
// entries.
const ConfigValue* ConfigMap::Find(std::string_view key) const {
  for (const Entry& e : entries_) {
    if (e.key == key) return &e.value;
  }
  return nullptr;
}

ConfigValue* ConfigMap::Find(std::string_view key) {
  // as_const selects the const overload; without it this function would call itself forever.
  return const_cast<ConfigValue*>(std::as_const(*this).Find(key));
}

// Replacing a value leaves the entry where it is. Use the returned reference before the mapping
// changes again, since adding or erasing entries may move them.
ConfigValue& ConfigMap::Set(std::string key, ConfigValue value) {
  if (ConfigValue* v = Find(key)) {
    *v = std::move(value);
    return *v;
  }
  entries_.push_back(Entry{std::move(key), std::move(value)});
  return entries_.back().value;
}

bool ConfigMap::Erase(std::string_view key) {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

std::vector<std::string> ConfigMap::Keys() const {
  std::vector<std::string> keys;
  keys.reserve(entries_.size());
  for (const Entry& e : entries_) keys.push_back(e.key);
  return keys;
}

// Order does not matter. With equal sizes and unique keys, finding each entry of a in b is enough,
// and b need not be searched the other way.
bool operator==(const ConfigMap& a, const ConfigMap& b) {
  if (a.size() != b.size()) return false;
  for (const ConfigMap::Entry& e : a) {
    const ConfigValue* other = b.Find(e.key);
    if (other == nullptr || !(*other == e.value)) return false;
  }
  return true;
}

std::string_view KindName(ConfigValue::Kind kind) {
  // The two models list their kinds in the same order, under the same names.
  static_assert(static_cast<int>(ConfigValue::Kind::kMap) ==
                static_cast<int>(YamlValue::Kind::kMap));
  // The cast relies on equal numeric values, so a kind added to one enumeration must be added at
  // the same place in the other.
  return YamlKindName(static_cast<YamlValue::Kind>(kind));
}

namespace {

// Writes `v` in the default or literal form. `nested` is true inside a list or mapping, where
// a literal null names its static type as Go's printer does.
void WriteValue(std::string& out, const ConfigValue& v, bool literal, bool nested) {
  switch (v.kind()) {
    case ConfigValue::Kind::kNull:
      out += literal && nested ? "interface {}(nil)" : "<nil>";
      return;
    case ConfigValue::Kind::kBool:
      out += *v.AsBool() ? "true" : "false";
      return;
    case ConfigValue::Kind::kInt:
      out += std::to_string(*v.AsInt());
      return;
    case ConfigValue::Kind::kFloat:
      out += base::Format("%v", *v.AsFloat());
      return;
    case ConfigValue::Kind::kString:
      out += literal ? base::Quote(*v.AsString()) : *v.AsString();
      return;
    case ConfigValue::Kind::kList: {
      // A list of 1 and "a" is written as [1 a] in the default form and as []interface {}{1, "a"}
      // in the literal form.
      out += literal ? "[]interface {}{" : "[";
      bool first = true;
      for (const ConfigValue& e : *v.AsList()) {
        if (!first) out += literal ? ", " : " ";
        first = false;
        WriteValue(out, e, literal, true);
      }
      out += literal ? "}" : "]";
      return;
    }
    case ConfigValue::Kind::kMap: {
      out += literal ? "map[string]interface {}{" : "map[";
      bool first = true;
      // Entries are written in their stored order, not sorted, so two equal mappings can give
      // different texts.
      for (const ConfigMap::Entry& e : *v.AsMap()) {
        if (!first) out += literal ? ", " : " ";
        first = false;
        out += literal ? base::Quote(e.key) : e.key;
        out += ':';
        WriteValue(out, e.value, literal, true);
      }
      out += literal ? "}" : "]";
      return;
    }
  }
}

}  // namespace

std::string ConfigValue::String() const {
  std::string out;
  WriteValue(out, *this, false, false);
  return out;
}

std::string ConfigValue::LiteralString() const {
  std::string out;
  WriteValue(out, *this, true, false);
  return out;
}

}  // namespace config

// Scalars go to the formatter of their own type, which sees the same verb and flags, so a number
// held in a ConfigValue prints like a plain number.
void base::Formatter<config::ConfigValue>::Format(base::FormatState& st,
                                                  const config::ConfigValue& v) {
  using Kind = config::ConfigValue::Kind;
  switch (v.kind()) {
    case Kind::kNull:
      base::Formatter<std::nullptr_t>::Format(st, nullptr);
      return;
    case Kind::kBool:
      base::Formatter<bool>::Format(st, *v.AsBool());
      return;
    case Kind::kInt:
      base::Formatter<int64_t>::Format(st, *v.AsInt());
      return;
    case Kind::kFloat:
      base::Formatter<double>::Format(st, *v.AsFloat());
      return;
    case Kind::kString:
      st.WriteString(*v.AsString());
      return;
    case Kind::kList:
    case Kind::kMap:
      // Lists and mappings have no base formatter to go to and are handled by verb below.
      break;
  }
  switch (st.verb()) {
    case 'v':
      // The sharp flag, as in "%#v", selects the literal form.
      st.WritePadded(st.spec().sharp ? v.LiteralString() : v.String());
      return;
    case 's':
      st.WritePadded(v.String());
      return;
    default:
      // Verbs other than v and s do not fit a list or mapping, so the output reports the bad verb
      // with the type name and the default text.
      st.WriteBadVerb(v.kind() == Kind::kList ? "[]interface {}" : "map[string]interface {}",
                      v.String());
  }
}
