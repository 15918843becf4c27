// ConfigValue and ConfigMap: the values a configuration holds.
//
// A ConfigValue is one of: null, bool, 64-bit integer, double, string, list of values, or
// mapping from string keys to values (ConfigMap). It is a plain value type: copying copies the
// whole tree.
//
// ConfigMap keeps its entries in insertion order, which for a file is the file's own order;
// the configuration loader relies on this to list keys (and so actors) in the order they were
// written. Lookups compare keys exactly; the loader stores keys lower-cased. Two maps are equal
// when they hold the same keys with equal values, whatever the order.
//
// Text forms, as base::Format prints them (the system's messages use both):
//   "%v"  default form: 1, 1.5, true, abc, <nil>, [a 1], map[a:1 b:[x y]]
//   "%#v" literal form: 1, 1.5, true, "abc", <nil>, []interface {}{"a", 1},
//         map[string]interface {}{"a":1, "b":[]interface {}{"x", "y"}}
//         (a null inside a list or mapping prints as interface {}(nil))
// Mappings print in their own order. Scalars also accept their usual verbs ("%d" for an
// integer, "%q" for a string, ...).
//
// Values are not synchronised: share them between threads only for reading.

#ifndef VESK_CONFIG_VALUE_H_
#define VESK_CONFIG_VALUE_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/format.h"

namespace config {

class ConfigValue;

// An insertion-ordered mapping from string keys to values.
class ConfigMap {
 public:
  struct Entry;  // {key, value}; defined after ConfigValue
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  ConfigMap();
  // Out of line, where Entry is complete.
  ConfigMap(const ConfigMap&);
  ConfigMap(ConfigMap&&) noexcept;
  ConfigMap& operator=(const ConfigMap&);
  ConfigMap& operator=(ConfigMap&&) noexcept;
  ~ConfigMap();
  // Entries in the given order; a repeated key keeps its first position and its last value.
  ConfigMap(std::initializer_list<Entry> entries);

  // Defined below, where Entry is complete.
  inline size_t size() const;
  inline bool empty() const;
  inline iterator begin();
  inline iterator end();
  inline const_iterator begin() const;
  inline const_iterator end() const;

  // The value under `key`, or null when absent. Pointers stay valid until the map changes.
  const ConfigValue* Find(std::string_view key) const;
  ConfigValue* Find(std::string_view key);

  // Stores `value` under `key`: in place when the key is present, else appended at the end.
  ConfigValue& Set(std::string key, ConfigValue value);

  // Removes `key`; returns whether it was present.
  bool Erase(std::string_view key);

  // The keys in order.
  std::vector<std::string> Keys() const;

  friend bool operator==(const ConfigMap& a, const ConfigMap& b);

 private:
  std::vector<Entry> entries_;
};

class ConfigValue {
 public:
  enum class Kind { kNull, kBool, kInt, kFloat, kString, kList, kMap };
  using List = std::vector<ConfigValue>;

  ConfigValue() = default;  // null
  ConfigValue(std::nullptr_t) {}
  ConfigValue(bool b) : v_(b) {}
  // Integers are held as int64; unsigned 64-bit types are refused at compile time because
  // they may not fit.
  template <std::integral I>
  requires(!std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
           (std::is_signed_v<I> || sizeof(I) < sizeof(int64_t))) ConfigValue(I i)
      : v_(static_cast<int64_t>(i)) {}
  template <std::floating_point F>
  ConfigValue(F f) : v_(static_cast<double>(f)) {}
  ConfigValue(std::string s) : v_(std::move(s)) {}
  ConfigValue(std::string_view s) : v_(std::string(s)) {}
  ConfigValue(const char* s) : v_(std::string(s)) {}
  ConfigValue(List list) : v_(std::move(list)) {}
  ConfigValue(ConfigMap map) : v_(std::move(map)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_map() const { return kind() == Kind::kMap; }

  // The value when it has that kind, else null. No conversion between kinds takes place.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const int64_t* AsInt() const { return std::get_if<int64_t>(&v_); }
  const double* AsFloat() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  const List* AsList() const { return std::get_if<List>(&v_); }
  List* AsList() { return std::get_if<List>(&v_); }
  const ConfigMap* AsMap() const { return std::get_if<ConfigMap>(&v_); }
  ConfigMap* AsMap() { return std::get_if<ConfigMap>(&v_); }

  // The default ("%v") and literal ("%#v") text forms described at the top of this file.
  std::string String() const;
  std::string LiteralString() const;

  friend bool operator==(const ConfigValue& a, const ConfigValue& b) { return a.v_ == b.v_; }

 private:
  // The order of the alternatives follows Kind.
  std::variant<std::monostate, bool, int64_t, double, std::string, List, ConfigMap> v_;
};

struct ConfigMap::Entry {
  std::string key;
  ConfigValue value;
  friend bool operator==(const Entry& a, const Entry& b) = default;
};

// The name of a kind for messages: "null", "bool", "int", "float", "string", "list", "map".
std::string_view KindName(ConfigValue::Kind kind);

size_t ConfigMap::size() const { return entries_.size(); }
bool ConfigMap::empty() const { return entries_.empty(); }
ConfigMap::iterator ConfigMap::begin() { return entries_.begin(); }
ConfigMap::iterator ConfigMap::end() { return entries_.end(); }
ConfigMap::const_iterator ConfigMap::begin() const { return entries_.begin(); }
ConfigMap::const_iterator ConfigMap::end() const { return entries_.end(); }

}  // namespace config

// Scalars go through the built-in formatters, so "%d", "%q", widths and the "%!d(string=x)"
// forms behave as for plain values; lists and mappings print the forms above.
template <>
struct base::Formatter<config::ConfigValue> {
  static constexpr std::string_view kTypeName = "interface {}";
  static void Format(base::FormatState& st, const config::ConfigValue& v);
};

#endif  // VESK_CONFIG_VALUE_H_
