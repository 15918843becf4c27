/*
 * Builds the table definitions from the records' column tables and hands them out by reference.
 * Columns<R> derives each column's SQL type and flags from the record, and Build adds the unique
 * constraints, foreign keys and indexes by hand. The result lives in one Schema object, made on
 * the first call of any accessor and shared by them all.
 */
#include "storage/sql/model/tables.h"

#include <type_traits>

#include "storage/sql/model/records.h"

namespace storage::sql::model {

namespace {

using sqlbuilder::TableBuilder;
using sqlbuilder::TableDef;

// The table of R with its columns declared from R's column table, in order; keys, foreign keys
// and indexes are added by the caller.
template <class R>
TableBuilder Columns() {
  TableBuilder t(R::kInfo.table);
  ForEachColumn<R>([&](const auto& c) {
    using T = typename std::decay_t<decltype(c)>::Type;
    // Nullability comes from the C++ field type, not from a column flag. Changing a field to or
    // from a nullable type therefore changes the table definition.
    unsigned flags = kNullable<T> ? sqlbuilder::kNull : sqlbuilder::kNotNull;
    if (c.Has(kKey)) flags |= sqlbuilder::kPrimaryKey;
    if (c.Has(kSerialKey)) flags |= sqlbuilder::kAutoIncrement;
    if (c.Has(kSecret)) flags |= sqlbuilder::kSecret;
    // The column's flags go to SqlTypeOf as well, so the same C++ type can map to different SQL
    // types.
    t.Column(c.name, SqlTypeOf<T>(c.flags), static_cast<sqlbuilder::ColumnFlag>(flags));
  });
  return t;
}

// Build fills these members by position and they all have the same type. Swapping two of them here
// without swapping the initialisers would still compile, and accessors would return the wrong
// tables.
struct Schema {
  TableDef account, actor, envelope, event, item, log_entry, pipeline, graph_node, process, route,
      route_target, process_log_entry, process_state;
};

// Each table comes after the tables its foreign keys name: actor after account, item after event
// after envelope, route_target after route after process. Cascades follow the same chains, so
// deleting a process also deletes its routes and, through them, their route targets. The keys
// declared without a fourth argument state no delete action.
Schema Build() {
  // Braced initialisation runs left to right: this is the order of definition.
  return Schema{
      Columns<Account>().Unique({"name"}).Build(),
      Columns<Actor>()
          .Unique({"name"})
          .ForeignKey({"account_id"}, "account", {"id"}, "SET NULL")
          .Build(),
      Columns<Envelope>().Build(),
      Columns<Event>()
          .Unique({"envelope_id", "event_id"})
          .ForeignKey({"envelope_id"}, "envelope", {"id"}, "CASCADE")
          .Build(),
      Columns<Item>()
          .ForeignKey({"event_id"}, "event", {"id"}, "CASCADE")
          .Index({"event_id", "index_"})
          .Build(),
      Columns<LogEntry>()
          .ForeignKey({"envelope_id"}, "envelope", {"id"})
          .ForeignKey({"actor_id"}, "actor", {"id"})
          .Index({"envelope_id", "actor_id"})
          .Index({"process_id", "level"})
          .Build(),
      Columns<Pipeline>().Unique({"name", "version"}).Build(),
      Columns<GraphNode>()
          .Unique({"pipeline_id", "node_id"})
          .ForeignKey({"pipeline_id"}, "pipeline", {"id"})
          .Build(),
      Columns<Process>()
          .ForeignKey({"trigger_emitter_id"}, "actor", {"id"})
          .ForeignKey({"trigger_envelope_id"}, "envelope", {"id"})
          .Build(),
      Columns<Route>()
          .Unique({"process_id", "source", "envelope_id"})
          .ForeignKey({"process_id"}, "process", {"id"}, "CASCADE")
          .Build(),
      Columns<RouteTarget>()
          .Unique({"route_id", "actor_id", "node_id", "input"})
          .ForeignKey({"route_id"}, "route", {"id"}, "CASCADE")
          .ForeignKey({"actor_id"}, "actor", {"id"})
          .Build(),
      Columns<ProcessLogEntry>().ForeignKey({"process_id"}, "process", {"id"}, "CASCADE").Build(),
      Columns<ProcessState>().ForeignKey({"process_id"}, "process", {"id"}, "CASCADE").Build(),
  };
}

// Initialisation of a local static runs once even when several threads arrive together. The
// references that the accessors return stay valid until the program's statics are destroyed.
const Schema& TheSchema() {
  static const Schema schema = Build();
  return schema;
}

}  // namespace

const TableDef& AccountTable() { return TheSchema().account; }
const TableDef& ActorTable() { return TheSchema().actor; }
const TableDef& EnvelopeTable() { return TheSchema().envelope; }
const TableDef& EventTable() { return TheSchema().event; }
const TableDef& ItemTable() { return TheSchema().item; }
const TableDef& LogEntryTable() { return TheSchema().log_entry; }
const TableDef& PipelineTable() { return TheSchema().pipeline; }
const TableDef& GraphNodeTable() { return TheSchema().graph_node; }
const TableDef& ProcessTable() { return TheSchema().process; }
const TableDef& RouteTable() { return TheSchema().route; }
const TableDef& RouteTargetTable() { return TheSchema().route_target; }
const TableDef& ProcessLogEntryTable() { return TheSchema().process_log_entry; }
const TableDef& ProcessStateTable() { return TheSchema().process_state; }

}  // namespace storage::sql::model
