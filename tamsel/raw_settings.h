// RawSettings: an ordered YAML mapping, the form in which every program's settings are held so
// that each program's configuration file is written back with its keys in document order.
//
// A RawSettings is a sequence of entries, each a key and a value. Keys are settings values too
// but are expected to be strings; the dotted-key operations below report any other key as an
// error. A SettingsValue is one of: null, boolean, integer (int64), floating-point number,
// string, a list of settings values, or a nested RawSettings. A list of mappings is a list whose
// elements are RawSettings.
//
// Sharing: RawSettings is a handle. Copies of it (a client entry taken out of Options, a nested
// mapping taken out of its parent, a SettingsValue holding it) refer to one and the same list of
// entries, so a change made through any of them (substitution, a store, a removed key) is seen
// through all of them, and by the document they came from. Clone() makes an independent deep
// copy. Lists held in a SettingsValue are plain values; they change in place only when reached
// through a reference (as applyVars does).
//
// Scalar typing follows the YAML 1.2 core schema (see resolveScalar); the writer quotes every
// string that would otherwise read back as something else.
//
// Thread-safety: none. A document and everything shared with it is used by one thread at a time
// (the orchestrator's set-up thread).

#ifndef VESK_TAMSEL_RAW_SETTINGS_H_
#define VESK_TAMSEL_RAW_SETTINGS_H_

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace tamsel {

class SettingsValue;
struct SettingsEntry;

// A list of settings values.
using SettingsList = std::vector<SettingsValue>;

// Substitution variables and other string-to-string tables of the document.
using StringMap = std::map<std::string, std::string>;

class RawSettings {
 public:
  // A new, empty mapping (not shared with any other).
  RawSettings();
  // A new mapping holding these entries, in this order.
  RawSettings(std::initializer_list<SettingsEntry> entries);

  // The entries, in order. Changes made through the non-const form are seen by every copy.
  const std::vector<SettingsEntry>& entries() const { return *entries_; }
  std::vector<SettingsEntry>& entries() { return *entries_; }

  size_t size() const;
  bool empty() const;
  std::vector<SettingsEntry>::const_iterator begin() const;
  std::vector<SettingsEntry>::const_iterator end() const;
  std::vector<SettingsEntry>::iterator begin();
  std::vector<SettingsEntry>::iterator end();

  // Appends an entry at the end (no check for an existing key; see mapSliceSet).
  void Append(SettingsValue key, SettingsValue value);

  // An independent deep copy: nested mappings are copied too.
  RawSettings Clone() const;

  // True when both handles refer to the same entries.
  bool SharesWith(const RawSettings& other) const { return entries_ == other.entries_; }

  // Deep equality of the entries, in order.
  friend bool operator==(const RawSettings& a, const RawSettings& b);

 private:
  std::shared_ptr<std::vector<SettingsEntry>> entries_;
};

class SettingsValue {
 public:
  using Variant =
      std::variant<std::monostate, bool, int64_t, double, std::string, SettingsList, RawSettings>;

  // Null.
  SettingsValue() = default;
  SettingsValue(std::nullptr_t) {}  // NOLINT: implicit, null
  SettingsValue(bool b) : v_(b) {}  // NOLINT: implicit
  template <std::integral T>        // any integer but bool and char
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) SettingsValue(T i)
      : v_(static_cast<int64_t>(i)) {}                       // NOLINT: implicit
  SettingsValue(double d) : v_(d) {}                         // NOLINT: implicit
  SettingsValue(std::string s) : v_(std::move(s)) {}         // NOLINT: implicit
  SettingsValue(std::string_view s) : v_(std::string(s)) {}  // NOLINT: implicit
  SettingsValue(const char* s) : v_(std::string(s)) {}       // NOLINT: implicit
  SettingsValue(SettingsList l) : v_(std::move(l)) {}        // NOLINT: implicit
  SettingsValue(RawSettings m) : v_(std::move(m)) {}         // NOLINT: implicit

  bool IsNull() const { return std::holds_alternative<std::monostate>(v_); }
  template <class T>
  bool Is() const {
    return std::holds_alternative<T>(v_);
  }
  // The value as T, or nullptr when it holds another kind.
  template <class T>
  T* Get() {
    return std::get_if<T>(&v_);
  }
  template <class T>
  const T* Get() const {
    return std::get_if<T>(&v_);
  }

  Variant& variant() { return v_; }
  const Variant& variant() const { return v_; }

  // The name of the kind held: "null", "bool", "int", "float", "string", "list" or
  // "rawsettings".
  std::string_view TypeName() const;

  // A deep copy: nested mappings are cloned (see RawSettings::Clone).
  SettingsValue Clone() const;

  // Deep equality; an integer never equals a floating-point number.
  friend bool operator==(const SettingsValue& a, const SettingsValue& b) { return a.v_ == b.v_; }

 private:
  Variant v_;
};

struct SettingsEntry {
  SettingsValue Key;
  SettingsValue Value;

  friend bool operator==(const SettingsEntry&, const SettingsEntry&) = default;
};

// Resolves the text of a plain (unquoted, untagged) YAML scalar by the YAML 1.2 core schema:
//   null   "", "~", "null", "Null", "NULL"
//   bool   "true", "True", "TRUE", "false", "False", "FALSE"
//   int    decimal [-+]?[0-9]+, "0o" octal, "0x" hexadecimal, within the int64 range
//   float  [-+]?(.[0-9]+|[0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?.inf (.Inf, .INF),
//          .nan (.NaN, .NAN)
//   string everything else ("yes", "on", "0b1", "1_000", ...).
// An integer or a number outside the range of its type is an error.
base::Result<SettingsValue> resolveScalar(std::string_view text);

// Looks `key` up: the first entry whose key equals it wins; failing that, a key holding "." is
// split at its first "." and the rest is looked up in the nested mapping under the head (again
// whole key first). Returns null when nothing is found or the head holds no mapping. A key that
// is not a string met before a match fails with "key is not a string".
base::Result<SettingsValue> mapSliceGet(const RawSettings& settings, std::string_view key);

// Stores `value` under `key`, in place: an entry with that key keeps its position and gets the
// value; otherwise a key holding "." is stored, by its rest, in the nested mapping under its head
// (made and appended when there is no such entry), and any other key is appended. Fails, leaving
// the settings unchanged, with "key is not a string" for a non-string key met before a match,
// and with "<head> is not a rawsettings: <type name>" when the head holds something other than a
// mapping (null included).
base::Error mapSliceSet(RawSettings& settings, std::string_view key, SettingsValue value);

// Substitutes variables in place: every string value that begins with "$" is replaced by the
// variable named by the rest of it ("$" alone names the empty variable, "$$X" the variable "$X")
// when `vars` holds that name, and left unchanged otherwise. Longer texts ("x$Y", "${Y}") are
// never touched, and neither are keys, numbers, booleans and null. Mappings and lists are walked
// at any depth. No kind of value makes it fail; the error is there for the callers' chains.
//
// Values may come from the command line and the environment as well as from the document, so
// whoever sets the variables can change any setting written this way, including command lines
// and names that later become paths; the callers treat the results accordingly.
base::Error applyVars(SettingsValue& value, const StringMap& vars);
base::Error applyVars(RawSettings& settings, const StringMap& vars);

// Writes `value` as one YAML document (ending in a line break): mappings in entry order, block
// style. Strings that would read back as another kind ("4222", "true", "null", "yes", ...) are
// double-quoted, so every value reads back as the kind it was. No substitution.
base::Result<std::string> encodeSettings(const SettingsValue& value);

// Reads one YAML document into a settings value (an empty text gives null). Faults (syntax,
// a number out of range, an alias that contains itself) name `source` and, where known, the
// line and column: "<source>:<line>:<column>: <what>".
base::Result<SettingsValue> parseSettings(std::string_view text, std::string_view source);

// applyVars with `vars`, in place, then encodeSettings: the bytes of a program's configuration
// file.
base::Result<std::string> marshalSettings(SettingsValue& value, const StringMap& vars);
base::Result<std::string> marshalSettings(RawSettings& settings, const StringMap& vars);

}  // namespace tamsel

#endif  // VESK_TAMSEL_RAW_SETTINGS_H_
