// How the schema model binds and reads the bus identifier and checksum: zorv::ValueTraits
// specialised for them, as the 36-character text (read from text or bytes) and as an unsigned
// number. Included with the records, so the specialisations are seen wherever such a value is
// bound.

#ifndef VESK_STORAGE_SQL_MODEL_VALUES_H_
#define VESK_STORAGE_SQL_MODEL_VALUES_H_

#include <cstdint>
#include <utility>

#include "base/error.h"
#include "sqlbuilder/scan.h"
#include "sqlbuilder/value.h"
#include "uuid/null_uuid.h"
#include "vesk/api/item.h"
#include "vesk/api/uuid.h"
#include "zorv/value.h"

namespace zorv {

template <>
struct ValueTraits<vesk::api::UUID> {
  static sqlbuilder::SqlValue ToValue(const vesk::api::UUID& id) { return uuid::UUIDValue(id); }
  static base::Error FromValue(sqlbuilder::SqlValue&& value, vesk::api::UUID& id) {
    return uuid::ScanUUID(value, id);
  }
};

template <>
struct ValueTraits<vesk::api::Checksum> {
  static sqlbuilder::SqlValue ToValue(const vesk::api::Checksum& c) {
    return sqlbuilder::SqlValue::Uint64(c.value);
  }
  static base::Error FromValue(sqlbuilder::SqlValue&& value, vesk::api::Checksum& c) {
    uint32_t n = 0;
    base::Error err = sqlbuilder::Dest(&n).Assign(std::move(value));
    if (!err) c.value = n;
    return err;
  }
};

}  // namespace zorv

#endif  // VESK_STORAGE_SQL_MODEL_VALUES_H_
