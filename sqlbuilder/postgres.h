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
// A statement with bound values is prepared on its connection the first time it runs there and
// executed as prepared from then on (a statement without values is sent as it is). A
// connection keeps up to 64 prepared statements, by statement text and by which parameters
// are byte strings, and deallocates the one used least recently to make room; they go with
// the connection, so a new connection prepares anew. A prepared statement whose tables
// changed so that its result would differ is prepared again and run once more (outside a
// transaction; inside one the failure stands, as the transaction has ended). In a failed
// transaction statements are sent unprepared.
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
