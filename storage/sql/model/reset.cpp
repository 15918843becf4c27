/*
 * Empties the database by dropping its tables one statement at a time, after telling the log which
 * database is meant. ResetDatabase opens the handle first, so nothing is announced or dropped when
 * that fails. DescribeDsn supplies the printable name and host by laying the connection string
 * over libpq's defaults.
 */
#include "storage/sql/model/reset.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <map>

#include "sqlbuilder/statement.h"
#include "storage/sql/model/model.h"

namespace storage::sql::model {

namespace {

// The keywords of a libpq option list that are set, by name.
std::map<std::string, std::string> Options(PQconninfoOption* opts) {
  std::map<std::string, std::string> out;
  for (PQconninfoOption* o = opts; o != nullptr && o->keyword != nullptr; ++o) {
    // Empty values are left out, so "host=" counts as not given and the lookup moves on to the
    // defaults.
    if (o->val != nullptr && o->val[0] != '\0') out[o->keyword] = o->val;
  }
  return out;
}

std::string First(const std::map<std::string, std::string>& a,
                  const std::map<std::string, std::string>& b, const std::string& key) {
  if (auto it = a.find(key); it != a.end()) return it->second;
  if (auto it = b.find(key); it != b.end()) return it->second;
  return {};
}

void Notice(vesk::Logger& logger, const base::Error& err) { logger.Noticef("%s", err.Text()); }

}  // namespace

DatabaseWhere DescribeDsn(const std::string& dsn) {
  // The parse error is not kept: it may quote the string, password included.
  PQconninfoOption* parsed = PQconninfoParse(dsn.c_str(), nullptr);
  if (parsed == nullptr) return {"(unreadable connection string)", "(unknown)"};
  const std::map<std::string, std::string> given = Options(parsed);
  // Options has copied the strings, so the libpq list can be freed here.
  PQconninfoFree(parsed);
  PQconninfoOption* defaults = PQconndefaults();  // the PG* environment and built-in defaults
  const std::map<std::string, std::string> fallback = Options(defaults);
  if (defaults != nullptr) PQconninfoFree(defaults);

  DatabaseWhere where;
  where.name = First(given, fallback, "dbname");
  // With "user=bob" and no dbname in either map, the name becomes "bob".
  if (where.name.empty()) where.name = First(given, fallback, "user");
  where.host = First(given, fallback, "host");
  if (where.host.empty()) where.host = First(given, fallback, "hostaddr");
  if (where.host.empty()) where.host = "the local socket";
  const std::string port = First(given, fallback, "port");
  // For example, "host=db1 port=6000" gives the host text "db1 port 6000".
  if (!port.empty()) where.host += " port " + port;
  return where;
}

base::Error ResetDatabase(const std::string& dsn, std::shared_ptr<vesk::Logger> logger) {
  base::Result<OpenedDB> opened = NewDB("postgres", dsn, 2, logger, 0);
  if (!opened.ok()) return opened.error();
  zorv::DB& db = *opened->db;

  const DatabaseWhere where = DescribeDsn(dsn);
  logger->Noticef("Dropping the tables of database %q on %s", where.name, where.host);

  const std::vector<sqlbuilder::TableDef>& tables = db.metadata().GetBuilderMetadata().tables();
  // PostgreSQL refuses a plain DROP TABLE while another table's foreign key refers to the table,
  // so later registered tables go before the earlier ones they may refer to.
  for (auto it = tables.rbegin(); it != tables.rend(); ++it) {
    if (auto res = db.engine().Exec(sqlbuilder::DropTableStmt(*it)); !res.ok()) {
      Notice(*logger, res.error());
    }
    // True on the first pass only, whether or not the drop above succeeded; with no registered
    // tables the two statements below would not run.
    if (it == tables.rbegin()) {
      // The daemon's own tables, right after the last registered one.
      if (auto res = db.engine().Exec(sqlbuilder::ConstSql("DROP TABLE job")); !res.ok()) {
        Notice(*logger, res.error());
      }
      if (auto res = db.engine().Exec(sqlbuilder::ConstSql("DROP TABLE schema_migrations"));
          !res.ok()) {
        Notice(*logger, res.error());
      }
    }
  }
  base::IgnoreError(db.Close(), "the reset is done; closing only releases the connections");
  return {};
}

}  // namespace storage::sql::model
