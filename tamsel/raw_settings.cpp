#include "tamsel/raw_settings.h"

#include "config/yaml_scalar.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "base/format.h"
#include "tamsel/settings_yaml.h"

namespace tamsel {

// ---- RawSettings ----

RawSettings::RawSettings() : entries_(std::make_shared<std::vector<SettingsEntry>>()) {}

RawSettings::RawSettings(std::initializer_list<SettingsEntry> entries)
    : entries_(std::make_shared<std::vector<SettingsEntry>>(entries)) {}

size_t RawSettings::size() const { return entries_->size(); }
bool RawSettings::empty() const { return entries_->empty(); }
std::vector<SettingsEntry>::const_iterator RawSettings::begin() const { return entries_->begin(); }
std::vector<SettingsEntry>::const_iterator RawSettings::end() const { return entries_->end(); }
std::vector<SettingsEntry>::iterator RawSettings::begin() { return entries_->begin(); }
std::vector<SettingsEntry>::iterator RawSettings::end() { return entries_->end(); }

void RawSettings::Append(SettingsValue key, SettingsValue value) {
  entries_->push_back(SettingsEntry{std::move(key), std::move(value)});
}

RawSettings RawSettings::Clone() const {
  RawSettings copy;
  copy.entries_->reserve(entries_->size());
  for (const SettingsEntry& e : *entries_) copy.Append(e.Key.Clone(), e.Value.Clone());
  return copy;
}

bool operator==(const RawSettings& a, const RawSettings& b) {
  return a.SharesWith(b) || *a.entries_ == *b.entries_;
}

// ---- SettingsValue ----

std::string_view SettingsValue::TypeName() const {
  static constexpr std::string_view kNames[] = {"null",   "bool", "int",        "float",
                                                "string", "list", "rawsettings"};
  static_assert(std::size(kNames) == std::variant_size_v<Variant>);
  return kNames[v_.index()];
}

SettingsValue SettingsValue::Clone() const {
  if (const auto* m = Get<RawSettings>()) return m->Clone();
  if (const auto* l = Get<SettingsList>()) {
    SettingsList copy;
    copy.reserve(l->size());
    for (const SettingsValue& v : *l) copy.push_back(v.Clone());
    return copy;
  }
  return *this;
}

// ---- scalar typing ----

base::Result<SettingsValue> resolveScalar(std::string_view text) {
  // One typing rule for every YAML reader of the project.
  base::Result<config::ConfigValue> typed = config::ResolveYamlScalar(text, /*quoted=*/false);
  if (!typed.ok()) return typed.error();
  const config::ConfigValue& v = *typed;
  if (const bool* b = v.AsBool()) return SettingsValue(*b);
  if (const int64_t* i = v.AsInt()) return SettingsValue(*i);
  if (const double* d = v.AsFloat()) return SettingsValue(*d);
  if (const std::string* str = v.AsString()) return SettingsValue(*str);
  return SettingsValue();
}

// ---- dotted keys ----

namespace {

constexpr size_t kNotFound = static_cast<size_t>(-1);

// The index of the first entry whose key is `key`, or kNotFound. A key that is not a string,
// met before a match, is a fault.
base::Result<size_t> findEntry(const RawSettings& settings, std::string_view key) {
  const std::vector<SettingsEntry>& entries = settings.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string* k = entries[i].Key.Get<std::string>();
    if (k == nullptr) return base::Error::New("key is not a string");
    if (*k == key) return i;
  }
  return kNotFound;
}

}  // namespace

base::Result<SettingsValue> mapSliceGet(const RawSettings& settings, std::string_view key) {
  base::Result<size_t> found = findEntry(settings, key);
  if (!found.ok()) return found.error();
  if (*found != kNotFound) return settings.entries()[*found].Value;

  size_t dot = key.find('.');
  if (dot == std::string_view::npos) return SettingsValue();
  found = findEntry(settings, key.substr(0, dot));
  if (!found.ok()) return found.error();
  if (*found == kNotFound) return SettingsValue();
  const RawSettings* nested = settings.entries()[*found].Value.Get<RawSettings>();
  if (nested == nullptr) return SettingsValue();
  return mapSliceGet(*nested, key.substr(dot + 1));
}

base::Error mapSliceSet(RawSettings& settings, std::string_view key, SettingsValue value) {
  base::Result<size_t> found = findEntry(settings, key);
  if (!found.ok()) return found.error();
  if (*found != kNotFound) {
    settings.entries()[*found].Value = std::move(value);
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
    if (base::Error err = mapSliceSet(nested, rest, std::move(value))) return err;
    settings.Append(std::string(head), std::move(nested));
    return {};
  }
  SettingsValue& holder = settings.entries()[*found].Value;
  RawSettings* nested = holder.Get<RawSettings>();
  if (nested == nullptr) {
    return base::Error::New(base::Format("%s is not a rawsettings: %v", head, holder.TypeName()));
  }
  // The nested handle shares its entries with the holder, so the change lands in place.
  return mapSliceSet(*nested, rest, std::move(value));
}

// ---- substitution ----

base::Error applyVars(SettingsValue& value, const StringMap& vars) {
  if (std::string* s = value.Get<std::string>()) {
    if (!s->empty() && (*s)[0] == '$') {
      auto it = vars.find(s->substr(1));
      if (it != vars.end()) *s = it->second;
    }
  } else if (SettingsList* list = value.Get<SettingsList>()) {
    for (SettingsValue& element : *list) {
      if (base::Error err = applyVars(element, vars)) return err;
    }
  } else if (RawSettings* settings = value.Get<RawSettings>()) {
    return applyVars(*settings, vars);
  }
  return {};
}

base::Error applyVars(RawSettings& settings, const StringMap& vars) {
  for (SettingsEntry& entry : settings) {
    if (base::Error err = applyVars(entry.Value, vars)) return err;
  }
  return {};
}

// ---- writing ----

namespace {

// Plain texts that a YAML 1.1 reader (as some of the programs that read our files use) takes for
// something other than a string, beyond what the 1.2 core schema already covers: the yes/no/on/off
// booleans, "<<" (merge key), and number-like texts (sexagesimal "1:30", "1_000", "0b101",
// dates such as "2024-01-01"). Quoting a string needlessly is harmless, so the number test is
// deliberately broad.
bool readsOtherwiseInYAML11(std::string_view s) {
  for (std::string_view w : {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On",
                             "ON", "off", "Off", "OFF", "<<", "="}) {
    if (s == w) return true;
  }
  std::string_view rest = s;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) rest.remove_prefix(1);
  if (rest.empty()) return false;
  bool starts_numeric = (rest[0] >= '0' && rest[0] <= '9') ||
                        (rest[0] == '.' && rest.size() > 1 && rest[1] >= '0' && rest[1] <= '9');
  if (!starts_numeric) return false;
  return rest.find_first_not_of("0123456789abcdefABCDEFxXoO_.:+-") == std::string_view::npos;
}

bool needsQuotes(std::string_view s) {
  base::Result<SettingsValue> plain = resolveScalar(s);
  if (!plain.ok() || !plain->Is<std::string>()) return true;
  return readsOtherwiseInYAML11(s);
}

// The shortest text that reads back as the same double, and as a float rather than an integer.
std::string floatText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

void emit(YAML::Emitter& out, const SettingsValue& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          out << YAML::Null;
        } else if constexpr (std::is_same_v<T, bool>) {
          out << v;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          out << static_cast<long long>(v);
        } else if constexpr (std::is_same_v<T, double>) {
          out << floatText(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          if (needsQuotes(v)) out << YAML::DoubleQuoted;
          out << v;
        } else if constexpr (std::is_same_v<T, SettingsList>) {
          if (v.empty()) out << YAML::Flow;
          out << YAML::BeginSeq;
          for (const SettingsValue& element : v) emit(out, element);
          out << YAML::EndSeq;
        } else {
          static_assert(std::is_same_v<T, RawSettings>);
          if (v.empty()) out << YAML::Flow;
          out << YAML::BeginMap;
          for (const SettingsEntry& entry : v) {
            out << YAML::Key;
            emit(out, entry.Key);
            out << YAML::Value;
            emit(out, entry.Value);
          }
          out << YAML::EndMap;
        }
      },
      value.variant());
}

}  // namespace

base::Result<std::string> encodeSettings(const SettingsValue& value) {
  YAML::Emitter out;
  emit(out, value);
  if (!out.good()) return base::Error::New("yaml: " + out.GetLastError());
  std::string text = out.c_str();
  text += '\n';
  return text;
}

base::Result<std::string> marshalSettings(SettingsValue& value, const StringMap& vars) {
  if (base::Error err = applyVars(value, vars)) return err;
  return encodeSettings(value);
}

base::Result<std::string> marshalSettings(RawSettings& settings, const StringMap& vars) {
  if (base::Error err = applyVars(settings, vars)) return err;
  return encodeSettings(settings);
}

// ---- reading ----

base::Result<SettingsValue> parseSettings(std::string_view text, std::string_view source) {
  base::Result<YAML::Node> doc = detail::loadDocument(text, source);
  if (!doc.ok()) return doc.error();
  return detail::settingsFromNode(*doc, source);
}

namespace detail {

std::string positioned(std::string_view source, const YAML::Mark& mark, std::string_view what) {
  if (mark.is_null()) return base::Format("%s: %s", source, what);
  return base::Format("%s:%d:%d: %s", source, mark.line + 1, mark.column + 1, what);
}

base::Result<YAML::Node> loadDocument(std::string_view text, std::string_view source) {
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(text));
  } catch (const YAML::DeepRecursion&) {
    return base::Error::New(base::Format("%s: YAML nested too deeply", source));
  } catch (const YAML::Exception& e) {
    return base::Error::New(positioned(source, e.mark, e.msg));
  }
  if (docs.empty()) return YAML::Node(YAML::NodeType::Null);
  // The reader accepts some malformed texts as several documents ("- a\nb: 1"); a second
  // document is refused rather than dropped without a word.
  if (docs.size() > 1) {
    return base::Error::New(
        positioned(source, docs[1].Mark(), "a second YAML document, where one is expected"));
  }
  return docs[0];
}

namespace {

struct Converter {
  std::string_view source;
  std::vector<YAML::Node> path;  // the containers being converted, outermost first

  SettingsValue Convert(const YAML::Node& node) {
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return SettingsValue();
      case YAML::NodeType::Scalar:
        return Scalar(node);
      case YAML::NodeType::Sequence: {
        Enter(node);
        SettingsList list;
        list.reserve(node.size());
        for (const YAML::Node& element : node) list.push_back(Convert(element));
        path.pop_back();
        return list;
      }
      case YAML::NodeType::Map: {
        Enter(node);
        RawSettings settings;
        for (const auto& kv : node) settings.Append(Convert(kv.first), Convert(kv.second));
        path.pop_back();
        return settings;
      }
    }
    return SettingsValue();
  }

  SettingsValue Scalar(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    // "!" marks a quoted or block scalar; "!!str" asks for a string explicitly. Other tags are
    // not interpreted: the text decides, as for a plain scalar.
    if (tag == "!" || tag == "tag:yaml.org,2002:str") return node.Scalar();
    base::Result<SettingsValue> value = resolveScalar(node.Scalar());
    if (!value.ok()) throw ConvertFault{positioned(source, node.Mark(), value.error().Text())};
    return std::move(value).value();
  }

  // An alias may name a container that holds it; following it would never end.
  void Enter(const YAML::Node& node) {
    for (const YAML::Node& outer : path) {
      if (outer.is(node)) {
        throw ConvertFault{
            positioned(source, node.Mark(), "an alias refers to a node that contains it")};
      }
    }
    path.push_back(node);
  }
};

}  // namespace

base::Result<SettingsValue> settingsFromNode(const YAML::Node& node, std::string_view source) {
  try {
    Converter converter{source, {}};
    return converter.Convert(node);
  } catch (const ConvertFault& fault) {
    return base::Error::New(fault.text);
  }
}

}  // namespace detail

}  // namespace tamsel
