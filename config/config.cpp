/*
 * Answers configuration queries from several sources ranked by precedence: explicit settings,
 * changed flags, the environment, the file, defaults and flag defaults. A query splits its key
 * into a path, builds the flags' trees from their present state, and lets Resolve search the
 * sources from the top until a plain value ends the search. Mappings found on the way are combined
 * by Merge, so one section can draw on several sources. The typed getters convert what Get returns
 * and fall back to a zero or empty result instead of reporting an error. Sub copies the trees
 * below a key into an independent object that still reads the environment under the full key.
 */
#include "config/config.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <system_error>

#include "base/duration.h"
#include "config/config_file.h"
#include "config/tree.h"
#include "config/yaml_scalar.h"

namespace config {

using detail::InsertAt;
using detail::JoinKey;
using detail::Normalize;
using detail::Overlay;
using detail::SplitKey;

namespace {

// The sources, highest precedence first. The environment has no tree of its own.
enum Layer { kOverrides, kFlags, kEnv, kFile, kDefaults, kFlagDefaults, kLayerCount };

// Resolve treats the first two differently: an absent path lets the search go on to the next
// source, a blocked one ends it.
enum class HitKind {
  kAbsent,   // nothing at the path
  kBlocked,  // a value that is not a mapping sits above the path and hides it
  kValue,    // a value (a mapping or not) at the path
};

// For kValue exactly one pointer is set. Both borrow from the searched tree, or from Resolve's
// local text for the environment, so a Hit must not outlive them.
struct Hit {
  HitKind kind = HitKind::kAbsent;
  const ConfigValue* value = nullptr;  // the value when it is not a mapping
  const ConfigMap* map = nullptr;      // the value when it is a mapping
};

// Follows the path one mapping at a time. With {a: {b: 1}}, the path a.b gives the value 1, a
// gives the inner mapping, a.x is absent and a.b.c is blocked by the 1.
Hit LookupTree(const ConfigMap& root, std::span<const std::string> path) {
  const ConfigMap* m = &root;
  for (size_t i = 0; i < path.size(); ++i) {
    const ConfigValue* v = m->Find(path[i]);
    if (v == nullptr) return {};
    if (i + 1 == path.size()) {
      if (const ConfigMap* vm = v->AsMap()) return {HitKind::kValue, nullptr, vm};
      return {HitKind::kValue, v, nullptr};
    }
    m = v->AsMap();
    if (m == nullptr) return {HitKind::kBlocked};
  }
  // Reached only with an empty path, which stands for the whole tree; AllKeys relies on this.
  return {HitKind::kValue, nullptr, &root};
}

void RequireKey(std::string_view key, const char* what) {
  if (key.empty())
    throw std::invalid_argument(std::string("config: ") + what + " with an empty key");
}

// ---- conversions of the typed getters ----

// Plain decimal notation with the shortest digits that read back to the same double:
// 0.5, 1000000, 0.000015 (never an exponent, never digits beyond the shortest form).
std::string FloatText(double d) {
  // NaN and infinities are handled first because their to_chars text has no exponent part, which
  // the parsing below depends on.
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Without a precision argument to_chars writes the shortest digits that round-trip, and the
  // scientific form gives one layout to take apart.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return "";
  std::string_view sci(buf, static_cast<size_t>(end - buf));  // "-1.2345e+02"
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  // from_chars accepts a leading minus but not a plus, so "+02" has to lose its sign first.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  // The decimal point goes after `point` digits.
  const int point = exponent + 1;
  const int n = static_cast<int>(digits.size());
  // 1.5e-05 has digits "15" and point -4: "0.", four zeros, then "15" make 0.000015.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    // 1e+06 has one digit and point 7, so six zeros follow. A whole number gets no decimal point:
    // 5.0 becomes "5".
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    // 1.2345e+02 has digits "12345" and point 3, which gives 123.45.
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// Kinds without a case here, such as lists and mappings, give an empty text.
std::string ToText(const ConfigValue& v) {
  switch (v.kind()) {
    case ConfigValue::Kind::kBool:
      return *v.AsBool() ? "true" : "false";
    case ConfigValue::Kind::kInt:
      return std::to_string(*v.AsInt());
    case ConfigValue::Kind::kFloat:
      return FloatText(*v.AsFloat());
    case ConfigValue::Kind::kString:
      return *v.AsString();
    default:
      return "";
  }
}

// Any other spelling, "yes" or "tRUE" for instance, is false, with no sign that it was not
// understood.
bool TextToBool(std::string_view s) {
  return s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True";
}

// A number read from a string with the YAML forms; nullopt for any other text.
std::optional<ConfigValue> TextToNumber(std::string_view s) {
  auto r = ResolveYamlScalar(s, /*quoted=*/false);
  if (!r.ok()) return std::nullopt;
  if (const int64_t* i = r->AsInt()) return ConfigValue(*i);
  if (const double* d = r->AsFloat()) return ConfigValue(*d);
  return std::nullopt;
}

// Truncates toward zero, so -2.9 becomes -2. NaN fails both comparisons and, like an out-of-range
// number, becomes 0.
int64_t FloatToInt(double d) {
  // 2^63 is exact as a double; the range check keeps the cast defined.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  return static_cast<int64_t>(d);
}

// The recursion for strings goes one level deep, since TextToNumber yields only an integer or a
// float. Text that is no number gives 0.
int64_t ToInt(const ConfigValue& v) {
  switch (v.kind()) {
    case ConfigValue::Kind::kBool:
      return *v.AsBool() ? 1 : 0;
    case ConfigValue::Kind::kInt:
      return *v.AsInt();
    case ConfigValue::Kind::kFloat:
      return FloatToInt(*v.AsFloat());
    case ConfigValue::Kind::kString:
      if (auto n = TextToNumber(*v.AsString())) return ToInt(*n);
      return 0;
    default:
      return 0;
  }
}

double ToFloat(const ConfigValue& v) {
  switch (v.kind()) {
    case ConfigValue::Kind::kBool:
      return *v.AsBool() ? 1 : 0;
    case ConfigValue::Kind::kInt:
      return static_cast<double>(*v.AsInt());
    case ConfigValue::Kind::kFloat:
      return *v.AsFloat();
    case ConfigValue::Kind::kString:
      if (auto n = TextToNumber(*v.AsString())) return ToFloat(*n);
      return 0;
    default:
      return 0;
  }
}

// Strings are matched against the accepted spellings, not read as numbers: the integer 2 is true,
// the string "2" is false. Environment values arrive as strings and follow the string rule.
bool ToBool(const ConfigValue& v) {
  switch (v.kind()) {
    case ConfigValue::Kind::kBool:
      return *v.AsBool();
    case ConfigValue::Kind::kInt:
      return *v.AsInt() != 0;
    case ConfigValue::Kind::kFloat:
      return *v.AsFloat() != 0;
    case ConfigValue::Kind::kString:
      return TextToBool(*v.AsString());
    default:
      return false;
  }
}

// A bare number counts nanoseconds, also when it is written as a string: "1500" is 1500 ns. The
// number is tried first, so ParseDuration sees only other text, and what it rejects becomes zero.
std::chrono::nanoseconds ToDuration(const ConfigValue& v) {
  using std::chrono::nanoseconds;
  switch (v.kind()) {
    case ConfigValue::Kind::kInt:
      return nanoseconds(*v.AsInt());
    case ConfigValue::Kind::kFloat:
      return nanoseconds(FloatToInt(*v.AsFloat()));
    case ConfigValue::Kind::kString: {
      const std::string& s = *v.AsString();
      if (auto n = TextToNumber(s)) return ToDuration(*n);
      return base::ParseDuration(s).value_or(nanoseconds(0));
    }
    default:
      return nanoseconds(0);
  }
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::vector<std::string> SplitFields(std::string_view s) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !IsSpace(s[i])) ++i;
    // Trailing white space leaves start at the end of the text; the check keeps that from adding
    // an empty field.
    if (i > start) fields.emplace_back(s.substr(start, i - start));
  }
  return fields;
}

// A string is split at white space, not at commas: "a b" gives two elements, "a,b" one. List
// elements that ToText cannot express stay in place as empty strings.
std::vector<std::string> ToStringSlice(const ConfigValue& v) {
  switch (v.kind()) {
    case ConfigValue::Kind::kList: {
      std::vector<std::string> out;
      for (const ConfigValue& e : *v.AsList()) out.push_back(ToText(e));
      return out;
    }
    case ConfigValue::Kind::kString:
      return SplitFields(*v.AsString());
    case ConfigValue::Kind::kBool:
    case ConfigValue::Kind::kInt:
    case ConfigValue::Kind::kFloat:
      return {ToText(v)};
    default:
      return {};
  }
}

// Collects the dotted keys of the leaves in the map's own order. An empty mapping counts as a
// leaf, otherwise its key would vanish: {a: {b: 1, c: {}}} gives a.b and a.c.
void Flatten(const ConfigMap& map, const std::string& prefix, std::vector<std::string>& out) {
  for (const ConfigMap::Entry& e : map) {
    std::string key = prefix.empty() ? e.key : prefix + "." + e.key;
    const ConfigMap* m = e.value.AsMap();
    if (m != nullptr && !m->empty()) {
      Flatten(*m, key, out);
    } else {
      out.push_back(std::move(key));
    }
  }
}

}  // namespace

// The trees of one query: the stored ones, plus the flags' trees built from their current
// state. Not copyable: `trees` points into the object.
struct Config::Layers {
  // Built anew for each query, so flags parsed after BindFlag are seen. The copied starting trees
  // are what Sub stored; flags bound on this object go on top.
  explicit Layers(const Config& c) : flags(c.flag_values_), flag_defaults(c.flag_defaults_) {
    for (const auto& [path, flag] : c.flags_) {
      // An unchanged flag contributes only its default, in the lowest source, so it does not hide
      // a value from the file.
      if (flag->Changed()) InsertAt(flags, path, Normalize(flag->Value()), false, nullptr);
      InsertAt(flag_defaults, path, Normalize(flag->Default()), false, nullptr);
    }
    trees[kOverrides] = &c.overrides_;
    trees[kFlags] = &flags;
    trees[kFile] = &c.file_;
    trees[kDefaults] = &c.defaults_;
    trees[kFlagDefaults] = &flag_defaults;
  }
  Layers(const Layers&) = delete;
  Layers& operator=(const Layers&) = delete;

  ConfigMap flags;
  ConfigMap flag_defaults;
  std::array<const ConfigMap*, kLayerCount> trees{};  // none for kEnv
};

// What the sources say about one path.
struct Config::Resolution {
  // Set when the answer is a value that is not a mapping.
  std::optional<ConfigValue> value;
  // Otherwise the mappings at the path, by source, that make up the answer.
  std::array<const ConfigMap*, kLayerCount> maps{};
  bool has_map = false;
  // The search ended at the environment or above it: the sources below take no part.
  bool cut_at_env = false;
};

// Prefix "app" and key "a.b-c" give "APP_A.B-C"; only the case changes, and without a prefix there
// is no leading underscore.
std::string Config::EnvName(std::string_view key) const {
  std::string lower = detail::ToLowerAscii(key);
  if (env_prefix_.empty()) return detail::ToUpperAscii(lower);
  return detail::ToUpperAscii(env_prefix_ + "_" + lower);
}

// Looks up the first `length` elements of the path, placed after the base path that Sub recorded.
// An empty variable counts as unset and so cannot blank out a lower source.
std::optional<std::string> Config::Env(const Path& path, size_t length) const {
  Path full = env_base_;
  full.insert(full.end(), path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length));
  if (full.empty()) return std::nullopt;
  const char* v = std::getenv(EnvName(JoinKey(full)).c_str());
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// Searches from the highest source down to last_layer, gathering mappings until a plain or
// blocking value ends the search. If the file has a mapping at a and the defaults have a: 5, the
// answer is the file's mapping and the 5 is dropped.
Config::Resolution Config::Resolve(const Path& path, const Layers& layers, int last_layer) const {
  Resolution r;
  for (int layer = kOverrides; layer <= last_layer; ++layer) {
    Hit hit;
    std::optional<ConfigValue> env_value;
    if (layer == kEnv) {
      if (!automatic_env_) continue;
      // Shorter prefixes come first: a variable for a hides a.b even when a.b has a variable of
      // its own. An empty path never consults the environment here.
      for (size_t len = 1; len <= path.size(); ++len) {
        if (auto text = Env(path, len)) {
          if (len < path.size()) {
            hit.kind = HitKind::kBlocked;
          } else {
            env_value = ConfigValue(std::move(*text));
            hit = {HitKind::kValue, &*env_value, nullptr};
          }
          break;
        }
      }
    } else {
      hit = LookupTree(*layers.trees[layer], path);
    }
    if (hit.kind == HitKind::kAbsent) continue;
    if (hit.kind == HitKind::kValue && hit.map != nullptr) {
      r.maps[layer] = hit.map;
      r.has_map = true;
      continue;
    }
    // A value that is not a mapping, or one that hides the path: it answers unless a
    // mapping above it already did, and nothing below it counts.
    if (hit.kind == HitKind::kValue && !r.has_map) r.value = *hit.value;
    // When the file or a lower source ends the search, the environment still ranks above it and
    // may change the merged mapping.
    r.cut_at_env = layer <= kEnv;
    return r;
  }
  return r;
}

// Overlays the mappings from the lowest source up, with the environment at its own rank between
// file and flags. Variables only replace keys that the lower sources already hold, so one that
// matches no such key adds nothing to the mapping.
ConfigMap Config::Merge(const Resolution& r, const Path& path) const {
  ConfigMap merged;
  for (int layer : {kFlagDefaults, kDefaults, kFile}) {
    if (r.maps[layer] != nullptr) Overlay(merged, *r.maps[layer]);
  }
  if (automatic_env_ && !r.cut_at_env) {
    Path p = path;
    ApplyEnv(merged, p);
  }
  for (int layer : {kFlags, kOverrides}) {
    if (r.maps[layer] != nullptr) Overlay(merged, *r.maps[layer]);
  }
  return merged;
}

// A variable for a mapping replaces it whole and its children are not visited, which matches the
// shortest-prefix rule in Resolve. The path is extended and restored around each entry, so the
// caller gets it back unchanged.
void Config::ApplyEnv(ConfigMap& map, Path& path) const {
  for (ConfigMap::Entry& e : map) {
    path.push_back(e.key);
    if (auto text = Env(path, path.size())) {
      e.value = ConfigValue(std::move(*text));
    } else if (ConfigMap* m = e.value.AsMap()) {
      ApplyEnv(*m, path);
    }
    path.pop_back();
  }
}

base::Error Config::ReadInConfig() {
  if (config_file_.empty()) return base::Error::New("Could not read config file: no file named");
  auto read = ReadConfigFile(config_file_);
  if (!read.ok()) return read.error();
  // Assigned only after a successful read; a failed one leaves the earlier file contents in force.
  file_ = std::move(*read);
  return {};
}

// Keeps only the flag's address and reads it at every query, so the flag must outlive this
// object's use. Binding the same key again replaces the earlier flag.
void Config::BindFlag(std::string_view key, const Flag& flag) {
  RequireKey(key, "BindFlag");
  Path path = SplitKey(key);
  for (auto& binding : flags_) {
    if (binding.first == path) {
      binding.second = &flag;
      return;
    }
  }
  flags_.emplace_back(std::move(path), &flag);
}

// Ranks below the file but above the default of a flag bound to the same key.
void Config::SetDefault(std::string_view key, ConfigValue value) {
  RequireKey(key, "SetDefault");
  InsertAt(defaults_, SplitKey(key), Normalize(value), /*strict=*/false, nullptr);
}

void Config::Set(std::string_view key, ConfigValue value) {
  RequireKey(key, "Set");
  InsertAt(overrides_, SplitKey(key), Normalize(value), /*strict=*/false, nullptr);
}

// Stops at the file, so a key known only from defaults or a flag's default is not set. A mapping
// counts as set, even an empty one.
bool Config::IsSet(std::string_view key) const {
  Layers layers(*this);
  Resolution r = Resolve(SplitKey(key), layers, kFile);
  return r.value.has_value() || r.has_map;
}

std::optional<ConfigValue> Config::Get(std::string_view key) const {
  Path path = SplitKey(key);
  Layers layers(*this);
  Resolution r = Resolve(path, layers, kFlagDefaults);
  if (r.value) return std::move(r.value);
  if (r.has_map) return ConfigValue(Merge(r, path));
  return std::nullopt;
}

// An absent key and a value without a text form both give ""; Get tells them apart. The other
// typed getters blur the two in the same way.
std::string Config::GetString(std::string_view key) const {
  auto v = Get(key);
  return v ? ToText(*v) : "";
}

bool Config::GetBool(std::string_view key) const {
  auto v = Get(key);
  return v ? ToBool(*v) : false;
}

int64_t Config::GetInt(std::string_view key) const {
  auto v = Get(key);
  return v ? ToInt(*v) : 0;
}

double Config::GetFloat64(std::string_view key) const {
  auto v = Get(key);
  return v ? ToFloat(*v) : 0;
}

std::chrono::nanoseconds Config::GetDuration(std::string_view key) const {
  auto v = Get(key);
  return v ? ToDuration(*v) : std::chrono::nanoseconds(0);
}

std::vector<std::string> Config::GetStringSlice(std::string_view key) const {
  auto v = Get(key);
  return v ? ToStringSlice(*v) : std::vector<std::string>{};
}

ConfigMap Config::GetStringMap(std::string_view key) const {
  auto v = Get(key);
  if (v && v->is_map()) return std::move(*v->AsMap());
  return {};
}

// Resolves the empty path, so each tree takes part with its root. Keys known only from the
// environment are not listed.
std::vector<std::string> Config::AllKeys() const {
  Layers layers(*this);
  Path root;
  Resolution r = Resolve(root, layers, kFlagDefaults);
  std::vector<std::string> keys;
  Flatten(Merge(r, root), "", keys);
  return keys;
}

// Returns null unless the answer at the key is a mapping. The trees are copied, so later changes
// to this object or its flags do not reach the result.
std::unique_ptr<Config> Config::Sub(std::string_view key) const {
  Path path = SplitKey(key);
  Layers layers(*this);
  Resolution r = Resolve(path, layers, kFlagDefaults);
  if (!r.has_map) return nullptr;
  auto sub = std::make_unique<Config>();
  auto take = [&](int layer, ConfigMap& dst) {
    if (r.maps[layer] != nullptr) dst = *r.maps[layer];
  };
  take(kOverrides, sub->overrides_);
  take(kFlags, sub->flag_values_);
  take(kFile, sub->file_);
  take(kDefaults, sub->defaults_);
  take(kFlagDefaults, sub->flag_defaults_);
  sub->env_prefix_ = env_prefix_;
  // If a plain value at or above the environment's rank ended the search, variables must not
  // affect the section, just as Merge leaves them out.
  sub->automatic_env_ = automatic_env_ && !r.cut_at_env;
  sub->env_base_ = env_base_;
  // Appending keeps variable names complete through nested calls: Sub("a") then Sub("b") looks up
  // c under the name for a.b.c.
  sub->env_base_.insert(sub->env_base_.end(), path.begin(), path.end());
  return sub;
}

}  // namespace config
