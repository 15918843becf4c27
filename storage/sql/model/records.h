// The records of the daemon's 13 tables: one field per column.
//
// Base holds the key and the time stamps of the records that have them (Account, Actor,
// Envelope, Pipeline, Process). Before an insert it gives an all-zero ID a new random
// version-4 UUID and sets CreatedAt and UpdatedAt to the current time; before an update it
// renews UpdatedAt. The times are taken in UTC and cut to microseconds, the precision the
// database keeps, so a record read back equals the one written.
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
#include <typeindex>
#include <vector>

#include "base/error.h"
#include "base/time_point.h"
#include "sqlbuilder/value.h"
#include "storage/reception_status.h"
#include "storage/sql/model/nulltime.h"
#include "storage/sql/model/values.h"
#include "uuid/null_uuid.h"
#include "vesk/api/enums.h"
#include "vesk/api/item.h"
#include "vesk/api/records.h"
#include "vesk/api/uuid.h"
#include "zorv/mapper.h"

namespace storage::sql::model {

using vesk::api::UUID;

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

struct Account : Base, zorv::MappedStruct {
  std::string Name;
  vesk::api::Account_Type Type = vesk::api::Account_Type::NOTYPE;
  vesk::api::Account_Status Status = vesk::api::Account_Status::NOSTATUS;
  std::string CSR;
  vesk::api::Account_CSROrigin CSROrigin = vesk::api::Account_CSROrigin::ANONYMOUS;
  std::string Cert;
  std::string APIKey;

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

  std::type_index StructType() const override { return typeid(Event); }
  friend bool operator==(const Event&, const Event&) = default;
};

struct Item : zorv::MappedStruct {
  int64_t ID = 0;
  int64_t EventID = 0;
  uint64_t Batch = 0;
  int64_t Index = 0;  // column index_
  sqlbuilder::Bytes Data;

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

  std::type_index StructType() const override { return typeid(LogEntry); }
  friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

struct Pipeline : Base, zorv::MappedStruct {
  std::string Name;
  std::string Version;
  vesk::api::PipelineInfo_Status Status = vesk::api::PipelineInfo_Status::DRAFT;
  std::string Edges;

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

  std::type_index StructType() const override { return typeid(GraphNode); }
  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

struct Process : Base, zorv::MappedStruct {
  UUID TriggerEmitterID;
  UUID TriggerEnvelopeID;
  UUID PipelineID;
  std::string SourceNodeID;
  std::string SourceSlotID;

  std::type_index StructType() const override { return typeid(Process); }
  friend bool operator==(const Process&, const Process&) = default;
};

struct Route : zorv::MappedStruct {
  int64_t ID = 0;
  UUID ProcessID;
  std::string Source;
  UUID EnvelopeID;

  std::type_index StructType() const override { return typeid(Route); }
  friend bool operator==(const Route&, const Route&) = default;
};

struct RouteTarget : zorv::MappedStruct {
  int64_t ID = 0;
  int64_t RouteID = 0;
  UUID ActorID;
  std::string NodeID;
  std::string Input;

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

  std::type_index StructType() const override { return typeid(ProcessState); }
  friend bool operator==(const ProcessState&, const ProcessState&) = default;
};

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_RECORDS_H_
