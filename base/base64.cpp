/*
 * Converts bytes to Base64 text and back. The encoder indexes the alphabet directly, while the
 * decoder looks bytes up in one of two tables built from it at compile time, one for each
 * Base64Skip value. Decoding takes groups of four alphabet characters in a fast loop; the first
 * group that holds anything else, and all that follows, goes through a slower loop that deals with
 * skipped characters, padding and errors.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

#include "base/format.h"

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both markers have their top two bits set, which no value from 0 to 63 has, so the decoder can
// test four values at once with the mask 0xC0.
constexpr uint8_t kNotBase64 = 0xFF;
constexpr uint8_t kSkip = 0xFE;

// The value of each byte: 0-63, kSkip for what is passed over, kNotBase64 for the rest ('='
// included, which the decoder looks at by itself).
constexpr std::array<uint8_t, 256> MakeTable(Base64Skip skip) {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kNotBase64;
  for (int i = 0; i < 64; ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
  t['\r'] = t['\n'] = kSkip;
  if (skip == Base64Skip::kWhiteSpace) t[' '] = t['\t'] = kSkip;
  return t;
}
constexpr std::array<uint8_t, 256> kLineBreakTable = MakeTable(Base64Skip::kLineBreaks);
constexpr std::array<uint8_t, 256> kWhiteSpaceTable = MakeTable(Base64Skip::kWhiteSpace);

}  // namespace

void Base64Encode(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  const size_t start = out.size();
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters. The input must not view this
  // string, since resizing may move the buffer that p points into.
  out.resize(start + (n + 2) / 3 * 4);
  char* o = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = uint32_t{p[i]} << 16 | uint32_t{p[i + 1]} << 8 | p[i + 2];
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 0x3F];
    *o++ = kAlphabet[(v >> 6) & 0x3F];
    *o++ = kAlphabet[v & 0x3F];
  }
  if (i < n) {
    // One or two bytes are left, and missing ones count as zero bits. For "f" (0x66) v is
    // 0x660000, which gives the indices 25 and 32, "Zg", and then "==".
    const uint32_t v = uint32_t{p[i]} << 16 | (i + 1 < n ? uint32_t{p[i + 1]} << 8 : 0);
    *o++ = kAlphabet[v >> 18];
    *o++ = kAlphabet[(v >> 12) & 0x3F];
    *o++ = i + 1 < n ? kAlphabet[(v >> 6) & 0x3F] : '=';
    *o++ = '=';
  }
}

Error Base64Decode(std::string_view text, std::string& out, Base64Skip skip) {
  const std::array<uint8_t, 256>& value =
      skip == Base64Skip::kWhiteSpace ? kWhiteSpaceTable : kLineBreakTable;
  out.clear();
  // Four characters yield at most three bytes, so the appends below never outgrow this.
  out.reserve(text.size() / 4 * 3);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  auto bad = [&](size_t at) {
    return Error::New(Format("invalid Base64 data at input byte %d", at));
  };
  size_t i = 0;
  // Fast path: whole quanta without padding or skipped characters.
  while (i + 4 <= n) {
    const uint8_t a = value[p[i]];
    const uint8_t b = value[p[i + 1]];
    const uint8_t c = value[p[i + 2]];
    const uint8_t d = value[p[i + 3]];
    // Nothing of this group is consumed yet, so the loop below reads it again from its first
    // character and can name the exact byte at fault.
    if ((a | b | c | d) & 0xC0) break;
    const uint32_t v = uint32_t{a} << 18 | uint32_t{b} << 12 | uint32_t{c} << 6 | d;
    const char chunk[3] = {static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(chunk, 3);
    i += 4;
  }
  // The rest, one character at a time: skipped characters passed over, padding only at the very
  // end.
  uint8_t quantum[4];
  // Characters waiting in the quantum: 0 to 3 at the top of each round.
  size_t have = 0;
  size_t pad_at = 0;
  while (i < n) {
    const uint8_t v = value[p[i]];
    if (v == kSkip) {
      ++i;
      continue;
    }
    if (p[i] == '=') {
      // Padding: one or two '=' complete a quantum of two or three characters.
      if (have < 2) return bad(i);
      pad_at = i;
      ++i;
      while (i < n && value[p[i]] == kSkip) ++i;
      if (have == 2) {
        // When the text ends after one '=', the error names that '=': "Zg=" gives byte 2.
        // Otherwise it names the character found in place of the second: "Zg=x" gives byte 3.
        if (i >= n || p[i] != '=') return bad(i >= n ? pad_at : i);
        ++i;
        while (i < n && value[p[i]] == kSkip) ++i;
      }
      // Padding ends the data, so "Zg==Zg==" fails at byte 4.
      if (i < n) return bad(i);
      if (have == 2) {
        out += static_cast<char>(quantum[0] << 2 | quantum[1] >> 4);
      } else {
        out += static_cast<char>(quantum[0] << 2 | quantum[1] >> 4);
        out += static_cast<char>(quantum[1] << 4 | quantum[2] >> 2);
      }
      return {};
    }
    if (v == kNotBase64) return bad(i);
    quantum[have++] = v;
    ++i;
    if (have == 4) {
      out += static_cast<char>(quantum[0] << 2 | quantum[1] >> 4);
      // The cast keeps the low 8 bits, dropping the bits of quantum[1] that went into the byte
      // before.
      out += static_cast<char>(quantum[1] << 4 | quantum[2] >> 2);
      out += static_cast<char>(quantum[2] << 6 | quantum[3]);
      have = 0;
    }
  }
  // The text ended inside a quantum, so the offset is its length: 5 for "Zm9vY".
  if (have != 0) return bad(n);
  return {};
}

}  // namespace base
