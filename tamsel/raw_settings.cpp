/*
 * Looks up and stores settings by dotted key, replaces "$" strings by variables, and turns
 * settings into YAML text and back. Lookup and store share findEntry() and one search order: the
 * whole key, then the part before its first dot, then the rest inside the nested mapping.
 * Marshalling substitutes in the caller's own document before encoding it, so the document holds
 * the substituted values afterwards.
 */
#include "tamsel/raw_settings.h"

#include <utility>

#include "base/format.h"
#include "config/yaml_reader.h"
#include "config/yaml_writer.h"

namespace tamsel {

std::string_view settingsTypeName(const SettingsValue& value) {
  // A mapping gets the orchestrator's own name; the other kinds keep the names of the YAML model.
  if (value.AsMap() != nullptr) return "rawsettings";
  return config::YamlKindName(value.kind());
}

// ---- dotted keys ----

namespace {

// The largest size_t, which no entry's index can reach.
constexpr size_t kNotFound = static_cast<size_t>(-1);

// The index of the first entry whose key is `key`, or kNotFound. A key that is not a string,
// met before a match, is a fault.
base::Result<size_t> findEntry(const RawSettings& settings, std::string_view key) {
  const std::vector<SettingsEntry>& entries = settings.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string* k = entries[i].key.AsString();
    if (k == nullptr) return base::Error::New("key is not a string");
    if (*k == key) return i;
  }
  return kNotFound;
}

}  // namespace

base::Result<SettingsValue> mapSliceGet(const RawSettings& settings, std::string_view key) {
  base::Result<size_t> found = findEntry(settings, key);
  if (!found.ok()) return found.error();
  if (*found != kNotFound) return settings.entries()[*found].value;

  size_t dot = key.find('.');
  // A missing entry and a stored null give the same result, so a caller cannot tell them apart.
  if (dot == std::string_view::npos) return SettingsValue();
  found = findEntry(settings, key.substr(0, dot));
  if (!found.ok()) return found.error();
  if (*found == kNotFound) return SettingsValue();
  const RawSettings* nested = settings.entries()[*found].value.AsMap();
  if (nested == nullptr) return SettingsValue();
  // For "a.b.c" the nested mapping under "a" is asked for "b.c", first as a whole key and only
  // then as "b" and "c".
  return mapSliceGet(*nested, key.substr(dot + 1));
}

base::Error mapSliceSet(RawSettings& settings, std::string_view key, SettingsValue value) {
  base::Result<size_t> found = findEntry(settings, key);
  if (!found.ok()) return found.error();
  if (*found != kNotFound) {
    settings.entries()[*found].value = std::move(value);
    return {};
  }

  size_t dot = key.find('.');
  if (dot == std::string_view::npos) {
    settings.Append(std::string(key), std::move(value));
    return {};
  }
  std::string_view head = key.substr(0, dot);
  std::string_view rest = key.substr(dot + 1);
  found = findEntry(settings, head);
  if (!found.ok()) return found.error();
  if (*found == kNotFound) {
    RawSettings nested;
    // The new branch is built in a local mapping and appended only when complete, so a failure
    // leaves no half-made entry behind. Storing "a.b.c" into an empty mapping makes "c" inside "b"
    // inside "a", one level per call.
    if (base::Error err = mapSliceSet(nested, rest, std::move(value)); !err.ok()) return err;
    settings.Append(std::string(head), std::move(nested));
    return {};
  }
  SettingsValue& holder = settings.entries()[*found].value;
  RawSettings* nested = holder.AsMap();
  if (nested == nullptr) {
    return base::Error::New(
        base::Format("%s is not a rawsettings: %v", head, settingsTypeName(holder)));
  }
  return mapSliceSet(*nested, rest, std::move(value));
}

// ---- substitution ----

base::Error applyVars(SettingsValue& value, const StringMap& vars) {
  if (std::string* s = value.AsString()) {
    if (!s->empty() && (*s)[0] == '$') {
      auto it = vars.find(s->substr(1));
      // The replacement is not looked up again, so variables that name each other cannot loop.
      if (it != vars.end()) *s = it->second;
    }
  } else if (SettingsList* list = value.AsList()) {
    for (SettingsValue& element : *list) {
      if (base::Error err = applyVars(element, vars); !err.ok()) return err;
    }
  } else if (RawSettings* settings = value.AsMap()) {
    return applyVars(*settings, vars);
  }
  return {};
}

base::Error applyVars(RawSettings& settings, const StringMap& vars) {
  for (SettingsEntry& entry : settings) {
    // Only the value is passed on, which is what keeps keys untouched. The two overloads call each
    // other, so the call depth grows with the nesting of the document.
    if (base::Error err = applyVars(entry.value, vars); !err.ok()) return err;
  }
  return {};
}

// ---- reading and writing ----

base::Result<std::string> encodeSettings(const SettingsValue& value) {
  return config::WriteYaml(value);
}

base::Result<SettingsValue> parseSettings(std::string_view text, std::string_view source) {
  return config::ParseYaml(text, source);
}

base::Result<std::string> marshalSettings(SettingsValue& value, const StringMap& vars) {
  // Substitution comes first and is not undone: if encoding then fails, the caller's value is
  // already changed.
  if (base::Error err = applyVars(value, vars); !err.ok()) return err;
  return encodeSettings(value);
}

base::Result<std::string> marshalSettings(RawSettings& settings, const StringMap& vars) {
  if (base::Error err = applyVars(settings, vars); !err.ok()) return err;
  return encodeSettings(settings);
}

}  // namespace tamsel
