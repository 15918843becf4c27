// The records of the daemon's 13 tables: one field per column, and one column table per
// record (kColumns, see columns.h) from which its table definition, its mapper and its table
// model are derived.
//
// Base holds the key and the time stamps of the records that have them (Account, Actor,
// Envelope, Pipeline, Process); its columns come last. Before an insert it gives an all-zero ID
// a new random version-4 UUID and sets CreatedAt and UpdatedAt to the current time; before an
// update it renews UpdatedAt. The times are taken in UTC and cut to microseconds, the precision
// the database keeps, so a record read back equals the one written.
//
// Every record is a zorv::MappedStruct; its mapper and table model are in models.h. Field
// kinds and their stored forms:
//   vesk::api::UUID       36-character text (also when all zero)
//   uuid::NullUUID        NULL when all zero
//   uuid::OptionalUUID    NULL when not Valid
//   NullTime              NULL when not Valid
//   base::TimePoint       TIMESTAMP holding the UTC wall-clock time
//   enumerations          their upper-case name (the reception status: its lower-case word),
//                         except LogEntry::Level, stored as its number
//   Checksum, uint64_t    BIGINT (values above the BIGINT range are refused with an error)
//
// Records are plain values, used by one thread at a time.

#ifndef VESK_STORAGE_SQL_MODEL_RECORDS_H_
#define VESK_STORAGE_SQL_MODEL_RECORDS_H_

#include <cstdint>
#include <string>
#include <tuple>
#include <typeindex>
#include <vector>

#include "base/error.h"
#include "base/time_point.h"
#include "sqlbuilder/value.h"
#include "storage/reception_status.h"
#include "storage/sql/model/columns.h"
#include "storage/sql/model/nulltime.h"
#include "storage/sql/model/tables.h"
#include "uuid/null_uuid.h"
#include "vesk/api/enums.h"
#include "vesk/api/item.h"
#include "vesk/api/records.h"
#include "vesk/api/uuid.h"
#include "zorv/mapper.h"

namespace storage::sql::model {

struct Base : zorv::BeforeInsertHook, zorv::BeforeUpdateHook {
  UUID ID;
  base::TimePoint CreatedAt;
  NullTime UpdatedAt;

  // A new version-4 ID when it is all zero (a failing random source throws
  // zorv::ProgrammingError "Could not generate a UUID. Got err: <error>"), then CreatedAt and
  // UpdatedAt (valid) set to the current time, each read anew.
  void BeforeInsert(zorv::DB& db) override;
  // UpdatedAt (valid) set to the current time.
  void BeforeUpdate(zorv::DB& db) override;

  friend bool operator==(const Base& a, const Base& b) {
    return a.ID == b.ID && a.CreatedAt == b.CreatedAt && a.UpdatedAt == b.UpdatedAt;
  }
};

// The columns of Base, after the record's own.
inline constexpr auto kBaseColumns = std::tuple{
    Column<&Base::ID>{"ID", "id", kKey},
    Column<&Base::CreatedAt>{"CreatedAt", "created_at"},
    Column<&Base::UpdatedAt>{"UpdatedAt", "updated_at"},
};

struct Account : Base, zorv::MappedStruct {
  std::string Name;
  vesk::api::Account_Type Type = vesk::api::Account_Type::NOTYPE;
  vesk::api::Account_Status Status = vesk::api::Account_Status::NOSTATUS;
  std::string CSR;
  vesk::api::Account_CSROrigin CSROrigin = vesk::api::Account_CSROrigin::ANONYMOUS;
  std::string Cert;
  std::string APIKey;

  static constexpr RecordInfo kInfo{"Account", "account", &AccountTable};
  static constexpr auto kColumns = std::tuple_cat(
      std::tuple{
          Column<&Account::Name>{"Name", "name"},
          Column<&Account::Type>{"Type", "type", kTextForm},
          Column<&Account::Status>{"Status", "status", kTextForm},
          Column<&Account::CSR>{"CSR", "csr", kText | kSecret},
          Column<&Account::CSROrigin>{"CSROrigin", "csr_origin", kTextForm},
          Column<&Account::Cert>{"Cert", "cert", kText | kSecret},
          Column<&Account::APIKey>{"APIKey", "api_key", kSecret},
      },
      kBaseColumns);
  std::type_index StructType() const override { return typeid(Account); }
  friend bool operator==(const Account&, const Account&) = default;
};

struct Actor : Base, zorv::MappedStruct {
  std::string Name;
  uuid::OptionalUUID AccountID;
  vesk::api::Actor_Kind Kind = vesk::api::Actor_Kind::CONSUMER;
  std::string Role;
  vesk::api::Actor_Status Status = vesk::api::Actor_Status::PENDING;
  bool Online = false;
  bool Unresponsive = false;
  base::TimePoint LastSeen;
  // The configuration entries as a JSON array of {"key": ..., "value": ...}; "" for none.
  std::string Config;

  static constexpr RecordInfo kInfo{"Actor", "actor", &ActorTable};
  static constexpr auto kColumns = std::tuple_cat(
      std::tuple{
          Column<&Actor::Name>{"Name", "name"},
          Column<&Actor::AccountID>{"AccountID", "account_id"},
          Column<&Actor::Kind>{"Kind", "kind", kTextForm},
          Column<&Actor::Role>{"Role", "role"},
          Column<&Actor::Status>{"Status", "status", kTextForm},
          Column<&Actor::Online>{"Online", "online"},
          Column<&Actor::Unresponsive>{"Unresponsive", "unresponsive"},
          Column<&Actor::LastSeen>{"LastSeen", "last_seen"},
          Column<&Actor::Config>{"Config", "config"},
      },
      kBaseColumns);
  std::type_index StructType() const override { return typeid(Actor); }

  // The bus record: ID, Name, Kind, Status, Roles = {Role} (one element, also when empty),
  // AccountID (zero when not valid), LastSeen, Online, Unresponsive, and the entries of Config.
  // A Config that is not such a JSON array gives no entries; ConfigEntries tells why.
  vesk::api::Actor ToAPI() const;
  // The entries of Config (none for ""), or why it cannot be read.
  base::Result<std::vector<vesk::api::ConfigEntry>> ConfigEntries() const;

  friend bool operator==(const Actor&, const Actor&) = default;
};

struct Envelope : Base, zorv::MappedStruct {
  bool TypesKnown = false;
  EnvelopeStorageReceptionStatus Status;
  std::string Error;

  static constexpr RecordInfo kInfo{"Envelope", "envelope", &EnvelopeTable};
  static constexpr auto kColumns = std::tuple_cat(
      std::tuple{
          Column<&Envelope::TypesKnown>{"TypesKnown", "types_known"},
          Column<&Envelope::Status>{"Status", "status", kTextForm},
          Column<&Envelope::Error>{"Error", "error"},
      },
      kBaseColumns);
  std::type_index StructType() const override { return typeid(Envelope); }
  friend bool operator==(const Envelope&, const Envelope&) = default;
};

struct Event : zorv::MappedStruct {
  int64_t ID = 0;
  UUID EnvelopeID;
  UUID EventID;
  std::string EventType;
  EnvelopeStorageReceptionStatus Status;
  uint64_t ItemCount = 0;
  vesk::api::Checksum Checksum;
  std::string Validator;

  static constexpr RecordInfo kInfo{"Event", "event", &EventTable};
  static constexpr auto kColumns = std::tuple{
      Column<&Event::ID>{"ID", "id", kSerialKey},
      Column<&Event::EnvelopeID>{"EnvelopeID", "envelope_id"},
      Column<&Event::EventID>{"EventID", "event_id"},
      Column<&Event::EventType>{"EventType", "event_type"},
      Column<&Event::Status>{"Status", "status", kTextForm},
      Column<&Event::ItemCount>{"ItemCount", "item_count"},
      Column<&Event::Checksum>{"Checksum", "checksum"},
      Column<&Event::Validator>{"Validator", "validator"},
  };
  std::type_index StructType() const override { return typeid(Event); }
  friend bool operator==(const Event&, const Event&) = default;
};

struct Item : zorv::MappedStruct {
  int64_t ID = 0;
  int64_t EventID = 0;
  uint64_t Batch = 0;
  int64_t Index = 0;  // column index_
  sqlbuilder::Bytes Data;

  static constexpr RecordInfo kInfo{"Item", "item", &ItemTable};
  static constexpr auto kColumns = std::tuple{
      Column<&Item::ID>{"ID", "id", kSerialKey}, Column<&Item::EventID>{"EventID", "event_id"},
      Column<&Item::Batch>{"Batch", "batch"},    Column<&Item::Index>{"Index", "index_"},
      Column<&Item::Data>{"Data", "data"},
  };
  std::type_index StructType() const override { return typeid(Item); }
  friend bool operator==(const Item&, const Item&) = default;
};

struct LogEntry : zorv::MappedStruct {
  int64_t ID = 0;
  uuid::NullUUID EnvelopeID;
  uuid::NullUUID ActorID;
  uuid::NullUUID ProcessID;
  std::string NodeID;
  base::TimePoint Time;
  vesk::api::LogLevel Level = vesk::api::LogLevel::NOTICE;  // stored as its number
  std::string Text;

  static constexpr RecordInfo kInfo{"LogEntry", "log_entry", &LogEntryTable};
  static constexpr auto kColumns = std::tuple{
      Column<&LogEntry::ID>{"ID", "id", kSerialKey},
      Column<&LogEntry::EnvelopeID>{"EnvelopeID", "envelope_id"},
      Column<&LogEntry::ActorID>{"ActorID", "actor_id"},
      Column<&LogEntry::ProcessID>{"ProcessID", "process_id"},
      Column<&LogEntry::NodeID>{"NodeID", "node_id"},
      Column<&LogEntry::Time>{"Time", "time"},
      Column<&LogEntry::Level>{"Level", "level"},
      Column<&LogEntry::Text>{"Text", "text", kText},
  };
  std::type_index StructType() const override { return typeid(LogEntry); }
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

struct Pipeline : Base, zorv::MappedStruct {
  std::string Name;
  std::string Version;
  vesk::api::PipelineInfo_Status Status = vesk::api::PipelineInfo_Status::DRAFT;
  std::string Edges;

  static constexpr RecordInfo kInfo{"Pipeline", "pipeline", &PipelineTable};
  static constexpr auto kColumns = std::tuple_cat(
      std::tuple{
          Column<&Pipeline::Name>{"Name", "name"},
          Column<&Pipeline::Version>{"Version", "version"},
          Column<&Pipeline::Status>{"Status", "status", kTextForm},
          Column<&Pipeline::Edges>{"Edges", "edges", kText},
      },
      kBaseColumns);
  std::type_index StructType() const override { return typeid(Pipeline); }
  friend bool operator==(const Pipeline&, const Pipeline&) = default;
};

struct GraphNode : zorv::MappedStruct {
  int64_t ID = 0;
  UUID PipelineID;
  std::string NodeID;
  std::string Type;
  std::string ActorIDs;
  std::string Actors;
  std::string Roles;
  bool RoleBroadcast = false;
  std::string SourceMatchEventTypes;
  std::string Inputs;
  std::string Outputs;

  static constexpr RecordInfo kInfo{"GraphNode", "graph_node", &GraphNodeTable};
  static constexpr auto kColumns = std::tuple{
      Column<&GraphNode::ID>{"ID", "id", kSerialKey},
      Column<&GraphNode::PipelineID>{"PipelineID", "pipeline_id"},
      Column<&GraphNode::NodeID>{"NodeID", "node_id"},
      Column<&GraphNode::Type>{"Type", "type"},
      Column<&GraphNode::ActorIDs>{"ActorIDs", "actor_ids"},
      Column<&GraphNode::Actors>{"Actors", "actors"},
      Column<&GraphNode::Roles>{"Roles", "roles"},
      Column<&GraphNode::RoleBroadcast>{"RoleBroadcast", "role_broadcast"},
      Column<&GraphNode::SourceMatchEventTypes>{"SourceMatchEventTypes",
                                                "source_match_event_types"},
      Column<&GraphNode::Inputs>{"Inputs", "inputs", kText},
      Column<&GraphNode::Outputs>{"Outputs", "outputs", kText},
  };
  std::type_index StructType() const override { return typeid(GraphNode); }
  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

struct Process : Base, zorv::MappedStruct {
  UUID TriggerEmitterID;
  UUID TriggerEnvelopeID;
  UUID PipelineID;
  std::string SourceNodeID;
  std::string SourceSlotID;

  static constexpr RecordInfo kInfo{"Process", "process", &ProcessTable};
  static constexpr auto kColumns = std::tuple_cat(
      std::tuple{
          Column<&Process::TriggerEmitterID>{"TriggerEmitterID", "trigger_emitter_id"},
          Column<&Process::TriggerEnvelopeID>{"TriggerEnvelopeID", "trigger_envelope_id"},
          Column<&Process::PipelineID>{"PipelineID", "pipeline_id"},
          Column<&Process::SourceNodeID>{"SourceNodeID", "source_node_id"},
          Column<&Process::SourceSlotID>{"SourceSlotID", "source_slot_id"},
      },
      kBaseColumns);
  std::type_index StructType() const override { return typeid(Process); }
  friend bool operator==(const Process&, const Process&) = default;
};

struct Route : zorv::MappedStruct {
  int64_t ID = 0;
  UUID ProcessID;
  std::string Source;
  UUID EnvelopeID;

  static constexpr RecordInfo kInfo{"Route", "route", &RouteTable};
  static constexpr auto kColumns = std::tuple{
      Column<&Route::ID>{"ID", "id", kSerialKey},
      Column<&Route::ProcessID>{"ProcessID", "process_id"},
      Column<&Route::Source>{"Source", "source", kText},
      Column<&Route::EnvelopeID>{"EnvelopeID", "envelope_id"},
  };
  std::type_index StructType() const override { return typeid(Route); }
  friend bool operator==(const Route&, const Route&) = default;
};

struct RouteTarget : zorv::MappedStruct {
  int64_t ID = 0;
  int64_t RouteID = 0;
  UUID ActorID;
  std::string NodeID;
  std::string Input;

  static constexpr RecordInfo kInfo{"RouteTarget", "route_target", &RouteTargetTable};
  static constexpr auto kColumns = std::tuple{
      Column<&RouteTarget::ID>{"ID", "id", kSerialKey},
      Column<&RouteTarget::RouteID>{"RouteID", "route_id"},
      Column<&RouteTarget::ActorID>{"ActorID", "actor_id"},
      Column<&RouteTarget::NodeID>{"NodeID", "node_id"},
      Column<&RouteTarget::Input>{"Input", "input"},
  };
  std::type_index StructType() const override { return typeid(RouteTarget); }
  friend bool operator==(const RouteTarget&, const RouteTarget&) = default;
};

struct ProcessLogEntry : zorv::MappedStruct {
  int64_t ID = 0;
  base::TimePoint Timestamp;
  UUID ProcessID;
  std::string Data;
  bool LogProcessed = false;
  bool ProcessingError = false;

  static constexpr RecordInfo kInfo{"ProcessLogEntry", "process_log_entry", &ProcessLogEntryTable};
  static constexpr auto kColumns = std::tuple{
      Column<&ProcessLogEntry::ID>{"ID", "id", kSerialKey},
      Column<&ProcessLogEntry::Timestamp>{"Timestamp", "timestamp"},
      Column<&ProcessLogEntry::ProcessID>{"ProcessID", "process_id"},
      Column<&ProcessLogEntry::Data>{"Data", "data", kText},
      Column<&ProcessLogEntry::LogProcessed>{"LogProcessed", "log_processed"},
      Column<&ProcessLogEntry::ProcessingError>{"ProcessingError", "processing_error"},
  };
  std::type_index StructType() const override { return typeid(ProcessLogEntry); }
  friend bool operator==(const ProcessLogEntry&, const ProcessLogEntry&) = default;
};

struct ProcessState : zorv::MappedStruct {
  UUID ProcessID;
  vesk::api::Process_Status Status = vesk::api::Process_Status::NOSTATUS;
  base::TimePoint StatusChanged;
  std::string StatusReason;
  std::string NodeStates;
  base::TimePoint NodeStatesChanged;
  vesk::api::LogLevel PMLevel = vesk::api::LogLevel::NOTICE;  // stored as its name
  vesk::api::PMProcess_Status PMStatus = vesk::api::PMProcess_Status::DEFAULT;
  std::string PMComment;
  base::TimePoint PMChanged;

  static constexpr RecordInfo kInfo{"ProcessState", "process_state", &ProcessStateTable};
  static constexpr auto kColumns = std::tuple{
      Column<&ProcessState::ProcessID>{"ProcessID", "process_id", kKey},
      Column<&ProcessState::Status>{"Status", "status", kTextForm},
      Column<&ProcessState::StatusChanged>{"StatusChanged", "status_changed"},
      Column<&ProcessState::StatusReason>{"StatusReason", "status_reason", kText},
      Column<&ProcessState::NodeStates>{"NodeStates", "node_states", kText},
      Column<&ProcessState::NodeStatesChanged>{"NodeStatesChanged", "node_states_changed"},
      Column<&ProcessState::PMLevel>{"PMLevel", "pm_level", kTextForm},
      Column<&ProcessState::PMStatus>{"PMStatus", "pm_status", kTextForm},
      Column<&ProcessState::PMComment>{"PMComment", "pm_comment"},
      Column<&ProcessState::PMChanged>{"PMChanged", "pm_changed"},
  };
  std::type_index StructType() const override { return typeid(ProcessState); }
  friend bool operator==(const ProcessState&, const ProcessState&) = default;
};

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_RECORDS_H_
