// The table models: a table's mapper plus one field expression per column, named after the
// record field, in the mapper's column order. Each field expression is derived from the
// record's column table (columns.h): a zorv::MarshaledScalarField for a column stored as an
// enumeration's text form, a zorv::ScalarField for every other column, over that column of the
// table definition.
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
#include <utility>

#include "storage/sql/model/table_mapper.h"
#include "zorv/field.h"
#include "zorv/mapper.h"
#include "zorv/metadata.h"

namespace storage::sql::model {

template <class R>
struct TableModel : zorv::MapperProvider {
  using Mapper = TableMapper<R>;
  explicit TableModel(std::shared_ptr<const Mapper> m) : mapper(std::move(m)) {}
  std::shared_ptr<const zorv::Mapper> GetMapper() const override { return mapper; }
  std::shared_ptr<const Mapper> mapper;

 protected:
  // The field expression of the column that maps `Member`.
  template <auto Member>
  static auto FieldOf() {
    constexpr const auto& c = ColumnOf<R, Member>();
    zorv::ScalarField field(R::kInfo.definition().Column(c.name.view()));
    if constexpr (c.Has(kTextForm)) {
      return zorv::MarshaledScalarField(std::move(field));
    } else {
      return field;
    }
  }
};

// The field expression of Record's field Name, as a member of Record's table model.
#define VESK_MODEL_FIELD(Record, Name) \
  decltype(FieldOf<&Record::Name>()) Name = FieldOf<&Record::Name>()

struct AccountModel : TableModel<Account> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(Account, Name);
  VESK_MODEL_FIELD(Account, Type);
  VESK_MODEL_FIELD(Account, Status);
  VESK_MODEL_FIELD(Account, CSR);
  VESK_MODEL_FIELD(Account, CSROrigin);
  VESK_MODEL_FIELD(Account, Cert);
  VESK_MODEL_FIELD(Account, APIKey);
  VESK_MODEL_FIELD(Account, ID);
  VESK_MODEL_FIELD(Account, CreatedAt);
  VESK_MODEL_FIELD(Account, UpdatedAt);
};

struct ActorModel : TableModel<Actor> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(Actor, Name);
  VESK_MODEL_FIELD(Actor, AccountID);
  VESK_MODEL_FIELD(Actor, Kind);
  VESK_MODEL_FIELD(Actor, Role);
  VESK_MODEL_FIELD(Actor, Status);
  VESK_MODEL_FIELD(Actor, Online);
  VESK_MODEL_FIELD(Actor, Unresponsive);
  VESK_MODEL_FIELD(Actor, LastSeen);
  VESK_MODEL_FIELD(Actor, Config);
  VESK_MODEL_FIELD(Actor, ID);
  VESK_MODEL_FIELD(Actor, CreatedAt);
  VESK_MODEL_FIELD(Actor, UpdatedAt);
};

struct EnvelopeModel : TableModel<Envelope> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(Envelope, TypesKnown);
  VESK_MODEL_FIELD(Envelope, Status);
  VESK_MODEL_FIELD(Envelope, Error);
  VESK_MODEL_FIELD(Envelope, ID);
  VESK_MODEL_FIELD(Envelope, CreatedAt);
  VESK_MODEL_FIELD(Envelope, UpdatedAt);
};

struct EventModel : TableModel<Event> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(Event, ID);
  VESK_MODEL_FIELD(Event, EnvelopeID);
  VESK_MODEL_FIELD(Event, EventID);
  VESK_MODEL_FIELD(Event, EventType);
  VESK_MODEL_FIELD(Event, Status);
  VESK_MODEL_FIELD(Event, ItemCount);
  VESK_MODEL_FIELD(Event, Checksum);
  VESK_MODEL_FIELD(Event, Validator);
};

struct ItemModel : TableModel<Item> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(Item, ID);
  VESK_MODEL_FIELD(Item, EventID);
  VESK_MODEL_FIELD(Item, Batch);
  VESK_MODEL_FIELD(Item, Index);
  VESK_MODEL_FIELD(Item, Data);
};

struct LogEntryModel : TableModel<LogEntry> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(LogEntry, ID);
  VESK_MODEL_FIELD(LogEntry, EnvelopeID);
  VESK_MODEL_FIELD(LogEntry, ActorID);
  VESK_MODEL_FIELD(LogEntry, ProcessID);
  VESK_MODEL_FIELD(LogEntry, NodeID);
  VESK_MODEL_FIELD(LogEntry, Time);
  VESK_MODEL_FIELD(LogEntry, Level);
  VESK_MODEL_FIELD(LogEntry, Text);
};

struct PipelineModel : TableModel<Pipeline> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(Pipeline, Name);
  VESK_MODEL_FIELD(Pipeline, Version);
  VESK_MODEL_FIELD(Pipeline, Status);
  VESK_MODEL_FIELD(Pipeline, Edges);
  VESK_MODEL_FIELD(Pipeline, ID);
  VESK_MODEL_FIELD(Pipeline, CreatedAt);
  VESK_MODEL_FIELD(Pipeline, UpdatedAt);
};

struct GraphNodeModel : TableModel<GraphNode> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(GraphNode, ID);
  VESK_MODEL_FIELD(GraphNode, PipelineID);
  VESK_MODEL_FIELD(GraphNode, NodeID);
  VESK_MODEL_FIELD(GraphNode, Type);
  VESK_MODEL_FIELD(GraphNode, ActorIDs);
  VESK_MODEL_FIELD(GraphNode, Actors);
  VESK_MODEL_FIELD(GraphNode, Roles);
  VESK_MODEL_FIELD(GraphNode, RoleBroadcast);
  VESK_MODEL_FIELD(GraphNode, SourceMatchEventTypes);
  VESK_MODEL_FIELD(GraphNode, Inputs);
  VESK_MODEL_FIELD(GraphNode, Outputs);
};

struct ProcessModel : TableModel<Process> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(Process, TriggerEmitterID);
  VESK_MODEL_FIELD(Process, TriggerEnvelopeID);
  VESK_MODEL_FIELD(Process, PipelineID);
  VESK_MODEL_FIELD(Process, SourceNodeID);
  VESK_MODEL_FIELD(Process, SourceSlotID);
  VESK_MODEL_FIELD(Process, ID);
  VESK_MODEL_FIELD(Process, CreatedAt);
  VESK_MODEL_FIELD(Process, UpdatedAt);
};

struct RouteModel : TableModel<Route> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(Route, ID);
  VESK_MODEL_FIELD(Route, ProcessID);
  VESK_MODEL_FIELD(Route, Source);
  VESK_MODEL_FIELD(Route, EnvelopeID);
};

struct RouteTargetModel : TableModel<RouteTarget> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(RouteTarget, ID);
  VESK_MODEL_FIELD(RouteTarget, RouteID);
  VESK_MODEL_FIELD(RouteTarget, ActorID);
  VESK_MODEL_FIELD(RouteTarget, NodeID);
  VESK_MODEL_FIELD(RouteTarget, Input);
};

struct ProcessLogEntryModel : TableModel<ProcessLogEntry> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(ProcessLogEntry, ID);
  VESK_MODEL_FIELD(ProcessLogEntry, Timestamp);
  VESK_MODEL_FIELD(ProcessLogEntry, ProcessID);
  VESK_MODEL_FIELD(ProcessLogEntry, Data);
  VESK_MODEL_FIELD(ProcessLogEntry, LogProcessed);
  VESK_MODEL_FIELD(ProcessLogEntry, ProcessingError);
};

struct ProcessStateModel : TableModel<ProcessState> {
  using TableModel::TableModel;
  VESK_MODEL_FIELD(ProcessState, ProcessID);
  VESK_MODEL_FIELD(ProcessState, Status);
  VESK_MODEL_FIELD(ProcessState, StatusChanged);
  VESK_MODEL_FIELD(ProcessState, StatusReason);
  VESK_MODEL_FIELD(ProcessState, NodeStates);
  VESK_MODEL_FIELD(ProcessState, NodeStatesChanged);
  VESK_MODEL_FIELD(ProcessState, PMLevel);
  VESK_MODEL_FIELD(ProcessState, PMStatus);
  VESK_MODEL_FIELD(ProcessState, PMComment);
  VESK_MODEL_FIELD(ProcessState, PMChanged);
};

#undef VESK_MODEL_FIELD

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

// Makes the model's mapper, registers it and returns the model (the New<Table>Model functions).
template <class M>
M NewTableModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const typename M::Mapper>();
  meta.AddMapper(mapper);
  return M(std::move(mapper));
}

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_MODELS_H_
