/*
 * Decides which kind of value a scalar's text becomes. Plain text is tried as null, bool, integer
 * and float, in that order, and is a string if none fits; quoted text is a string at once, and a
 * tag selects one form and makes a mismatch an error. AsInt and AsFloat have three outcomes:
 * nullopt for text of another form, a value, or an error for a number out of range. Errors here
 * carry no position; the tree builder adds it.
 */
#include "config/yaml_scalar.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include <locale.h>
#include <stdlib.h>

#include "base/base64.h"
#include "base/format.h"

namespace config {
namespace {

// Plain ASCII ranges, so the result depends neither on the locale nor on the sign of char.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

template <class Pred>
bool AllOf(std::string_view s, Pred pred) {
  // Empty is no match, which keeps a lone "+" or "-" from passing as an integer.
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool IsNull(std::string_view s) {
  // The empty text counts, so a key written without a value gets null.
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

std::optional<bool> AsBool(std::string_view s) {
  // Only these spellings are bools; words such as yes or on stay strings.
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  return std::nullopt;
}

base::Error OutOfRange(std::string_view text) {
  return base::Error::New(base::Format("YAML number %q is out of range", text));
}

// The integer forms. nullopt when the text is no integer; an error when it is one that does
// not fit.
std::optional<base::Result<YamlValue>> AsInt(std::string_view s) {
  int base = 10;
  bool negative = false;
  std::string_view digits;
  // The prefixes are lower case and take no sign: -0x10 is no integer and ends up as a string. A
  // leading zero alone does not mean octal, so 010 is 10.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x' && AllOf(s.substr(2), IsHex)) {
    base = 16;
    digits = s.substr(2);
  } else if (s.size() > 2 && s[0] == '0' && s[1] == 'o' && AllOf(s.substr(2), IsOctal)) {
    base = 8;
    digits = s.substr(2);
  } else {
    std::string_view rest = s;
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
      negative = rest[0] == '-';
      rest.remove_prefix(1);
    }
    if (!AllOf(rest, IsDigit)) return std::nullopt;
    digits = rest;
  }
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
  // The negative side reaches one further: -9223372036854775808 fits, 9223372036854775808 does
  // not.
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX};
  if (ec != std::errc() || end != digits.data() + digits.size() || magnitude > limit) {
    return base::Result<YamlValue>(OutOfRange(s));
  }
  if (negative) {
    // -(2^63) has no positive counterpart: negate in unsigned arithmetic.
    return base::Result<YamlValue>(YamlValue(static_cast<int64_t>(~magnitude + 1)));
  }
  return base::Result<YamlValue>(YamlValue(static_cast<int64_t>(magnitude)));
}

// The float forms, as for AsInt.
std::optional<base::Result<YamlValue>> AsFloat(std::string_view s) {
  std::string_view rest = s;
  bool negative = false;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  if (rest == ".inf" || rest == ".Inf" || rest == ".INF") {
    double inf = std::numeric_limits<double>::infinity();
    return base::Result<YamlValue>(YamlValue(negative ? -inf : inf));
  }
  // Tests `s`, not `rest`: a signed .nan is not accepted here and, having no digits, ends up as a
  // string.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    return base::Result<YamlValue>(YamlValue(std::numeric_limits<double>::quiet_NaN()));
  }
  // Mantissa: .digits | digits[.digits*]
  size_t i = 0;
  // The form is checked by hand because from_chars alone would also accept words such as inf and
  // stop quietly before trailing text. "1." and ".5" pass; ".", "1e" and "1.2.3" do not.
  size_t int_digits = 0;
  while (i < rest.size() && IsDigit(rest[i])) ++i, ++int_digits;
  size_t frac_digits = 0;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    while (i < rest.size() && IsDigit(rest[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < rest.size() && IsDigit(rest[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != rest.size()) return std::nullopt;

  double value = 0;
  // Parsed without the sign, since from_chars rejects a leading "+". The sign is applied at the
  // end, so -0.0 keeps its negative zero.
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // from_chars reports 1e400 and 1e-400 with the same code and leaves `value` untouched; strtod_l
  // tells them apart by returning infinity for the first.
  if (ec == std::errc::result_out_of_range) {
    // Too small to represent is zero; too large is an error.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    // strtod_l needs a terminated string, which a view does not promise. The C locale fixes "." as
    // the decimal point, whatever the process has set.
    std::string text(rest);
    double approx = strtod_l(text.c_str(), nullptr, c_locale);
    if (std::isinf(approx)) return base::Result<YamlValue>(OutOfRange(s));
    value = 0;
  } else if (ec != std::errc() || end != rest.data() + rest.size()) {
    return std::nullopt;
  }
  return base::Result<YamlValue>(YamlValue(negative ? -value : value));
}

base::Result<YamlValue> ResolvePlain(std::string_view s) {
  if (IsNull(s)) return YamlValue();
  if (auto b = AsBool(s)) return YamlValue(*b);
  // Has to come before AsFloat, which also accepts bare digits and would turn 5 into 5.0. An
  // integer too large for int64 stops here with an error and does not fall back to a float.
  if (auto i = AsInt(s)) return std::move(*i);
  if (auto f = AsFloat(s)) return std::move(*f);
  return YamlValue(s);
}

base::Error NotOfKind(std::string_view text, std::string_view tag) {
  return base::Error::New(base::Format("YAML scalar %q is not a valid %s", text, tag));
}

}  // namespace

base::Result<YamlValue> ResolveYamlScalar(std::string_view text, bool quoted) {
  if (quoted) return YamlValue(text);
  return ResolvePlain(text);
}

base::Result<YamlValue> ResolveYamlScalarTagged(std::string_view text, std::string_view tag) {
  if (tag.empty()) return ResolvePlain(text);
  if (tag == "!") return YamlValue(text);
  if (tag.substr(0, kYamlCoreTagPrefix.size()) == kYamlCoreTagPrefix) {
    std::string_view name = tag.substr(kYamlCoreTagPrefix.size());
    if (name == "str") return YamlValue(text);
    if (name == "binary") {
      std::string bytes;
      // White space is skipped because block and multi-line scalars keep line breaks or spaces
      // within the data.
      if (base::Error err = base::Base64Decode(text, bytes, base::Base64Skip::kWhiteSpace)) {
        return base::Error::New(
            base::Format("%s: %s", NotOfKind(text, "!!binary").Text(), err.Text()));
      }
      return YamlValue(std::move(bytes));
    }
    if (name == "null") {
      if (IsNull(text)) return YamlValue();
      return NotOfKind(text, "!!null");
    }
    if (name == "bool") {
      if (auto b = AsBool(text)) return YamlValue(*b);
      return NotOfKind(text, "!!bool");
    }
    if (name == "int") {
      // An integer out of range passes on its own error; NotOfKind is for text that is no integer
      // at all.
      if (auto i = AsInt(text)) return std::move(*i);
      return NotOfKind(text, "!!int");
    }
    if (name == "float") {
      if (auto f = AsFloat(text)) return std::move(*f);
      // Decimal integers were already taken by AsFloat, so this serves the hexadecimal and octal
      // forms: 0x10 becomes 16.0.
      if (auto i = AsInt(text)) {
        if (!i->ok()) return i->error();
        return YamlValue(static_cast<double>(*i->value().AsInt()));
      }
      return NotOfKind(text, "!!float");
    }
  }
  // Reached by tags outside the core prefix and by core names not handled above, such as
  // timestamp.
  return UnsupportedYamlTag(tag);
}

// Shared with the tree builder, so a refused tag reads the same on scalars, lists and mappings.
base::Error UnsupportedYamlTag(std::string_view tag) {
  return base::Error::New(base::Format("unsupported YAML tag %q", tag));
}

}  // namespace config
