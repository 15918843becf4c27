/*
 * Turns a printf-style format string with Go's verbs, plus a list of arguments, into text.
 * VFormatTo scans the string, collects the flags, width and precision of each directive in a
 * FormatSpec, and passes the next argument a FormatState bound to the output. The Formatter for
 * the argument's type then picks a FormatState writer by verb, and that writer pads and appends.
 * Mistakes such as a missing argument or an unsuitable verb become "%!" text inside the result, so
 * callers get no error value to check.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/utf8.h"

namespace base {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// Number of UTF-8 code points (continuation bytes are not counted).
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx; the comparison adds 1 for every other byte.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `runes` code points of s.
std::string_view TruncateRunes(std::string_view s, size_t runes) {
  size_t i = 0, seen = 0;
  for (; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the lead byte after the last wanted code point, so the continuation bytes of that
      // last one are kept. With 2 code points of "né!" the loop ends at "!" and returns three
      // bytes.
      if (seen == runes) break;
      ++seen;
    }
  }
  return s.substr(0, i);
}

// Appends one code point as it appears inside a literal delimited by `quote`. The named escapes
// come first, then the delimiter, then printable characters as they are, and the rest as hex of 2,
// 4 or 8 digits. Only the delimiter in use is escaped: "'" stays bare inside double quotes.
void AppendQuotedRune(std::string& out, int32_t cp, char quote) {
  switch (cp) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    case '\\':
      out += "\\\\";
      return;
    default:
      break;
  }
  if (cp == quote) {
    out.push_back('\\');
    out.push_back(quote);
    return;
  }
  if (IsPrintableRune(static_cast<char32_t>(cp))) {
    AppendRune(out, static_cast<uint32_t>(cp));
    return;
  }
  char buf[16];
  if (cp < 0x80) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
  } else if (cp < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
  }
  out += buf;
}

// Whether `s` can stand between backquotes, where no escape exists: it must decode fully and hold
// no backquote, no U+FEFF and no control character other than tab.
bool CanBackquote(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int32_t cp = DecodeRune(s, i, len);
    if (cp < 0) return false;
    if (cp == '`' || cp == 0xFEFF) return false;
    if (cp < 0x20 && cp != '\t') return false;
    if (cp == 0x7F) return false;
    i += len;
  }
  return true;
}

// Digits are produced from the lowest up, so the buffer is filled from its end. The longest
// result, 64 digits in base 2, fits in 72 bytes. Zero needs its own return because the loop would
// give an empty string.
std::string UintDigits(uint64_t v, int base, bool upper) {
  if (v == 0) return "0";
  const char* digits = upper ? kUpperHex : kLowerHex;
  char buf[72];
  int i = sizeof buf;
  while (v != 0) {
    buf[--i] = digits[v % static_cast<uint64_t>(base)];
    v /= static_cast<uint64_t>(base);
  }
  return std::string(buf + i, sizeof buf - i);
}

// Shortest round-trip digits of |v| and its decimal exponent, as in Go's 'g' with precision -1.
// Returns digits d1d2... and exp such that v = 0.d1d2... * 10^dp (dp = exp + 1).
void ShortestDigits(double v, std::string* digits, int* exp10) {
  // For 1500 to_chars writes "1.5e+03", which becomes the digits "15" and the exponent 3. The
  // exponent belongs to a point after the first digit.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  size_t e = s.find('e');
  std::string mant(s.substr(0, e));
  int ex = 0;
  // from_chars accepts a leading "-" but not a "+", so the plus sign is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+' ? 1 : 0), s.data() + s.size(), ex);
  std::string d;
  for (char c : mant)
    if (c != '.') d.push_back(c);
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  *digits = d;
  *exp10 = ex;
}

// Go's %v / %g with shortest precision.
std::string FormatShortestG(double v, bool upper) {
  // Zero has no leading digit to scale by. signbit is used because -0.0 < 0 is false.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  std::string digits;
  int exp;
  ShortestDigits(v, &digits, &exp);
  std::string out;
  if (std::signbit(v)) out.push_back('-');
  // Very small and large values take the exponent form: 1000000 has exponent 6 and gives "1e+06",
  // while 123456 has exponent 5 and is written out. The exponent gets at least two digits.
  if (exp < -4 || exp >= 6) {  // Go: precision 6 decides for the shortest form
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1, std::string::npos);
    }
    out.push_back(upper ? 'E' : 'e');
    out.push_back(exp < 0 ? '-' : '+');
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out.push_back('0');
    out += std::to_string(a);
    return out;
  }
  // Three layouts without an exponent: 0.00012 (digits "12", exponent -4) gets three zeros after
  // "0."; 1500 (digits "15", exponent 3) gets two zeros at the end; 12.5 (digits "125", exponent
  // 1) gets its point after two digits.
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (static_cast<size_t>(exp) + 1 >= digits.size()) {
    out += digits;
    out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(exp) + 1);
    out.push_back('.');
    out.append(digits, static_cast<size_t>(exp) + 1, std::string::npos);
  }
  return out;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int32_t cp = DecodeRune(s, i, len);
    // Bytes that do not decode are written as hex escapes, so the result shows them and does not
    // depend on the input being valid UTF-8.
    if (cp < 0) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
    } else {
      AppendQuotedRune(out, cp, '"');
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

// Doubles each "%" so that the text survives use as a format: "100%" becomes "100%%", which
// VFormatTo turns back into "100%".
std::string EscapeFormat(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '%') out.push_back('%');
  }
  return out;
}

// Width counts code points and not bytes, so "é" with width 3 gets two pad characters. Text that
// is already wide enough is never cut; cutting is the job of precision in WriteString.
void FormatState::WritePadded(std::string_view text) {
  size_t runes = RuneCount(text);
  size_t width = spec_.width > 0 ? static_cast<size_t>(spec_.width) : 0;
  if (runes >= width) {
    out_.append(text);
    return;
  }
  size_t pad = width - runes;
  if (spec_.minus) {
    out_.append(text);
    out_.append(pad, ' ');
  } else {
    out_.append(pad, spec_.zero ? '0' : ' ');
    out_.append(text);
  }
}

// Here `sign` also carries a base prefix such as "0x". Zeros go between it and the digits: -42
// with "%06d" gives "-00042", and 255 with "%#08x" gives "0x0000ff". An explicit precision turns
// zero padding off, so "%06.3d" of -42 gives two spaces and "-042".
void FormatState::PadNumber(std::string_view sign, std::string_view digits) {
  size_t width = spec_.width > 0 ? static_cast<size_t>(spec_.width) : 0;
  size_t len = sign.size() + digits.size();
  if (len >= width) {
    out_.append(sign);
    out_.append(digits);
  } else if (spec_.minus) {
    out_.append(sign);
    out_.append(digits);
    out_.append(width - len, ' ');
  } else if (spec_.zero && spec_.precision < 0) {
    out_.append(sign);
    out_.append(width - len, '0');
    out_.append(digits);
  } else {
    out_.append(width - len, ' ');
    out_.append(sign);
    out_.append(digits);
  }
}

// For 's', 'q' and plain 'v', precision cuts the string by code points before any quoting or
// padding, so the quotes themselves are not counted. The hex verbs pass the string on uncut, since
// WriteBytes applies precision to bytes.
void FormatState::WriteString(std::string_view s) {
  switch (spec_.verb) {
    case 'v':
      if (spec_.sharp) {
        WritePadded(Quote(s));
        return;
      }
      [[fallthrough]];
    case 's':
      WritePadded(spec_.precision >= 0 ? TruncateRunes(s, static_cast<size_t>(spec_.precision))
                                       : s);
      return;
    case 'q': {
      if (spec_.precision >= 0) s = TruncateRunes(s, static_cast<size_t>(spec_.precision));
      if (spec_.sharp && CanBackquote(s)) {
        std::string q = "`";
        q.append(s);
        q.push_back('`');
        WritePadded(q);
      } else {
        WritePadded(Quote(s));
      }
      return;
    }
    case 'x':
    case 'X':
      detail::WriteBytes(*this, s);
      return;
    default:
      WriteBadVerb("string", s);
  }
}

void FormatState::WriteInt(int64_t v) {
  // Negation is done on the unsigned value because -INT64_MIN does not fit in int64_t; this way
  // its magnitude comes out as 2^63.
  uint64_t mag = v < 0 ? (~static_cast<uint64_t>(v) + 1) : static_cast<uint64_t>(v);
  switch (spec_.verb) {
    case 'v':
    case 'd':
    case 'x':
    case 'X':
    case 'o':
    case 'O':
    case 'b': {
      int base = 10;
      std::string prefix;
      if (spec_.verb == 'x' || spec_.verb == 'X') {
        base = 16;
        if (spec_.sharp) prefix = spec_.verb == 'x' ? "0x" : "0X";
      } else if (spec_.verb == 'o') {
        base = 8;
        if (spec_.sharp) prefix = "0";
      } else if (spec_.verb == 'O') {
        base = 8;
        prefix = "0o";
      } else if (spec_.verb == 'b') {
        base = 2;
      }
      std::string digits = UintDigits(mag, base, spec_.verb == 'X');
      // For integers, precision is a minimum number of digits: "%.5d" of 42 gives "00042". Zero
      // with precision 0 has no digits at all.
      if (spec_.precision >= 0) {
        if (spec_.precision == 0 && mag == 0) digits.clear();
        if (digits.size() < static_cast<size_t>(spec_.precision))
          digits.insert(0, static_cast<size_t>(spec_.precision) - digits.size(), '0');
      }
      // The octal prefix is dropped when the digits already start with "0", so "%#o" of 0 gives
      // "0" and not "00".
      if (prefix == "0" && !digits.empty() && digits[0] == '0') prefix.clear();
      std::string sign = v < 0 ? "-" : spec_.plus ? "+" : spec_.space ? " " : "";
      sign += prefix;
      PadNumber(sign, digits);
      return;
    }
    case 'c': {
      std::string s;
      // Values that cannot be a code point are replaced with U+FFFD before the cast would cut them
      // to 32 bits.
      AppendRune(s, (v < 0 || v > 0x10FFFF) ? 0xFFFD : static_cast<uint32_t>(v));
      WritePadded(s);
      return;
    }
    case 'q': {
      std::string s = "'";
      AppendQuotedRune(s, (v < 0 || v > 0x10FFFF) ? 0xFFFD : static_cast<int32_t>(v), '\'');
      s.push_back('\'');
      WritePadded(s);
      return;
    }
    case 'U': {
      std::string d = UintDigits(mag, 16, true);
      // At least four hex digits: 10 gives "U+000A".
      if (d.size() < 4) d.insert(0, 4 - d.size(), '0');
      WritePadded("U+" + d);
      return;
    }
    default: {
      WriteBadVerb("int", std::to_string(v));
    }
  }
}

void FormatState::WriteUint(uint64_t v) {
  // Values that fit in int64_t share WriteInt, with its full set of verbs; the switch below sees
  // only those above INT64_MAX.
  if (v <= static_cast<uint64_t>(INT64_MAX)) {
    WriteInt(static_cast<int64_t>(v));
    return;
  }
  // Values beyond int64: only the digit verbs need them.
  switch (spec_.verb) {
    case 'v':
    case 'd':
      PadNumber(spec_.plus ? "+" : "", UintDigits(v, 10, false));
      return;
    case 'x':
    case 'X':
      PadNumber(spec_.sharp ? (spec_.verb == 'x' ? "0x" : "0X") : "",
                UintDigits(v, 16, spec_.verb == 'X'));
      return;
    case 'o':
      PadNumber(spec_.sharp ? "0" : "", UintDigits(v, 8, false));
      return;
    case 'b':
      PadNumber("", UintDigits(v, 2, false));
      return;
    default:
      WriteBadVerb("uint64", UintDigits(v, 10, false));
  }
}

// Writes `v` in shortest form when no precision is given for 'v', 'g' or 'G', and through snprintf
// otherwise. `bits` tells whether the value began as a float32, which changes the shortest digits
// and the type name shown for a bad verb.
void FormatState::WriteFloat(double v, int bits) {
  char verb = spec_.verb;
  if (verb != 'v' && verb != 'f' && verb != 'F' && verb != 'e' && verb != 'E' && verb != 'g' &&
      verb != 'G') {
    std::string text = FormatShortestG(v, false);
    WriteBadVerb(bits == 32 ? "float32" : "float64", text);
    return;
  }
  if (std::isnan(v)) {
    PadNumber(spec_.plus ? "+" : spec_.space ? " " : "", "NaN");
    return;
  }
  if (std::isinf(v)) {
    // Infinity carries a sign even when it is positive and no "+" flag was given.
    PadNumber(v < 0 ? "-" : "+", "Inf");
    return;
  }
  std::string text;
  if ((verb == 'v' || verb == 'g' || verb == 'G') && spec_.precision < 0) {
    double shown = bits == 32 ? static_cast<double>(static_cast<float>(v)) : v;
    if (bits == 32) {
      // Shortest digits of the float32 value.
      char buf[64];
      // A float widened to double would show digits it never had: 0.1f would print as
      // 0.10000000149011612. Its shortest float text, "0.1", is parsed back as a double, whose own
      // shortest form is "0.1" again.
      auto res = std::to_chars(buf, buf + sizeof buf, static_cast<float>(v));
      std::string_view s(buf, res.ptr - buf);
      double back = 0;
      std::from_chars(s.data(), s.data() + s.size(), back);
      shown = back;
    }
    text = FormatShortestG(shown, verb == 'G');
  } else {
    char conv = verb == 'v' ? 'g' : verb == 'F' ? 'f' : verb;
    int prec = spec_.precision >= 0 ? spec_.precision : 6;
    char fmtbuf[16];
    // Only "#" and the precision are passed to snprintf; sign and width are dealt with below. Even
    // a ten-digit precision fits in the 16 bytes.
    std::snprintf(fmtbuf, sizeof fmtbuf, "%%%s.%d%c", spec_.sharp ? "#" : "", prec, conv);
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, fmtbuf, v);
    if (n < 0) n = 0;
    // snprintf returns the length it needed, so a long result such as 1e308 with 300 decimals is
    // printed again into a string of that size. The extra byte takes the terminating NUL and is
    // then removed.
    if (n >= static_cast<int>(sizeof buf)) {
      std::string big(static_cast<size_t>(n) + 1, '\0');
      std::snprintf(big.data(), big.size(), fmtbuf, v);
      big.resize(static_cast<size_t>(n));
      text = big;
    } else {
      text.assign(buf, static_cast<size_t>(n));
    }
  }
  std::string_view digits = text;
  std::string sign;
  // The sign is split off so that zeros can go after it: -3.5 with "%07.2f" gives "-003.50".
  // PadNumber would not do here, because it stops zero padding once a precision is set.
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.remove_prefix(1);
  } else if (spec_.plus) {
    sign = "+";
  } else if (spec_.space) {
    sign = " ";
  }
  size_t width = spec_.width > 0 ? static_cast<size_t>(spec_.width) : 0;
  size_t len = sign.size() + digits.size();
  if (len >= width) {
    out_ += sign;
    out_.append(digits);
  } else if (spec_.minus) {
    out_ += sign;
    out_.append(digits);
    out_.append(width - len, ' ');
  } else if (spec_.zero) {
    out_ += sign;
    out_.append(width - len, '0');
    out_.append(digits);
  } else {
    out_.append(width - len, ' ');
    out_ += sign;
    out_.append(digits);
  }
}

// Produces for example "%!d(string=hi)". Width and flags are ignored, and the caller supplies the
// value already rendered.
void FormatState::WriteBadVerb(std::string_view type_name, std::string_view value_text) {
  out_ += "%!";
  out_.push_back(spec_.verb);
  out_.push_back('(');
  out_.append(type_name);
  out_.push_back('=');
  out_.append(value_text);
  out_.push_back(')');
}

// 'v', 's' and 'c' write the byte itself; other verbs, and "%#v", treat it as a number. The cast
// to unsigned char keeps bytes from 0x80 up in 128 to 255 where char is signed.
void Formatter<char>::Format(FormatState& st, const char& c) {
  switch (st.verb()) {
    case 'v':
    case 's':
    case 'c':
      if (st.spec().sharp && st.verb() == 'v') {
        st.WriteInt(static_cast<unsigned char>(c));
      } else {
        st.WritePadded(std::string_view(&c, 1));
      }
      return;
    default:
      st.WriteInt(static_cast<unsigned char>(c));
  }
}

void Formatter<bool>::Format(FormatState& st, const bool& b) {
  if (st.verb() == 'v' || st.verb() == 't') {
    st.WritePadded(b ? "true" : "false");
  } else {
    st.WriteBadVerb("bool", b ? "true" : "false");
  }
}

void Formatter<const char*>::Format(FormatState& st, const char* const& v) {
  // Must come before WriteString, since building a string_view from a null pointer is undefined.
  // Every verb gives "<nil>" here.
  if (v == nullptr) {
    st.WritePadded("<nil>");
  } else {
    st.WriteString(v);
  }
}

void Formatter<std::nullptr_t>::Format(FormatState& st, const std::nullptr_t&) {
  if (st.verb() == 'v') {
    st.WritePadded("<nil>");
  } else {
    // Written by hand because there is no type name to show, unlike in WriteBadVerb: the result is
    // "%!d(<nil>)".
    st.WriteRaw("%!");
    st.out().push_back(st.verb());
    st.WriteRaw("(<nil>)");
  }
}

void Formatter<const void*>::Format(FormatState& st, const void* const& p) {
  // Null is "<nil>" only for 'v'; 'p' shows it as "0x0".
  if (p == nullptr && st.verb() == 'v') {
    st.WritePadded("<nil>");
    return;
  }
  if (st.verb() == 'v' || st.verb() == 'p') {
    st.WritePadded("0x" + UintDigits(reinterpret_cast<uintptr_t>(p), 16, false));
  } else {
    st.WriteBadVerb("unsafe.Pointer", "0x" + UintDigits(reinterpret_cast<uintptr_t>(p), 16, false));
  }
}

void Formatter<Error>::Format(FormatState& st, const Error& e) {
  // An Error that holds no error is handled like nullptr; otherwise its text is formatted as a
  // string, so width, precision and quoting work on it.
  if (!e) {
    if (st.verb() == 'v') {
      st.WritePadded("<nil>");
    } else {
      st.WriteRaw("%!");
      st.out().push_back(st.verb());
      st.WriteRaw("(<nil>)");
    }
    return;
  }
  switch (st.verb()) {
    case 'v':
    case 's':
    case 'q':
    case 'x':
    case 'X':
      st.WriteString(e.Text());
      return;
    default:
      st.WriteBadVerb("error", e.Text());
  }
}

// The string verbs see the bytes as one string, while the others go through WriteList number by
// number: the bytes 1 and 2 give "[1 2]" with "%v" and "[]uint8{1, 2}" with "%#v".
void Formatter<std::vector<uint8_t>>::Format(FormatState& st, const std::vector<uint8_t>& v) {
  std::string_view bytes(reinterpret_cast<const char*>(v.data()), v.size());
  switch (st.verb()) {
    case 's':
    case 'q':
    case 'x':
    case 'X':
      st.WriteString(bytes);
      return;
    default:
      detail::WriteList(
          st, "uint8", v.size(),
          [](FormatState& s, const void* list, size_t i) {
            s.WriteUint((*static_cast<const std::vector<uint8_t>*>(list))[i]);
          },
          &v);
  }
}

namespace detail {

void WriteList(FormatState& st, std::string_view elem_type, size_t n,
               void (*each)(FormatState&, const void*, size_t), const void* list) {
  // Elements are formatted with the directive's verb and flags but without its width.
  FormatSpec elem = st.spec();
  // Width belongs to the whole list: "%6v" of 1 and 2 gives one space and then "[1 2]". If it
  // stayed in the element spec, each element would be padded as well.
  elem.width = -1;
  std::string body;
  // The inner state appends to `body`, the same string that receives brackets and separators, so
  // the order of the calls is the order of the text.
  FormatState inner(body, elem);
  const bool literal = st.verb() == 'v' && st.spec().sharp;
  if (literal) {
    body += "[]";
    body.append(elem_type);
    body.push_back('{');
  } else {
    body.push_back('[');
  }
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) body += literal ? ", " : " ";
    each(inner, list, i);
  }
  body.push_back(literal ? '}' : ']');
  st.WritePadded(body);
}

void WriteBytes(FormatState& st, std::string_view bytes) {
  const char* digits = st.verb() == 'X' ? kUpperHex : kLowerHex;
  std::string out;
  size_t n = bytes.size();
  // Precision limits the number of input bytes, not of hex digits.
  if (st.spec().precision >= 0 && static_cast<size_t>(st.spec().precision) < n)
    n = static_cast<size_t>(st.spec().precision);
  for (size_t i = 0; i < n; ++i) {
    if (st.spec().space && i > 0) out.push_back(' ');
    // With the space flag each byte gets its own prefix, without it only the first does: "ab"
    // gives "0x61 0x62" with "%# x" and "0x6162" with "%#x".
    if (st.spec().sharp && (i == 0 || st.spec().space)) out += st.verb() == 'X' ? "0X" : "0x";
    auto c = static_cast<unsigned char>(bytes[i]);
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  st.WritePadded(out);
}

}  // namespace detail

// Appends to `out` and leaves its earlier content alone. `argi` moves forward only, so each
// argument is used at most once, whether as a value or for a "*".
void VFormatTo(std::string& out, std::string_view format, FormatArgs args) {
  size_t argi = 0;
  size_t i = 0;
  const size_t end = format.size();
  while (i < end) {
    size_t pct = format.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(format.substr(i));
      break;
    }
    out.append(format.substr(i, pct - i));
    i = pct + 1;
    // A new spec for each directive, so flags and sizes do not carry over to the next one.
    FormatSpec spec;
    // Flags.
    for (; i < end; ++i) {
      // A "0" is read as a flag here and never starts the width: "%05d" is the zero flag and width
      // 5. "-" wins over "0" in either order, so "%-05d" and "%0-5d" both pad with spaces on the
      // right.
      char c = format[i];
      if (c == '-') {
        spec.minus = true;
        spec.zero = false;
      } else if (c == '+')
        spec.plus = true;
      else if (c == '#')
        spec.sharp = true;
      else if (c == ' ')
        spec.space = true;
      else if (c == '0')
        spec.zero = !spec.minus;
      else
        break;
    }
    // Width.
    auto read_number = [&](int* value) {
      if (i < end && format[i] == '*') {
        ++i;
        if (argi < args.size()) {
          // The argument is rendered to text and must parse completely as an int. It is used up
          // even when it does not, so the verb takes the one after it.
          std::string s = args[argi++].ToString();
          int v = 0;
          auto r = std::from_chars(s.data(), s.data() + s.size(), v);
          if (r.ec == std::errc() && r.ptr == s.data() + s.size()) {
            *value = v;
            // A negative width from "*" means left-justified in its absolute value, as if "-" had
            // been written.
            if (v < 0 && value == &spec.width) {
              spec.minus = true;
              spec.zero = false;
              *value = -v;
            }
          } else {
            out += "%!(BADWIDTH)";
          }
        } else {
          out += "%!(BADWIDTH)";
        }
        return;
      }
      int v = -1;
      while (i < end && format[i] >= '0' && format[i] <= '9') {
        v = (v < 0 ? 0 : v);
        // Further digits are read but no longer added once the value reaches 1000000, which keeps
        // it below 10000000 and the int from overflowing.
        if (v < 1000000) v = v * 10 + (format[i] - '0');
        ++i;
      }
      if (v >= 0) *value = v;
    };
    read_number(&spec.width);
    if (i < end && format[i] == '.') {
      ++i;
      // Set before reading, because read_number leaves the value alone when there are no digits:
      // "%.f" means precision 0.
      spec.precision = 0;
      read_number(&spec.precision);
      if (spec.precision < 0) spec.precision = 0;
    }
    if (i >= end) {
      // The format ended inside a directive, as in "abc%5". The loop is left by break, so unused
      // arguments are still reported below.
      out += "%!(NOVERB)";
      break;
    }
    // The verb is one UTF-8 code point; ours are ASCII.
    char verb = format[i++];
    // "%%" stands for itself and takes no argument.
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    spec.verb = verb;
    // The scan goes on after a missing argument, so later text is still written and each further
    // directive gets its own mark.
    if (argi >= args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[argi++];
    // Answered here for every type, since the type name comes from the argument and not from its
    // Formatter.
    if (verb == 'T') {
      FormatState st(out, spec);
      st.WritePadded(arg.type_name());
      continue;
    }
    FormatState st(out, spec);
    arg.Format(st);
  }
  // Arguments that no directive used are listed as type=value, separated by commas, at the very
  // end of the output.
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      out.append(args[k].type_name());
      out.push_back('=');
      out += args[k].ToString();
    }
    out.push_back(')');
  }
}

std::string VFormat(std::string_view format, FormatArgs args) {
  std::string out;
  // A guess of 16 bytes per argument that saves reallocations; longer results still grow the
  // string.
  out.reserve(format.size() + 16 * args.size());
  VFormatTo(out, format, args);
  return out;
}

}  // namespace base
