// Database forms of identifiers: NullUUID, OptionalUUID, and those of the plain vesk::api::UUID.
//
// NullUUID is an identifier column that may be NULL, kept in the same 16 bytes as a UUID: the
// all-zero value stands for NULL, so it cannot hold the all-zero identifier as a non-null
// value. OptionalUUID is the other optional form: a validity flag beside the 16 bytes, NULL
// whenever the flag is clear.
//
// All three reach the database as the 36-character text form (NULL where absent) and read back
// from text or bytes holding such a text. Any other kind of value is refused with
//   uuid Scan(): invalid type '<kind>', expected string or []byte.
// naming the value's kind ("int64", "bool", ... and "<nil>" for SQL NULL where NULL is not
// accepted). A refused value leaves the target unchanged; a text that does not parse leaves
// what the lenient parser of UUID wrote (see vesk/api/uuid.h).
//
// Plain values without shared state; thread-compatible.

#ifndef VESK_UUID_NULL_UUID_H_
#define VESK_UUID_NULL_UUID_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sqlbuilder/value.h"
#include "vesk/api/uuid.h"

namespace uuid {

using vesk::api::UUID;

class NullUUID {
 public:
  constexpr NullUUID() = default;
  constexpr explicit NullUUID(const UUID& id) : id_(id) {}

  // The identifier; all zero when null.
  const UUID& uuid() const { return id_; }

  bool IsZero() const { return id_.IsZero(); }
  bool IsNull() const { return id_.IsZero(); }
  // "" when null, else the 36-character text form.
  std::string String() const;
  // The bytes of String(); never fails.
  std::string MarshalText() const { return String(); }
  // SQL NULL when null, else the text form as a text value.
  sqlbuilder::SqlValue Value() const;

  void SetZero() { id_.SetZero(); }
  void SetNull() { id_.SetZero(); }
  // "" and exactly "null" set null; anything else ("NULL" included) is parsed as a UUID text.
  base::Error SetString(std::string_view text);
  // The same over bytes.
  base::Error ReadBytes(std::span<const uint8_t> bytes);
  base::Error UnmarshalText(std::string_view text) { return SetString(text); }
  // SQL NULL sets null; text goes through SetString, bytes through ReadBytes; any other kind is
  // refused (the value is unchanged).
  base::Error Scan(const sqlbuilder::SqlValue& value);

  friend bool operator==(const NullUUID&, const NullUUID&) = default;

 private:
  UUID id_;
};

// An identifier with a validity flag: NULL in the database whenever Valid is false, whatever
// the bytes hold.
struct OptionalUUID {
  bool Valid = false;
  vesk::api::UUID UUID;

  // SQL NULL when not valid, else the text form.
  sqlbuilder::SqlValue Value() const;
  // SQL NULL clears the flag and the bytes; any other value sets the flag and is then read as
  // a plain UUID (the flag stays set when that fails).
  base::Error Scan(const sqlbuilder::SqlValue& value);

  friend bool operator==(const OptionalUUID&, const OptionalUUID&) = default;
};

// The database form of a plain UUID: its text form.
sqlbuilder::SqlValue UUIDValue(const UUID& id);
// Reads a plain UUID from text or bytes; SQL NULL and other kinds are refused, leaving `id`
// unchanged.
base::Error ScanUUID(const sqlbuilder::SqlValue& value, UUID& id);

}  // namespace uuid

#endif  // VESK_UUID_NULL_UUID_H_
