/*
 * Converts 16-byte identifiers to and from text, JSON and raw bytes, compares them and makes
 * random ones. The text writers share WriteText, and the text readers all end in Parse, which
 * stores each byte as soon as it is read. A failed parse can therefore leave the target partly
 * overwritten; UUIDFromString parses into a local value and hands it out only on success.
 */
#include "vesk/api/uuid.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <cstring>

namespace vesk::api {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
// Where the two digits of byte i start in the text form.
constexpr uint8_t kTextPos[16] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};
// Outside the range 0 to 15 of real digit values, so it cannot be mistaken for one.
constexpr uint8_t kNotHex = 255;

// Has an entry for each value of a byte, so a lookup by uint8_t needs no range check.
constexpr std::array<uint8_t, 256> MakeHexTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kNotHex;
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<uint8_t>(c - 'A' + 10);
  return t;
}
constexpr std::array<uint8_t, 256> kHex = MakeHexTable();

// Needs room for 36 characters at out and writes no terminator. Byte 4, for example, goes to
// positions 9 and 10, which leaves 8 free for a dash.
void WriteText(const std::array<uint8_t, 16>& b, char* out) {
  for (int i = 0; i < 16; ++i) {
    out[kTextPos[i]] = kDigits[b[i] >> 4];
    out[kTextPos[i] + 1] = kDigits[b[i] & 0x0F];
  }
  out[8] = out[13] = out[18] = out[23] = '-';
}

base::Error ParseError(UUIDParseError::Kind kind, size_t i, size_t j, size_t n) {
  std::string_view what = kind == UUIDParseError::Kind::kTooFewBytes ? "too few bytes"
                          : kind == UUIDParseError::Kind::kTooManyBytes
                              ? "too many bytes"
                              : "uneven hexadecimal bytes";
  return base::Error::WithDetail(
      base::Format(
          "invalid UUID: %s (scanned characters: %d, written bytes: %d, string length: %d)", what,
          i, j, n),
      std::make_shared<UUIDParseError>(kind, i, j, n));
}

// One pass over the input, writing straight into `out`.
base::Error Parse(const uint8_t* s, size_t n, std::array<uint8_t, 16>& out) {
  size_t i = 0;
  size_t j = 0;
  while (i < n) {
    const uint8_t hi = kHex[s[i]];
    // Characters that are not hexadecimal are skipped between pairs, so dashes or braces may stand
    // there; inside a pair they are an error.
    if (hi == kNotHex) {
      ++i;
      continue;
    }
    // Tested before the second digit is looked at, so a single digit after 16 full bytes counts as
    // too many bytes, not too few.
    if (j == 16) return ParseError(UUIDParseError::Kind::kTooManyBytes, i, j, n);
    // Keeps the read of s[i + 1] below inside the input.
    if (i + 1 == n) return ParseError(UUIDParseError::Kind::kTooFewBytes, i, j, n);
    const uint8_t lo = kHex[s[i + 1]];
    if (lo == kNotHex) return ParseError(UUIDParseError::Kind::kUnevenHexBytes, i, j, n);
    out[j++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  // Empty input also ends here, with all counts zero.
  if (j != 16) return ParseError(UUIDParseError::Kind::kTooFewBytes, i, j, n);
  return {};
}

}  // namespace

std::string UUID::String() const {
  std::string s(36, '\0');
  WriteText(bytes_, s.data());
  return s;
}

std::string UUID::MarshalJSON() const {
  // Filling with quotes puts the first and last character in place; the 36 between them are
  // overwritten.
  std::string s(38, '"');
  WriteText(bytes_, s.data() + 1);
  return s;
}

std::string UUID::LiteralString() const {
  std::string s = "api.UUID{";
  for (size_t i = 0; i < kSize; ++i) {
    if (i > 0) s += ", ";
    s += base::Format("%#x", bytes_[i]);
  }
  s += '}';
  return s;
}

base::Error UUID::SetString(std::string_view text) {
  return Parse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), bytes_);
}

base::Error UUID::ReadBytes(std::span<const uint8_t> text) {
  return Parse(text.data(), text.size(), bytes_);
}

base::Error UUID::UnmarshalJSON(std::string_view raw) {
  // Without this check the length size() - 2 would wrap around. An empty JSON string passes it and
  // then fails in Parse with too few bytes.
  if (raw.size() < 2) {
    return base::Error::New(base::Format("invalid UUID: JSON value %q is too short", raw));
  }
  return SetString(raw.substr(1, raw.size() - 2));
}

base::Result<size_t> UUID::MarshalTo(std::span<uint8_t> buf) const {
  if (buf.size() < kSize) {
    return base::Error::New(
        base::Format("UUID.MarshalTo: buffer of %d bytes is shorter than 16", buf.size()));
  }
  std::memcpy(buf.data(), bytes_.data(), kSize);
  return kSize;
}

const base::Error& ErrInvalidUUID() {
  static const base::Error e = base::Error::New("Invalid UUID");
  return e;
}

base::Error UUID::Unmarshal(std::span<const uint8_t> data) {
  // Empty input is no error and leaves the present value as it is, so a reused object keeps its
  // old bytes.
  if (data.empty()) return {};
  if (data.size() != kSize) return ErrInvalidUUID();
  std::memcpy(bytes_.data(), data.data(), kSize);
  return {};
}

bool UUID::IsZero() const {
  for (uint8_t b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

int UUID::Compare(const UUID& other) const {
  // Only the sign of memcmp's result has a meaning, so it is reduced to -1, 0 or 1.
  const int c = std::memcmp(bytes_.data(), other.bytes_.data(), kSize);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

base::Result<UUID> UUIDFromString(std::string_view text) {
  UUID u;
  if (base::Error err = u.SetString(text)) return err;
  return u;
}

UUID MustUUIDFromString(std::string_view text) {
  auto r = UUIDFromString(text);
  if (!r.ok()) throw base::ErrorException(r.error());
  return *r;
}

base::Result<UUID> UUIDV4() {
  UUID u;
  auto& b = u.bytes();
  size_t got = 0;
  // getrandom may return fewer bytes than asked for or be interrupted by a signal, so the loop
  // goes on from what it already has.
  while (got < b.size()) {
    const ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Error::WithCode(base::Format("getrandom: %s", strerror(errno)), errno);
    }
    got += static_cast<size_t>(n);
  }
  // Sets the version (4) and variant bits and keeps the other bits random: 0xff becomes 0x4f here
  // and 0xbf in byte 8.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  return u;
}

}  // namespace vesk::api
