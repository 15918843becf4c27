// The PostgreSQL driver, over libpq. Registered as "postgres".
//
// Values travel as follows. Every bound value is sent as text with its type left to the
// server (which takes it from the context: a UUID column reads the UUID text, a VARCHAR the
// digits of a number), except byte strings, which are sent binary as bytea. Timestamps are
// sent as their UTC wall-clock text and read back as UTC. Results are read as text and
// decoded by column type: booleans, integers, floating point, timestamp and timestamptz, and
// bytea become their kinds; everything else (text, varchar, uuid, numeric ...) arrives as
// text.
//
// Each new connection sets DateStyle ISO, TimeZone UTC, bytea_output hex and client_encoding
// UTF8 for its session. Server notices are not printed.
//
// Errors of statements read "ERROR: <message> (SQLSTATE <code>)" and carry a PgErrorDetail.
// Connection errors never repeat the DSN.

#ifndef VESK_SQLBUILDER_POSTGRES_H_
#define VESK_SQLBUILDER_POSTGRES_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "sqlbuilder/driver.h"

namespace sqlbuilder {

// The fields of an error reported by the server.
struct PgErrorDetail : base::ErrorDetail {
  std::string severity;    // "ERROR", "FATAL" ...
  std::string sqlstate;    // "23505" for a unique violation ...
  std::string message;     // the primary message
  std::string detail;      // may be empty
  std::string constraint;  // the violated constraint, when there is one
};

std::shared_ptr<Driver> NewPostgresDriver();

}  // namespace sqlbuilder

#endif  // VESK_SQLBUILDER_POSTGRES_H_
