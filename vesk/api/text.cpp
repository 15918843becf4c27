#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "vesk/api/detail/text.h"

namespace vesk::api::detail {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

using base::DecodeRune;

void AppendEscape(std::string& out, char kind, uint32_t v, int digits) {
  out += '\\';
  out += kind;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHexDigits[(v >> shift) & 0xF];
}

}  // namespace

void AppendDecimal(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendSigned(std::string& out, int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void AppendHex(std::string& out, uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
  out += "0x";
  out.append(buf, res.ptr);
}

bool IsPrintableRune(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  if (c < 0xA0) return false;
  const auto* begin = kPrintableRanges;
  const auto* end = kPrintableRanges + kPrintableRangeCount;
  // The first range whose last code point is not below c.
  const auto* it = std::lower_bound(
      begin, end, c,
      [](const std::pair<char32_t, char32_t>& r, char32_t v) { return r.second < v; });
  return it != end && it->first <= c;
}

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    const int32_t cp = DecodeRune(s, i, len);
    if (cp < 0) {
      AppendEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (IsPrintableRune(static_cast<char32_t>(cp))) {
          out.append(s.substr(i, len));
        } else if (cp < 0x80) {
          AppendEscape(out, 'x', static_cast<uint32_t>(cp), 2);
        } else if (cp < 0x10000) {
          AppendEscape(out, 'u', static_cast<uint32_t>(cp), 4);
        } else {
          AppendEscape(out, 'U', static_cast<uint32_t>(cp), 8);
        }
    }
    i += len;
  }
  out += '"';
}

void AppendItemShort(std::string& out, const Item& item) {
  out += '[';
  for (size_t i = 0; i < item.data.size(); ++i) {
    if (i != 0) out += ' ';
    AppendDecimal(out, static_cast<unsigned char>(item.data[i]));
  }
  out += ']';
}

void AppendItemLiteral(std::string& out, const Item& item) {
  out += "api.Item{";
  for (size_t i = 0; i < item.data.size(); ++i) {
    if (i != 0) out += ", ";
    AppendHex(out, static_cast<unsigned char>(item.data[i]));
  }
  out += '}';
}

void AppendTimeText(std::string& out, const base::TimePoint& t) { out += t.String(); }

void AppendTimeLiteral(std::string& out, const base::TimePoint& t) {
  out += "base.TimePoint{\"";
  out += t.String();
  out += "\"}";
}

}  // namespace vesk::api::detail
