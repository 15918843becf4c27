/*
 * Converts the nullable and plain identifiers to and from database values. NullUUID::Scan picks
 * SetString or ReadBytes by the value's kind, and both test for null text before the UUID parser
 * sees the input. OptionalUUID settles SQL NULL itself and leaves the rest to UUIDValue and
 * ScanUUID, which have no null case. Success is an empty base::Error.
 */
#include "uuid/null_uuid.h"

#include "base/format.h"

namespace uuid {

namespace {

base::Error InvalidType(sqlbuilder::SqlValue::Kind kind) {
  return base::Error::New(base::Format("uuid Scan(): invalid type '%s', expected string or []byte.",
                                       sqlbuilder::KindName(kind)));
}

// The comparison is case-sensitive: "null" is null, while "NULL" goes on to the parser and fails
// there.
bool IsNullText(std::string_view text) { return text.empty() || text == "null"; }

}  // namespace

std::string NullUUID::String() const { return IsNull() ? std::string() : id_.String(); }

sqlbuilder::SqlValue NullUUID::Value() const {
  if (IsNull()) return sqlbuilder::SqlValue();
  return sqlbuilder::SqlValue::Text(id_.String());
}

base::Error NullUUID::SetString(std::string_view text) {
  if (IsNullText(text)) {
    SetNull();
    return {};
  }
  return id_.SetString(text);
}

base::Error NullUUID::ReadBytes(std::span<const uint8_t> bytes) {
  // A view of the caller's bytes, not a copy; an empty span gives empty text and so null.
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (IsNullText(text)) {
    SetNull();
    return {};
  }
  return id_.ReadBytes(bytes);
}

base::Error NullUUID::Scan(const sqlbuilder::SqlValue& value) {
  switch (value.kind()) {
    case sqlbuilder::SqlValue::Kind::kNull:
      SetNull();
      return {};
    case sqlbuilder::SqlValue::Kind::kText:
      return SetString(value.text());
    case sqlbuilder::SqlValue::Kind::kBytes:
      return ReadBytes(value.bytes());
    default:
      return InvalidType(value.kind());
  }
}

sqlbuilder::SqlValue OptionalUUID::Value() const {
  if (!Valid) return sqlbuilder::SqlValue();
  return UUIDValue(UUID);
}

base::Error OptionalUUID::Scan(const sqlbuilder::SqlValue& value) {
  if (value.is_null()) {
    Valid = false;
    // The bytes are cleared with the flag because operator== compares both: two values scanned
    // from NULL are then equal.
    UUID.SetZero();
    return {};
  }
  Valid = true;
  return ScanUUID(value, UUID);
}

sqlbuilder::SqlValue UUIDValue(const UUID& id) { return sqlbuilder::SqlValue::Text(id.String()); }

base::Error ScanUUID(const sqlbuilder::SqlValue& value, UUID& id) {
  switch (value.kind()) {
    case sqlbuilder::SqlValue::Kind::kText:
      return id.SetString(value.text());
    case sqlbuilder::SqlValue::Kind::kBytes:
      return id.ReadBytes(value.bytes());
    // SQL NULL ends here too, since a plain UUID has no way to hold it.
    default:
      return InvalidType(value.kind());
  }
}

}  // namespace uuid
