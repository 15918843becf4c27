/*
 * Converts between UTF-8 bytes and code points, and decides which code points count as printable.
 * Decoding is strict, while AppendRune() encodes whatever it is given, surrogates included, so
 * callers must pass valid values.
 */
#include "base/utf8.h"

#include <algorithm>

namespace base {

int32_t DecodeRune(std::string_view s, size_t i, size_t& len) {
  // Plain char may be signed, which would make bytes from 0x80 up negative.
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  len = 1;
  if (c < 0x80) return c;
  size_t n = 0;
  int32_t cp = 0;
  int32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
    // The smallest value that needs this length; anything below is overlong. C0 AF decodes to
    // 0x2F, under 0x80, and is refused.
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return -1;
  }
  // Checked before the loop reads the continuation bytes.
  if (n > s.size() - i) return -1;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return -1;
    // Each continuation byte adds six bits: E2 82 AC builds 0x2, 0x82, then 0x20AC.
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  len = n;
  return cp;
}

void AppendRune(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsPrintableRune(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  // 0x80 to 0x9F are control characters.
  if (c < 0xA0) return false;
  const auto* begin = kPrintableRanges;
  const auto* end = kPrintableRanges + kPrintableRangeCount;
  // The first range whose last code point is not below c.
  const auto* it = std::lower_bound(
      begin, end, c,
      [](const std::pair<char32_t, char32_t>& r, char32_t v) { return r.second < v; });
  return it != end && it->first <= c;
}

}  // namespace base
