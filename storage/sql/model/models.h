// The table models: a table's mapper plus one field expression per column, named after the
// record field, in the mapper's column order. Columns stored as an enumeration's text form have
// a zorv::MarshaledScalarField, every other column a zorv::ScalarField.
//
//   Model m = NewModel();
//   db->Query(m.Actor).Where(m.Actor.Kind.Eq(vesk::api::Actor_Kind::EMITTER)).All(actors);
//
// Each New<Table>Model makes the table's mapper, registers it with the Metadata (which appends
// the table to its list and files the mapper under the record type) and returns the model.
// Models are immutable values; copies share the one mapper. Safe from any thread.

#ifndef VESK_STORAGE_SQL_MODEL_MODELS_H_
#define VESK_STORAGE_SQL_MODEL_MODELS_H_

#include <memory>

#include "storage/sql/model/table_mapper.h"
#include "zorv/field.h"
#include "zorv/mapper.h"
#include "zorv/metadata.h"

namespace storage::sql::model {

template <class M>
struct TableModel : zorv::MapperProvider {
  explicit TableModel(std::shared_ptr<const M> m) : mapper(std::move(m)) {}
  std::shared_ptr<const zorv::Mapper> GetMapper() const override { return mapper; }
  std::shared_ptr<const M> mapper;
};

struct AccountModel : TableModel<AccountMapper> {
  explicit AccountModel(std::shared_ptr<const AccountMapper> m);
  zorv::ScalarField Name;
  zorv::MarshaledScalarField Type;
  zorv::MarshaledScalarField Status;
  zorv::ScalarField CSR;
  zorv::MarshaledScalarField CSROrigin;
  zorv::ScalarField Cert;
  zorv::ScalarField APIKey;
  zorv::ScalarField ID;
  zorv::ScalarField CreatedAt;
  zorv::ScalarField UpdatedAt;
};

struct ActorModel : TableModel<ActorMapper> {
  explicit ActorModel(std::shared_ptr<const ActorMapper> m);
  zorv::ScalarField Name;
  zorv::ScalarField AccountID;
  zorv::MarshaledScalarField Kind;
  zorv::ScalarField Role;
  zorv::MarshaledScalarField Status;
  zorv::ScalarField Online;
  zorv::ScalarField Unresponsive;
  zorv::ScalarField LastSeen;
  zorv::ScalarField Config;
  zorv::ScalarField ID;
  zorv::ScalarField CreatedAt;
  zorv::ScalarField UpdatedAt;
};

struct EnvelopeModel : TableModel<EnvelopeMapper> {
  explicit EnvelopeModel(std::shared_ptr<const EnvelopeMapper> m);
  zorv::ScalarField TypesKnown;
  zorv::MarshaledScalarField Status;
  zorv::ScalarField Error;
  zorv::ScalarField ID;
  zorv::ScalarField CreatedAt;
  zorv::ScalarField UpdatedAt;
};

struct EventModel : TableModel<EventMapper> {
  explicit EventModel(std::shared_ptr<const EventMapper> m);
  zorv::ScalarField ID;
  zorv::ScalarField EnvelopeID;
  zorv::ScalarField EventID;
  zorv::ScalarField EventType;
  zorv::MarshaledScalarField Status;
  zorv::ScalarField ItemCount;
  zorv::ScalarField Checksum;
  zorv::ScalarField Validator;
};

struct ItemModel : TableModel<ItemMapper> {
  explicit ItemModel(std::shared_ptr<const ItemMapper> m);
  zorv::ScalarField ID;
  zorv::ScalarField EventID;
  zorv::ScalarField Batch;
  zorv::ScalarField Index;
  zorv::ScalarField Data;
};

struct LogEntryModel : TableModel<LogEntryMapper> {
  explicit LogEntryModel(std::shared_ptr<const LogEntryMapper> m);
  zorv::ScalarField ID;
  zorv::ScalarField EnvelopeID;
  zorv::ScalarField ActorID;
  zorv::ScalarField ProcessID;
  zorv::ScalarField NodeID;
  zorv::ScalarField Time;
  zorv::ScalarField Level;
  zorv::ScalarField Text;
};

struct PipelineModel : TableModel<PipelineMapper> {
  explicit PipelineModel(std::shared_ptr<const PipelineMapper> m);
  zorv::ScalarField Name;
  zorv::ScalarField Version;
  zorv::MarshaledScalarField Status;
  zorv::ScalarField Edges;
  zorv::ScalarField ID;
  zorv::ScalarField CreatedAt;
  zorv::ScalarField UpdatedAt;
};

struct GraphNodeModel : TableModel<GraphNodeMapper> {
  explicit GraphNodeModel(std::shared_ptr<const GraphNodeMapper> m);
  zorv::ScalarField ID;
  zorv::ScalarField PipelineID;
  zorv::ScalarField NodeID;
  zorv::ScalarField Type;
  zorv::ScalarField ActorIDs;
  zorv::ScalarField Actors;
  zorv::ScalarField Roles;
  zorv::ScalarField RoleBroadcast;
  zorv::ScalarField SourceMatchEventTypes;
  zorv::ScalarField Inputs;
  zorv::ScalarField Outputs;
};

struct ProcessModel : TableModel<ProcessMapper> {
  explicit ProcessModel(std::shared_ptr<const ProcessMapper> m);
  zorv::ScalarField TriggerEmitterID;
  zorv::ScalarField TriggerEnvelopeID;
  zorv::ScalarField PipelineID;
  zorv::ScalarField SourceNodeID;
  zorv::ScalarField SourceSlotID;
  zorv::ScalarField ID;
  zorv::ScalarField CreatedAt;
  zorv::ScalarField UpdatedAt;
};

struct RouteModel : TableModel<RouteMapper> {
  explicit RouteModel(std::shared_ptr<const RouteMapper> m);
  zorv::ScalarField ID;
  zorv::ScalarField ProcessID;
  zorv::ScalarField Source;
  zorv::ScalarField EnvelopeID;
};

struct RouteTargetModel : TableModel<RouteTargetMapper> {
  explicit RouteTargetModel(std::shared_ptr<const RouteTargetMapper> m);
  zorv::ScalarField ID;
  zorv::ScalarField RouteID;
  zorv::ScalarField ActorID;
  zorv::ScalarField NodeID;
  zorv::ScalarField Input;
};

struct ProcessLogEntryModel : TableModel<ProcessLogEntryMapper> {
  explicit ProcessLogEntryModel(std::shared_ptr<const ProcessLogEntryMapper> m);
  zorv::ScalarField ID;
  zorv::ScalarField Timestamp;
  zorv::ScalarField ProcessID;
  zorv::ScalarField Data;
  zorv::ScalarField LogProcessed;
  zorv::ScalarField ProcessingError;
};

struct ProcessStateModel : TableModel<ProcessStateMapper> {
  explicit ProcessStateModel(std::shared_ptr<const ProcessStateMapper> m);
  zorv::ScalarField ProcessID;
  zorv::MarshaledScalarField Status;
  zorv::ScalarField StatusChanged;
  zorv::ScalarField StatusReason;
  zorv::ScalarField NodeStates;
  zorv::ScalarField NodeStatesChanged;
  zorv::MarshaledScalarField PMLevel;
  zorv::MarshaledScalarField PMStatus;
  zorv::ScalarField PMComment;
  zorv::ScalarField PMChanged;
};

AccountModel NewAccountModel(zorv::Metadata& meta);
ActorModel NewActorModel(zorv::Metadata& meta);
EnvelopeModel NewEnvelopeModel(zorv::Metadata& meta);
EventModel NewEventModel(zorv::Metadata& meta);
ItemModel NewItemModel(zorv::Metadata& meta);
LogEntryModel NewLogEntryModel(zorv::Metadata& meta);
PipelineModel NewPipelineModel(zorv::Metadata& meta);
GraphNodeModel NewGraphNodeModel(zorv::Metadata& meta);
ProcessModel NewProcessModel(zorv::Metadata& meta);
RouteModel NewRouteModel(zorv::Metadata& meta);
RouteTargetModel NewRouteTargetModel(zorv::Metadata& meta);
ProcessLogEntryModel NewProcessLogEntryModel(zorv::Metadata& meta);
ProcessStateModel NewProcessStateModel(zorv::Metadata& meta);

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_MODELS_H_
