#include "storage/sql/model/nulltime.h"

namespace storage::sql::model {

sqlbuilder::SqlValue NullTime::Value() const {
  if (!Valid) return sqlbuilder::SqlValue();
  return TimeValue(Time);
}

base::Error NullTime::Scan(const sqlbuilder::SqlValue& value) {
  if (value.kind() == sqlbuilder::SqlValue::Kind::kTimestamp) {
    Time = FromTimestamp(value.time());
    Valid = true;
  } else {
    Time = base::TimePoint();
    Valid = false;
  }
  return {};
}

sqlbuilder::SqlValue TimeValue(const base::TimePoint& t) {
  return sqlbuilder::SqlValue::Time(sqlbuilder::Timestamp{t.UnixSeconds(), t.Nanos()});
}

base::TimePoint FromTimestamp(const sqlbuilder::Timestamp& ts) {
  return base::TimePoint::FromUnix(ts.seconds, ts.nanos);
}

base::TimePoint NowMicros() {
  const base::TimePoint now = base::TimePoint::Now();
  return base::TimePoint::FromUnix(now.UnixSeconds(), now.Nanos() / 1000 * 1000);
}

}  // namespace storage::sql::model
