#include "config/yaml_writer.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "base/base64.h"
#include "base/utf8.h"
#include "config/yaml_scalar.h"

namespace config {
namespace {

// Plain keys longer than this are written in the explicit form: readers give up looking for
// the ':' of a plain key after 1024 characters.
constexpr size_t kMaxPlainKey = 1000;

// Plain texts that a YAML 1.1 reader (as some of the programs that read our files use) takes for
// something other than a string, beyond what the 1.2 core schema already covers: the
// yes/no/on/off booleans, "<<" (merge key), and number-like texts (sexagesimal "1:30", "1_000",
// "0b101", dates such as "2024-01-01"). Quoting a string needlessly is harmless, so the number
// test is deliberately broad.
bool ReadsOtherwiseInYaml11(std::string_view s) {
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

// Characters that may stand unescaped in a written scalar: YAML's printable set less the
// characters that some reader takes for a line break, a blank or a byte order mark.
bool WritableRaw(int32_t c) {
  if (c < 0x20) return false;
  if (c < 0x7F) return true;
  if (c < 0xA0) return false;  // DEL and the C1 controls, NEL included
  if (c == 0x2028 || c == 0x2029 || c == 0xFEFF) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c == 0xFFFE || c == 0xFFFF) return false;
  return true;
}

// Whether `s` can be written without quotes and read back as the same string.
bool PlainSafe(std::string_view s) {
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) {
    return false;
  }
  if (s.substr(0, 3) == "..." || s.find(": ") != std::string_view::npos ||
      s.find(" #") != std::string_view::npos ||
      s.find_first_of(",[]{}") != std::string_view::npos) {
    return false;
  }
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    if (!WritableRaw(base::DecodeRune(s, i, len))) return false;
    i += len;
  }
  base::Result<YamlValue> plain = ResolveYamlScalar(s, /*quoted=*/false);
  if (!plain.ok() || plain->AsString() == nullptr) return false;
  return !ReadsOtherwiseInYaml11(s);
}

void AppendDoubleQuoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    const int32_t c = base::DecodeRune(s, i, len);
    const std::string_view raw = s.substr(i, len);
    i += len;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\0':
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0x1B:
        out += "\\e";
        continue;
      case 0x85:
        out += "\\N";
        continue;
      case 0x2028:
        out += "\\L";
        continue;
      case 0x2029:
        out += "\\P";
        continue;
      default:
        break;
    }
    if (WritableRaw(c)) {
      out += raw;
    } else if (c < 0x100) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    }
  }
  out += '"';
}

bool ValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    if (base::DecodeRune(s, i, len) < 0) return false;
    i += len;
  }
  return true;
}

// The shortest text that reads back as the same double, and as a float rather than an integer.
std::string FloatText(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

bool IsEmptyCollection(const YamlValue& v) {
  return (v.AsList() != nullptr && v.AsList()->empty()) ||
         (v.AsMap() != nullptr && v.AsMap()->empty());
}

bool IsInline(const YamlValue& v) { return v.is_scalar() || IsEmptyCollection(v); }

class Writer {
 public:
  base::Result<std::string> Run(const YamlValue& value) {
    Node(value, 0);
    return std::move(out_);
  }

 private:
  void Pad(int indent) { out_.append(static_cast<size_t>(indent), ' '); }

  // A scalar or an empty collection, on the current line.
  void Inline(const YamlValue& v) {
    switch (v.kind()) {
      case YamlValue::Kind::kNull:
        out_ += '~';
        return;
      case YamlValue::Kind::kBool:
        out_ += *v.AsBool() ? "true" : "false";
        return;
      case YamlValue::Kind::kInt:
        out_ += std::to_string(*v.AsInt());
        return;
      case YamlValue::Kind::kFloat:
        out_ += FloatText(*v.AsFloat());
        return;
      case YamlValue::Kind::kString: {
        const std::string& s = *v.AsString();
        if (!ValidUtf8(s)) {
          out_ += "!!binary ";
          base::Base64Encode(out_, s);
        } else if (PlainSafe(s)) {
          out_ += s;
        } else {
          AppendDoubleQuoted(out_, s);
        }
        return;
      }
      case YamlValue::Kind::kList:
        out_ += "[]";
        return;
      case YamlValue::Kind::kMap:
        out_ += "{}";
        return;
    }
  }

  // Writes `v` from the current position, which is column `indent` (the first line is already
  // indented); later lines are indented by `indent`. Ends with a line break.
  void Node(const YamlValue& v, int indent) {
    if (IsInline(v)) {
      Inline(v);
      out_ += '\n';
    } else if (const YamlList* list = v.AsList()) {
      bool first = true;
      for (const YamlValue& item : *list) {
        if (!first) Pad(indent);
        first = false;
        out_ += '-';
        AfterIndicator(item, indent + 2);
      }
    } else {
      bool first = true;
      for (const YamlEntry& e : *v.AsMap()) {
        if (!first) Pad(indent);
        first = false;
        Entry(e, indent);
      }
    }
  }

  // Writes `v` after a "-", "?" or ":" indicator just written.
  void AfterIndicator(const YamlValue& v, int indent) {
    if (v.AsList() != nullptr && !v.AsList()->empty()) {
      out_ += '\n';
      Pad(indent);
    } else {
      out_ += ' ';
    }
    Node(v, indent);
  }

  void Entry(const YamlEntry& e, int indent) {
    const size_t start = out_.size();
    if (e.key.is_scalar()) Inline(e.key);
    if (e.key.is_scalar() && out_.size() - start <= kMaxPlainKey) {
      out_ += ':';
      if (IsInline(e.value)) {
        out_ += ' ';
        Inline(e.value);
        out_ += '\n';
      } else {
        out_ += '\n';
        Pad(indent + 2);
        Node(e.value, indent + 2);
      }
      return;
    }
    out_.resize(start);
    out_ += '?';
    AfterIndicator(e.key, indent + 2);
    Pad(indent);
    out_ += ':';
    AfterIndicator(e.value, indent + 2);
  }

  std::string out_;
};

}  // namespace

base::Result<std::string> WriteYaml(const YamlValue& value) { return Writer().Run(value); }

}  // namespace config
