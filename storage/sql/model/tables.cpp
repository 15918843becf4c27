#include "storage/sql/model/tables.h"

namespace storage::sql::model {

namespace {

using sqlbuilder::ColumnType;
using sqlbuilder::kAutoIncrement;
using sqlbuilder::kNotNull;
using sqlbuilder::kNull;
using sqlbuilder::kPrimaryKey;
using sqlbuilder::kSecret;
using sqlbuilder::TableBuilder;
using sqlbuilder::TableDef;

// Every VARCHAR column of the schema has this size.
ColumnType Varchar() { return ColumnType::Varchar(255); }

// The columns of Base: the key, the creation time and the time of the last write.
TableBuilder& WithBase(TableBuilder& t) {
  return t.Column("id", ColumnType::Uuid(), kNotNull | kPrimaryKey)
      .Column("created_at", ColumnType::Timestamp(), kNotNull)
      .Column("updated_at", ColumnType::Timestamp(), kNull);
}

// A 64-bit key that the database assigns.
TableBuilder& WithSerialKey(TableBuilder& t) {
  return t.Column("id", ColumnType::BigInt(), kNotNull | kPrimaryKey | kAutoIncrement);
}

struct Schema {
  TableDef account, actor, envelope, event, item, log_entry, pipeline, graph_node, process, route,
      route_target, process_log_entry, process_state;
};

Schema Build() {
  Schema s{
      // account
      [] {
        TableBuilder t("account");
        t.Column("name", Varchar(), kNotNull)
            .Column("type", Varchar(), kNotNull)
            .Column("status", Varchar(), kNotNull)
            .Column("csr", ColumnType::Text(), kNotNull | kSecret)
            .Column("csr_origin", Varchar(), kNotNull)
            .Column("cert", ColumnType::Text(), kNotNull | kSecret)
            .Column("api_key", Varchar(), kNotNull | kSecret);
        return WithBase(t).Unique({"name"}).Build();
      }(),
      // actor
      [] {
        TableBuilder t("actor");
        t.Column("name", Varchar(), kNotNull)
            .Column("account_id", ColumnType::Uuid(), kNull)
            .Column("kind", Varchar(), kNotNull)
            .Column("role", Varchar(), kNotNull)
            .Column("status", Varchar(), kNotNull)
            .Column("online", ColumnType::Boolean(), kNotNull)
            .Column("unresponsive", ColumnType::Boolean(), kNotNull)
            .Column("last_seen", ColumnType::Timestamp(), kNotNull)
            .Column("config", Varchar(), kNotNull);
        return WithBase(t)
            .Unique({"name"})
            .ForeignKey({"account_id"}, "account", {"id"}, "SET NULL")
            .Build();
      }(),
      // envelope
      [] {
        TableBuilder t("envelope");
        t.Column("types_known", ColumnType::Boolean(), kNotNull)
            .Column("status", Varchar(), kNotNull)
            .Column("error", Varchar(), kNotNull);
        return WithBase(t).Build();
      }(),
      // event
      [] {
        TableBuilder t("event");
        return WithSerialKey(t)
            .Column("envelope_id", ColumnType::Uuid(), kNotNull)
            .Column("event_id", ColumnType::Uuid(), kNotNull)
            .Column("event_type", Varchar(), kNotNull)
            .Column("status", Varchar(), kNotNull)
            .Column("item_count", ColumnType::BigInt().Unsigned(), kNotNull)
            .Column("checksum", ColumnType::Int().Unsigned(), kNotNull)
            .Column("validator", Varchar(), kNotNull)
            .Unique({"envelope_id", "event_id"})
            .ForeignKey({"envelope_id"}, "envelope", {"id"}, "CASCADE")
            .Build();
      }(),
      // item
      [] {
        TableBuilder t("item");
        return WithSerialKey(t)
            .Column("event_id", ColumnType::BigInt(), kNotNull)
            .Column("batch", ColumnType::BigInt().Unsigned(), kNotNull)
            .Column("index_", ColumnType::BigInt(), kNotNull)
            .Column("data", ColumnType::Blob(), kNotNull)
            .ForeignKey({"event_id"}, "event", {"id"}, "CASCADE")
            .Index({"event_id", "index_"})
            .Build();
      }(),
      // log_entry
      [] {
        TableBuilder t("log_entry");
        return WithSerialKey(t)
            .Column("envelope_id", ColumnType::Uuid(), kNull)
            .Column("actor_id", ColumnType::Uuid(), kNull)
            .Column("process_id", ColumnType::Uuid(), kNull)
            .Column("node_id", Varchar(), kNotNull)
            .Column("time", ColumnType::Timestamp(), kNotNull)
            .Column("level", Varchar(), kNotNull)
            .Column("text", ColumnType::Text(), kNotNull)
            .ForeignKey({"envelope_id"}, "envelope", {"id"})
            .ForeignKey({"actor_id"}, "actor", {"id"})
            .Index({"envelope_id", "actor_id"})
            .Index({"process_id", "level"})
            .Build();
      }(),
      // pipeline
      [] {
        TableBuilder t("pipeline");
        t.Column("name", Varchar(), kNotNull)
            .Column("version", Varchar(), kNotNull)
            .Column("status", Varchar(), kNotNull)
            .Column("edges", ColumnType::Text(), kNotNull);
        return WithBase(t).Unique({"name", "version"}).Build();
      }(),
      // graph_node
      [] {
        TableBuilder t("graph_node");
        return WithSerialKey(t)
            .Column("pipeline_id", ColumnType::Uuid(), kNotNull)
            .Column("node_id", Varchar(), kNotNull)
            .Column("type", Varchar(), kNotNull)
            .Column("actor_ids", Varchar(), kNotNull)
            .Column("actors", Varchar(), kNotNull)
            .Column("roles", Varchar(), kNotNull)
            .Column("role_broadcast", ColumnType::Boolean(), kNotNull)
            .Column("source_match_event_types", Varchar(), kNotNull)
            .Column("inputs", ColumnType::Text(), kNotNull)
            .Column("outputs", ColumnType::Text(), kNotNull)
            .Unique({"pipeline_id", "node_id"})
            .ForeignKey({"pipeline_id"}, "pipeline", {"id"})
            .Build();
      }(),
      // process
      [] {
        TableBuilder t("process");
        t.Column("trigger_emitter_id", ColumnType::Uuid(), kNotNull)
            .Column("trigger_envelope_id", ColumnType::Uuid(), kNotNull)
            .Column("pipeline_id", ColumnType::Uuid(), kNotNull)
            .Column("source_node_id", Varchar(), kNotNull)
            .Column("source_slot_id", Varchar(), kNotNull);
        return WithBase(t)
            .ForeignKey({"trigger_emitter_id"}, "actor", {"id"})
            .ForeignKey({"trigger_envelope_id"}, "envelope", {"id"})
            .Build();
      }(),
      // route
      [] {
        TableBuilder t("route");
        return WithSerialKey(t)
            .Column("process_id", ColumnType::Uuid(), kNotNull)
            .Column("source", ColumnType::Text(), kNotNull)
            .Column("envelope_id", ColumnType::Uuid(), kNotNull)
            .Unique({"process_id", "source", "envelope_id"})
            .ForeignKey({"process_id"}, "process", {"id"}, "CASCADE")
            .Build();
      }(),
      // route_target
      [] {
        TableBuilder t("route_target");
        return WithSerialKey(t)
            .Column("route_id", ColumnType::BigInt(), kNotNull)
            .Column("actor_id", ColumnType::Uuid(), kNotNull)
            .Column("node_id", Varchar(), kNotNull)
            .Column("input", Varchar(), kNotNull)
            .Unique({"route_id", "actor_id", "node_id", "input"})
            .ForeignKey({"route_id"}, "route", {"id"}, "CASCADE")
            .ForeignKey({"actor_id"}, "actor", {"id"})
            .Build();
      }(),
      // process_log_entry
      [] {
        TableBuilder t("process_log_entry");
        return WithSerialKey(t)
            .Column("timestamp", ColumnType::Timestamp(), kNotNull)
            .Column("process_id", ColumnType::Uuid(), kNotNull)
            .Column("data", ColumnType::Text(), kNotNull)
            .Column("log_processed", ColumnType::Boolean(), kNotNull)
            .Column("processing_error", ColumnType::Boolean(), kNotNull)
            .ForeignKey({"process_id"}, "process", {"id"}, "CASCADE")
            .Build();
      }(),
      // process_state
      [] {
        return TableBuilder("process_state")
            .Column("process_id", ColumnType::Uuid(), kNotNull | kPrimaryKey)
            .Column("status", Varchar(), kNotNull)
            .Column("status_changed", ColumnType::Timestamp(), kNotNull)
            .Column("status_reason", ColumnType::Text(), kNotNull)
            .Column("node_states", ColumnType::Text(), kNotNull)
            .Column("node_states_changed", ColumnType::Timestamp(), kNotNull)
            .Column("pm_level", Varchar(), kNotNull)
            .Column("pm_status", Varchar(), kNotNull)
            .Column("pm_comment", Varchar(), kNotNull)
            .Column("pm_changed", ColumnType::Timestamp(), kNotNull)
            .ForeignKey({"process_id"}, "process", {"id"}, "CASCADE")
            .Build();
      }(),
  };
  return s;
}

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
