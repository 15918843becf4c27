// RawSettings: an ordered YAML mapping, the form in which every program's settings are held so
// that each program's configuration file is written back with its keys in document order.
//
// RawSettings and SettingsValue are the project's one YAML model (config/yaml_value.h) under the
// orchestrator's names: a RawSettings is a sequence of entries, each a key and a value; keys are
// settings values too but are expected to be strings, and the dotted-key operations below report
// any other key as an error. A SettingsValue is one of: null, boolean, integer (int64),
// floating-point number, string, a list of settings values, or a nested RawSettings.
//
// Values, not handles: a copy of a RawSettings (a client entry taken out of Options, a nested
// mapping taken out of its parent) is independent of the original. A step that must change the
// document (substitution, a store, a removed key) takes the document's own entry by reference.
//
// Reading and writing go through the project's one YAML reader and writer
// (config/yaml_reader.h, config/yaml_writer.h), so one scalar rule holds for every document.
//
// Thread-safety: none. A document is used by one thread at a time (the orchestrator's set-up
// thread).

#ifndef VESK_TAMSEL_RAW_SETTINGS_H_
#define VESK_TAMSEL_RAW_SETTINGS_H_

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/yaml_value.h"

namespace tamsel {

using RawSettings = config::YamlMap;
using SettingsValue = config::YamlValue;
using SettingsList = config::YamlList;
using SettingsEntry = config::YamlEntry;

// Substitution variables and other string-to-string tables of the document.
using StringMap = std::map<std::string, std::string>;

// The name of the kind `value` holds, for messages: "null", "bool", "int", "float", "string",
// "list" or "rawsettings".
std::string_view settingsTypeName(const SettingsValue& value);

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

// Writes `value` as one YAML document (config/yaml_writer.h): mappings in entry order, block
// style; every value reads back as itself (strings that would read as another kind, "4222",
// "true", "~\r", are quoted). No substitution.
base::Result<std::string> encodeSettings(const SettingsValue& value);

// Reads one YAML document into a settings value (config/yaml_reader.h; an empty text gives null).
// Faults name `source` and, where known, the line and column: "<source>:<line>:<column>: <what>".
base::Result<SettingsValue> parseSettings(std::string_view text, std::string_view source);

// applyVars with `vars`, in place, then encodeSettings: the bytes of a program's configuration
// file.
base::Result<std::string> marshalSettings(SettingsValue& value, const StringMap& vars);
base::Result<std::string> marshalSettings(RawSettings& settings, const StringMap& vars);

}  // namespace tamsel

#endif  // VESK_TAMSEL_RAW_SETTINGS_H_
