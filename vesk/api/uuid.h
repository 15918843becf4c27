// UUID: the 16-byte identifier of every bus entity (accounts, actors, envelopes, events,
// processes, pipelines).
//
// Text form: 36 lower-case characters, 8-4-4-4-12 hexadecimal digits joined by hyphens. The
// parser is lenient: every byte that is not a hexadecimal digit is skipped, wherever it stands,
// but the two digits of one byte must stand side by side. A failed parse reports one of three
// kinds with three counts (UUIDParseError) and leaves the bytes written so far in the target.
//
// Binary form: the 16 bytes, nothing else. The all-zero value is the empty identifier.
// A UUID is a plain value; all operations are thread-safe (UUIDV4 reads getrandom(2)).

#ifndef VESK_API_UUID_H_
#define VESK_API_UUID_H_

#include <array>
#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace vesk::api {

class UUID {
 public:
  static constexpr size_t kSize = 16;

  constexpr UUID() = default;
  constexpr explicit UUID(const std::array<uint8_t, kSize>& bytes) : bytes_(bytes) {}

  const std::array<uint8_t, kSize>& bytes() const { return bytes_; }
  std::array<uint8_t, kSize>& bytes() { return bytes_; }
  uint8_t operator[](size_t i) const { return bytes_[i]; }
  uint8_t& operator[](size_t i) { return bytes_[i]; }

  // ---- text ----
  // The 36-character text form.
  std::string String() const;
  // The same 36 characters (the text hook of text formats); never fails.
  std::string MarshalText() const { return String(); }
  // The 38-byte JSON form: the text form between double quotes.
  std::string MarshalJSON() const;
  // The literal form "api.UUID{0x0, 0x2a, ...}".
  std::string LiteralString() const;

  // Lenient parse into this identifier; on failure the bytes written so far stay.
  base::Error SetString(std::string_view text);
  base::Error ReadBytes(std::span<const uint8_t> text);
  base::Error UnmarshalText(std::string_view text) { return SetString(text); }
  // The raw JSON value without its first and last byte, parsed leniently. A value shorter
  // than two bytes is refused and leaves the identifier unchanged.
  base::Error UnmarshalJSON(std::string_view raw);

  // ---- binary ----
  // The 16 bytes.
  std::array<uint8_t, kSize> Marshal() const { return bytes_; }
  // Copies the 16 bytes to the front of `buf` and returns 16. A buffer shorter than 16 bytes
  // is refused with an error and left untouched.
  base::Result<size_t> MarshalTo(std::span<uint8_t> buf) const;
  // Empty input: unchanged, success. 16 bytes: copied in. Any other length: "Invalid UUID",
  // unchanged.
  base::Error Unmarshal(std::span<const uint8_t> data);
  // 16 for a present identifier; 0 through a null pointer.
  static constexpr size_t Size() { return kSize; }
  static constexpr size_t Size(const UUID* u) { return u == nullptr ? 0 : kSize; }

  // ---- value ----
  bool IsZero() const;
  void SetZero() { bytes_.fill(0); }
  bool Equal(const UUID& other) const { return *this == other; }
  // -1, 0 or 1 by unsigned lexicographic order, this value first.
  int Compare(const UUID& other) const;

  friend bool operator==(const UUID&, const UUID&) = default;
  friend auto operator<=>(const UUID&, const UUID&) = default;

  static constexpr std::string_view kTypeName = "api.UUID";

 private:
  std::array<uint8_t, kSize> bytes_{};
};

// The parse failure of the text form, carried as the Error's detail.
struct UUIDParseError : base::ErrorDetail {
  enum class Kind { kTooFewBytes, kTooManyBytes, kUnevenHexBytes };
  Kind kind;
  size_t scanned;  // the input position at which parsing stopped
  size_t written;  // identifier bytes produced
  size_t length;   // the input length in bytes
  UUIDParseError(Kind k, size_t s, size_t w, size_t l)
      : kind(k), scanned(s), written(w), length(l) {}
};

// "Invalid UUID": the binary form had a length other than 0 or 16.
const base::Error& ErrInvalidUUID();

// Parses a new identifier. Unlike the lenient SetString, no partial value is handed out on
// failure.
[[nodiscard]] base::Result<UUID> UUIDFromString(std::string_view text);
// As UUIDFromString; a parse failure throws base::ErrorException carrying the parse error.
UUID MustUUIDFromString(std::string_view text);
// A new random version-4 identifier from the system's secure random source.
[[nodiscard]] base::Result<UUID> UUIDV4();

}  // namespace vesk::api

#endif  // VESK_API_UUID_H_
