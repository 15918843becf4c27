// The table definitions of the bus daemon's 13 tables.
//
// The schema is an external interface: the daemon, a separate program, keeps its data in these
// tables, so names, SQL types, nullability, keys, constraint and index names are fixed. This
// program never creates them; it renders their CREATE text (sqlbuilder::CreateTableStmt) and
// drops them (the database reset).
//
// The definitions are built once, on first use, in the order account, actor, envelope, event,
// item, log_entry, pipeline, graph_node, process, route, route_target, process_log_entry,
// process_state (registration, see model.h, uses another order). Each table's columns come from
// its record's column table (records.h, columns.h); keys, foreign keys and indexes are added
// here. The columns account.csr, account.cert and account.api_key are flagged secret: their
// bound values are masked in SQL log lines. Read-only after construction; safe from any thread.

#ifndef VESK_STORAGE_SQL_MODEL_TABLES_H_
#define VESK_STORAGE_SQL_MODEL_TABLES_H_

#include "sqlbuilder/table.h"

namespace storage::sql::model {

const sqlbuilder::TableDef& AccountTable();
const sqlbuilder::TableDef& ActorTable();
const sqlbuilder::TableDef& EnvelopeTable();
const sqlbuilder::TableDef& EventTable();
const sqlbuilder::TableDef& ItemTable();
const sqlbuilder::TableDef& LogEntryTable();
const sqlbuilder::TableDef& PipelineTable();
const sqlbuilder::TableDef& GraphNodeTable();
const sqlbuilder::TableDef& ProcessTable();
const sqlbuilder::TableDef& RouteTable();
const sqlbuilder::TableDef& RouteTargetTable();
const sqlbuilder::TableDef& ProcessLogEntryTable();
const sqlbuilder::TableDef& ProcessStateTable();

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_TABLES_H_
