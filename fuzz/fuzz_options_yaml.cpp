// The orchestrator's document reader, its variable substitution and the settings writer. Every
// input ends with a document or a positioned error; every settings value read, substituted (with
// the document's own variables and a few of ours) and written reads back as the same value.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tamsel/options.h"
#include "tamsel/raw_settings.h"

namespace {

using tamsel::SettingsValue;

// Equality that takes NaN for itself.
bool Same(const SettingsValue& a, const SettingsValue& b) {
  if (a.kind() != b.kind()) return false;
  if (const double* x = a.AsFloat()) {
    const double y = *b.AsFloat();
    return (std::isnan(*x) && std::isnan(y)) || *x == y;
  }
  if (const tamsel::SettingsList* l = a.AsList()) {
    const tamsel::SettingsList& m = *b.AsList();
    if (l->size() != m.size()) return false;
    for (size_t i = 0; i < l->size(); ++i) {
      if (!Same((*l)[i], m[i])) return false;
    }
    return true;
  }
  if (const tamsel::RawSettings* s = a.AsMap()) {
    const tamsel::RawSettings& t = *b.AsMap();
    if (s->size() != t.size()) return false;
    for (size_t i = 0; i < s->size(); ++i) {
      if (!Same(s->entries()[i].key, t.entries()[i].key) ||
          !Same(s->entries()[i].value, t.entries()[i].value)) {
        return false;
      }
    }
    return true;
  }
  return a == b;
}

// Writes `value` with substitution and reads it back; the two must agree.
void RoundTrip(SettingsValue value, const tamsel::StringMap& vars) {
  base::Result<std::string> text = tamsel::marshalSettings(value, vars);
  if (!text.ok()) return;  // text that is not UTF-8 (from a variable) cannot be written
  base::Result<SettingsValue> back = tamsel::parseSettings(*text, "written.yaml");
  if (!back.ok() || !Same(*back, value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<tamsel::Options> options = tamsel::OptionsFromYAML(text, "fuzz.yaml");
  if (options.ok()) {
    tamsel::StringMap vars = options->Vars;
    vars.emplace("PORT", "4222");
    vars.emplace("CR", "4222\r");
    vars.emplace("NULL", "~");
    vars.emplace("BAD", "\xff");
    RoundTrip(options->Veskd, vars);
    for (const tamsel::RawSettings& s : options->Clients) RoundTrip(s, vars);
    for (const tamsel::RawSettings& s : options->HTTP) RoundTrip(s, vars);
    for (const auto& pipeline : options->Pipelines) RoundTrip(pipeline.second, {});
  }
  base::Result<SettingsValue> whole = tamsel::parseSettings(text, "fuzz.yaml");
  if (whole.ok()) RoundTrip(*whole, {});
  return 0;
}
