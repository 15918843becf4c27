// YamlValue: the one in-memory model of a YAML document, shared by every YAML reader and writer of
// the project (the configuration loader, the orchestrator's document, the settings it writes).
//
// A YamlValue is one of: null, bool, 64-bit integer, double, string, list of values, or an ordered
// mapping (YamlMap). A mapping is a sequence of entries, each a key and a value, kept in document
// order; keys are values too (a document may use a number, a list or a mapping as a key), and a
// key may repeat. Whoever needs string keys checks them (see config_file.h and
// tamsel/raw_settings.h).
//
// Plain value semantics: copying a value copies the whole tree, and nothing is shared between
// copies. A function that must change a document takes it by reference.
//
// A value read from a document carries the position where it starts (line and column, from 1)
// and, for a scalar, its text as written; values made in code carry neither. Neither is part of
// the value: equality ignores them.
//
// Values are not synchronised: share them between threads only for reading.

#ifndef VESK_CONFIG_YAML_VALUE_H_
#define VESK_CONFIG_YAML_VALUE_H_

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace config {

class YamlValue;
struct YamlEntry;

using YamlList = std::vector<YamlValue>;

// Where a value starts in its document; 0 when unknown.
struct YamlMark {
  uint32_t line = 0;
  uint32_t column = 0;
};

// An ordered mapping: entries in document (or insertion) order.
class YamlMap {
 public:
  using iterator = std::vector<YamlEntry>::iterator;
  using const_iterator = std::vector<YamlEntry>::const_iterator;

  YamlMap();
  YamlMap(std::initializer_list<YamlEntry> entries);
  // Out of line, where YamlEntry is complete.
  YamlMap(const YamlMap&);
  YamlMap(YamlMap&&) noexcept;
  YamlMap& operator=(const YamlMap&);
  YamlMap& operator=(YamlMap&&) noexcept;
  ~YamlMap();

  // The entries, in order; changes made through the non-const form change this mapping.
  inline const std::vector<YamlEntry>& entries() const;
  inline std::vector<YamlEntry>& entries();

  inline size_t size() const;
  inline bool empty() const;
  inline const_iterator begin() const;
  inline const_iterator end() const;
  inline iterator begin();
  inline iterator end();

  // Appends an entry at the end, whatever keys are already present.
  void Append(YamlValue key, YamlValue value);

  // Equal entries in the same order.
  friend bool operator==(const YamlMap& a, const YamlMap& b);

 private:
  std::vector<YamlEntry> entries_;
};

class YamlValue {
 public:
  enum class Kind { kNull, kBool, kInt, kFloat, kString, kList, kMap };

  YamlValue() = default;        // null
  YamlValue(std::nullptr_t) {}  // NOLINT: implicit
  YamlValue(bool b) : v_(b) {}  // NOLINT: implicit
  // Any integer but bool and char; unsigned 64-bit types may not fit and are refused.
  template <std::integral I>
  requires(!std::is_same_v<I, bool> && !std::is_same_v<I, char> &&
           (std::is_signed_v<I> || sizeof(I) < sizeof(int64_t))) YamlValue(I i)  // NOLINT
      : v_(static_cast<int64_t>(i)) {}
  YamlValue(double d) : v_(d) {}                         // NOLINT: implicit
  YamlValue(std::string s) : v_(std::move(s)) {}         // NOLINT: implicit
  YamlValue(std::string_view s) : v_(std::string(s)) {}  // NOLINT: implicit
  YamlValue(const char* s) : v_(std::string(s)) {}       // NOLINT: implicit
  YamlValue(YamlList l) : v_(std::move(l)) {}            // NOLINT: implicit
  YamlValue(YamlMap m) : v_(std::move(m)) {}             // NOLINT: implicit

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_scalar() const { return kind() != Kind::kList && kind() != Kind::kMap; }

  // The value when it has that kind, else null. No conversion between kinds takes place.
  const bool* AsBool() const { return std::get_if<bool>(&v_); }
  const int64_t* AsInt() const { return std::get_if<int64_t>(&v_); }
  const double* AsFloat() const { return std::get_if<double>(&v_); }
  const std::string* AsString() const { return std::get_if<std::string>(&v_); }
  std::string* AsString() { return std::get_if<std::string>(&v_); }
  const YamlList* AsList() const { return std::get_if<YamlList>(&v_); }
  YamlList* AsList() { return std::get_if<YamlList>(&v_); }
  const YamlMap* AsMap() const { return std::get_if<YamlMap>(&v_); }
  YamlMap* AsMap() { return std::get_if<YamlMap>(&v_); }

  const YamlMark& mark() const { return mark_; }
  void set_mark(YamlMark mark) { mark_ = mark; }

  // A scalar's text as its document wrote it ("0x10" for the integer 16, "~" for a null); for a
  // string, the string itself. Empty for lists, mappings and scalars made in code. Like the
  // position, it is not part of the value.
  std::string_view text() const {
    if (const std::string* s = AsString()) return *s;
    return text_;
  }
  void set_text(std::string text) { text_ = std::move(text); }

  // Same kind and same contents; an integer never equals a float, and NaN equals nothing.
  friend bool operator==(const YamlValue& a, const YamlValue& b) { return a.v_ == b.v_; }

 private:
  // The order of the alternatives follows Kind.
  std::variant<std::monostate, bool, int64_t, double, std::string, YamlList, YamlMap> v_;
  YamlMark mark_;
  std::string text_;  // see text(); kept for scalars that are not strings
};

struct YamlEntry {
  YamlValue key;
  YamlValue value;

  friend bool operator==(const YamlEntry&, const YamlEntry&) = default;
};

// The name of a kind for messages: "null", "bool", "int", "float", "string", "list", "map".
std::string_view YamlKindName(YamlValue::Kind kind);

// YamlMap's members that need YamlEntry complete.
const std::vector<YamlEntry>& YamlMap::entries() const { return entries_; }
std::vector<YamlEntry>& YamlMap::entries() { return entries_; }
size_t YamlMap::size() const { return entries_.size(); }
bool YamlMap::empty() const { return entries_.empty(); }
YamlMap::const_iterator YamlMap::begin() const { return entries_.begin(); }
YamlMap::const_iterator YamlMap::end() const { return entries_.end(); }
YamlMap::iterator YamlMap::begin() { return entries_.begin(); }
YamlMap::iterator YamlMap::end() { return entries_.end(); }

}  // namespace config

#endif  // VESK_CONFIG_YAML_VALUE_H_
