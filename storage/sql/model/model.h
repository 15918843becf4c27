// The schema model of the daemon's database, and the one way to open that database.
//
// NewModel registers the 13 tables with a fresh zorv::Metadata in the registration order
//   account, actor, envelope, event, item, process, process_log_entry, process_state, route,
//   route_target, pipeline, graph_node, log_entry
// and returns a Model holding the Metadata and one table model per table. The reverse of that
// order drops every table before the tables it references (the database reset).
//
// NewDB builds the model, opens the SQL builder's engine for the driver and the connection
// string (no connection is made: a wrong string or a server that is down shows up at the first
// statement), routes the builder's statement log into `logger` with the given flags (2: SQL
// text, 4: bound values, secrets masked; 0: nothing), limits the pool to `max_open`
// connections (0 or less: no limit) and makes the zorv::DB with a copy of the default
// callbacks. An unknown driver fails with "DB engine initialization failed: <error>".
//
// Each call makes an independent model and handle; the table definitions are shared and never
// change. A Model is a value, safe to read from any thread.

#ifndef VESK_STORAGE_SQL_MODEL_MODEL_H_
#define VESK_STORAGE_SQL_MODEL_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "storage/sql/model/models.h"
#include "vesk/logger/logger.h"
#include "zorv/db.h"
#include "zorv/metadata.h"

namespace storage::sql::model {

struct Model {
  std::shared_ptr<zorv::Metadata> Meta;
  AccountModel Account;
  ActorModel Actor;
  EnvelopeModel Envelope;
  EventModel Event;
  ItemModel Item;
  ProcessModel Process;
  ProcessLogEntryModel ProcessLogEntry;
  ProcessStateModel ProcessState;
  RouteModel Route;
  RouteTargetModel RouteTarget;
  PipelineModel Pipeline;
  GraphNodeModel GraphNode;
  LogEntryModel LogEntry;
};

Model NewModel();

// What NewDB opens: the model and the handle over it.
struct OpenedDB {
  Model model;
  std::unique_ptr<zorv::DB> db;
};

base::Result<OpenedDB> NewDB(std::string_view driver, std::string dsn, int max_open,
                             std::shared_ptr<vesk::Logger> logger, uint64_t log_flags);

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_MODEL_H_
