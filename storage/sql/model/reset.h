// The reset of the daemon's database: every table of the schema model, and the daemon's own
// bookkeeping tables job and schema_migrations, dropped before an environment is built.
//
//   if (base::Error err = ResetDatabase(dsn, logger)) return err;   // only NewDB can fail
//
// ResetDatabase opens the database with NewDB("postgres", dsn, 2, logger, 0), logs the notice
//   Dropping the tables of database "<name>" on <host> port <port>
// (as the connection string, else the PG* environment, else libpq's defaults give them: the
// user name for the database, "the local socket" for the host; never the password), then runs,
// outside any transaction:
//   DROP TABLE log_entry;
//   DROP TABLE job
//   DROP TABLE schema_migrations
//   DROP TABLE graph_node;  ...  DROP TABLE account;   (last registered to first)
// A statement that fails (a missing table, a server that cannot be reached) is logged as a
// notice holding the error's text, and the reset goes on; it then closes the handle and
// ignores the result. Only a failure of NewDB is returned.
//
// Runs on the caller's thread; holds nothing afterwards.

#ifndef VESK_STORAGE_SQL_MODEL_RESET_H_
#define VESK_STORAGE_SQL_MODEL_RESET_H_

#include <memory>
#include <string>

#include "base/error.h"
#include "vesk/logger/logger.h"

namespace storage::sql::model {

base::Error ResetDatabase(const std::string& dsn, std::shared_ptr<vesk::Logger> logger);

// The database name and the host a connection string leads to, for log lines: what the string
// says, else the PG* environment, else libpq's defaults (the user name for the database, the
// local socket for the host). Never the password.
struct DatabaseWhere {
  std::string name;
  std::string host;
};
DatabaseWhere DescribeDsn(const std::string& dsn);

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_RESET_H_
