/*
 * Converts between an optional time stamp and its SQL value, and gives the current time at the
 * database's precision.
 */
#include "storage/sql/model/nulltime.h"

#include "zorv/value.h"

namespace storage::sql::model {

sqlbuilder::SqlValue NullTime::Value() const {
  if (!Valid) return sqlbuilder::SqlValue();
  return zorv::ToValue(Time);
}

base::Error NullTime::Scan(const sqlbuilder::SqlValue& value) {
  if (value.kind() == sqlbuilder::SqlValue::Kind::kTimestamp) {
    Time = base::TimePoint::FromUnix(value.time().seconds, value.time().nanos);
    Valid = true;
  } else {
    // The reset keeps two NULLs equal, since operator== compares Time as well.
    Time = base::TimePoint();
    Valid = false;
  }
  return {};
}

base::TimePoint NowMicros() {
  const base::TimePoint now = base::TimePoint::Now();
  // Integer division drops the rest: 1234567 nanoseconds become 1234000.
  return base::TimePoint::FromUnix(now.UnixSeconds(), now.Nanos() / 1000 * 1000);
}

}  // namespace storage::sql::model
