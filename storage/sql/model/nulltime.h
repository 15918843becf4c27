// NullTime: an optional timestamp (NULL in the database when not valid), and the database form
// of the records' time stamps.
//
// The time columns of the schema are TIMESTAMP without zone. A time stamp is written as its
// UTC wall-clock time and read back as UTC, so what is read back is the instant that was
// written whatever the machine's time zone (TimePoint compares instants). PostgreSQL keeps
// microseconds: finer parts are rounded by the server.
//
// Plain values; thread-compatible.

#ifndef VESK_STORAGE_SQL_MODEL_NULLTIME_H_
#define VESK_STORAGE_SQL_MODEL_NULLTIME_H_

#include "base/error.h"
#include "base/time_point.h"
#include "sqlbuilder/value.h"

namespace storage::sql::model {

struct NullTime {
  base::TimePoint Time;  // the zero time when not valid
  bool Valid = false;

  // SQL NULL when not valid (whatever Time holds), else the time stamp.
  sqlbuilder::SqlValue Value() const;
  // A time stamp sets Time and Valid; anything else (NULL, a text, a number) sets the zero time
  // and Valid false. Never fails.
  base::Error Scan(const sqlbuilder::SqlValue& value);

  friend bool operator==(const NullTime&, const NullTime&) = default;
};

// The current time, cut to the microseconds the database keeps, in UTC.
base::TimePoint NowMicros();

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_NULLTIME_H_
