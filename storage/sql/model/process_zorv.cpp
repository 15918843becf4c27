// The mappers and models of process, route, route_target, process_log_entry and process_state.

#include "storage/sql/model/models.h"
#include "storage/sql/model/table_mapper_impl.h"

namespace storage::sql::model {

using detail::Col;
using detail::Form;

template <>
struct MapperTraits<Process> {
  static constexpr std::string_view kName = "model/Process";
  static constexpr std::string_view kRecord = "Process";
  static const sqlbuilder::TableDef& Table() { return ProcessTable(); }
  static constexpr auto kKey = &Process::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = false;
  static constexpr auto kColumns = std::tuple{
      Col<&Process::TriggerEmitterID>{"TriggerEmitterID", "trigger_emitter_id"},
      Col<&Process::TriggerEnvelopeID>{"TriggerEnvelopeID", "trigger_envelope_id"},
      Col<&Process::PipelineID>{"PipelineID", "pipeline_id"},
      Col<&Process::SourceNodeID>{"SourceNodeID", "source_node_id"},
      Col<&Process::SourceSlotID>{"SourceSlotID", "source_slot_id"},
      Col<&Process::ID>{"ID", "id"},
      Col<&Process::CreatedAt>{"CreatedAt", "created_at"},
      Col<&Process::UpdatedAt>{"UpdatedAt", "updated_at"},
  };
};

template class TableMapper<Process>;

ProcessModel::ProcessModel(std::shared_ptr<const ProcessMapper> m)
    : TableModel(std::move(m)),
      TriggerEmitterID(zorv::ScalarField(ProcessTable().Column("trigger_emitter_id"))),
      TriggerEnvelopeID(zorv::ScalarField(ProcessTable().Column("trigger_envelope_id"))),
      PipelineID(zorv::ScalarField(ProcessTable().Column("pipeline_id"))),
      SourceNodeID(zorv::ScalarField(ProcessTable().Column("source_node_id"))),
      SourceSlotID(zorv::ScalarField(ProcessTable().Column("source_slot_id"))),
      ID(zorv::ScalarField(ProcessTable().Column("id"))),
      CreatedAt(zorv::ScalarField(ProcessTable().Column("created_at"))),
      UpdatedAt(zorv::ScalarField(ProcessTable().Column("updated_at"))) {}

ProcessModel NewProcessModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const ProcessMapper>();
  meta.AddMapper(mapper);
  return ProcessModel(std::move(mapper));
}

template <>
struct MapperTraits<Route> {
  static constexpr std::string_view kName = "model/Route";
  static constexpr std::string_view kRecord = "Route";
  static const sqlbuilder::TableDef& Table() { return RouteTable(); }
  static constexpr auto kKey = &Route::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = true;
  static constexpr auto kColumns = std::tuple{
      Col<&Route::ID>{"ID", "id"},
      Col<&Route::ProcessID>{"ProcessID", "process_id"},
      Col<&Route::Source>{"Source", "source"},
      Col<&Route::EnvelopeID>{"EnvelopeID", "envelope_id"},
  };
};

template class TableMapper<Route>;

RouteModel::RouteModel(std::shared_ptr<const RouteMapper> m)
    : TableModel(std::move(m)),
      ID(zorv::ScalarField(RouteTable().Column("id"))),
      ProcessID(zorv::ScalarField(RouteTable().Column("process_id"))),
      Source(zorv::ScalarField(RouteTable().Column("source"))),
      EnvelopeID(zorv::ScalarField(RouteTable().Column("envelope_id"))) {}

RouteModel NewRouteModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const RouteMapper>();
  meta.AddMapper(mapper);
  return RouteModel(std::move(mapper));
}

template <>
struct MapperTraits<RouteTarget> {
  static constexpr std::string_view kName = "model/RouteTarget";
  static constexpr std::string_view kRecord = "RouteTarget";
  static const sqlbuilder::TableDef& Table() { return RouteTargetTable(); }
  static constexpr auto kKey = &RouteTarget::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = true;
  static constexpr auto kColumns = std::tuple{
      Col<&RouteTarget::ID>{"ID", "id"},
      Col<&RouteTarget::RouteID>{"RouteID", "route_id"},
      Col<&RouteTarget::ActorID>{"ActorID", "actor_id"},
      Col<&RouteTarget::NodeID>{"NodeID", "node_id"},
      Col<&RouteTarget::Input>{"Input", "input"},
  };
};

template class TableMapper<RouteTarget>;

RouteTargetModel::RouteTargetModel(std::shared_ptr<const RouteTargetMapper> m)
    : TableModel(std::move(m)),
      ID(zorv::ScalarField(RouteTargetTable().Column("id"))),
      RouteID(zorv::ScalarField(RouteTargetTable().Column("route_id"))),
      ActorID(zorv::ScalarField(RouteTargetTable().Column("actor_id"))),
      NodeID(zorv::ScalarField(RouteTargetTable().Column("node_id"))),
      Input(zorv::ScalarField(RouteTargetTable().Column("input"))) {}

RouteTargetModel NewRouteTargetModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const RouteTargetMapper>();
  meta.AddMapper(mapper);
  return RouteTargetModel(std::move(mapper));
}

template <>
struct MapperTraits<ProcessLogEntry> {
  static constexpr std::string_view kName = "model/ProcessLogEntry";
  static constexpr std::string_view kRecord = "ProcessLogEntry";
  static const sqlbuilder::TableDef& Table() { return ProcessLogEntryTable(); }
  static constexpr auto kKey = &ProcessLogEntry::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = true;
  static constexpr auto kColumns = std::tuple{
      Col<&ProcessLogEntry::ID>{"ID", "id"},
      Col<&ProcessLogEntry::Timestamp>{"Timestamp", "timestamp"},
      Col<&ProcessLogEntry::ProcessID>{"ProcessID", "process_id"},
      Col<&ProcessLogEntry::Data>{"Data", "data"},
      Col<&ProcessLogEntry::LogProcessed>{"LogProcessed", "log_processed"},
      Col<&ProcessLogEntry::ProcessingError>{"ProcessingError", "processing_error"},
  };
};

template class TableMapper<ProcessLogEntry>;

ProcessLogEntryModel::ProcessLogEntryModel(std::shared_ptr<const ProcessLogEntryMapper> m)
    : TableModel(std::move(m)),
      ID(zorv::ScalarField(ProcessLogEntryTable().Column("id"))),
      Timestamp(zorv::ScalarField(ProcessLogEntryTable().Column("timestamp"))),
      ProcessID(zorv::ScalarField(ProcessLogEntryTable().Column("process_id"))),
      Data(zorv::ScalarField(ProcessLogEntryTable().Column("data"))),
      LogProcessed(zorv::ScalarField(ProcessLogEntryTable().Column("log_processed"))),
      ProcessingError(zorv::ScalarField(ProcessLogEntryTable().Column("processing_error"))) {}

ProcessLogEntryModel NewProcessLogEntryModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const ProcessLogEntryMapper>();
  meta.AddMapper(mapper);
  return ProcessLogEntryModel(std::move(mapper));
}

template <>
struct MapperTraits<ProcessState> {
  static constexpr std::string_view kName = "model/ProcessState";
  static constexpr std::string_view kRecord = "ProcessState";
  static const sqlbuilder::TableDef& Table() { return ProcessStateTable(); }
  static constexpr auto kKey = &ProcessState::ProcessID;
  static constexpr std::string_view kKeyColumn = "process_id";
  static constexpr bool kAutoIncrement = false;
  static constexpr auto kColumns = std::tuple{
      Col<&ProcessState::ProcessID>{"ProcessID", "process_id"},
      Col<&ProcessState::Status, Form::kTextForm>{"Status", "status"},
      Col<&ProcessState::StatusChanged>{"StatusChanged", "status_changed"},
      Col<&ProcessState::StatusReason>{"StatusReason", "status_reason"},
      Col<&ProcessState::NodeStates>{"NodeStates", "node_states"},
      Col<&ProcessState::NodeStatesChanged>{"NodeStatesChanged", "node_states_changed"},
      Col<&ProcessState::PMLevel, Form::kTextForm>{"PMLevel", "pm_level"},
      Col<&ProcessState::PMStatus, Form::kTextForm>{"PMStatus", "pm_status"},
      Col<&ProcessState::PMComment>{"PMComment", "pm_comment"},
      Col<&ProcessState::PMChanged>{"PMChanged", "pm_changed"},
  };
};

template class TableMapper<ProcessState>;

ProcessStateModel::ProcessStateModel(std::shared_ptr<const ProcessStateMapper> m)
    : TableModel(std::move(m)),
      ProcessID(zorv::ScalarField(ProcessStateTable().Column("process_id"))),
      Status(zorv::NewMarshaledScalarField(ProcessStateTable().Column("status"))),
      StatusChanged(zorv::ScalarField(ProcessStateTable().Column("status_changed"))),
      StatusReason(zorv::ScalarField(ProcessStateTable().Column("status_reason"))),
      NodeStates(zorv::ScalarField(ProcessStateTable().Column("node_states"))),
      NodeStatesChanged(zorv::ScalarField(ProcessStateTable().Column("node_states_changed"))),
      PMLevel(zorv::NewMarshaledScalarField(ProcessStateTable().Column("pm_level"))),
      PMStatus(zorv::NewMarshaledScalarField(ProcessStateTable().Column("pm_status"))),
      PMComment(zorv::ScalarField(ProcessStateTable().Column("pm_comment"))),
      PMChanged(zorv::ScalarField(ProcessStateTable().Column("pm_changed"))) {}

ProcessStateModel NewProcessStateModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const ProcessStateMapper>();
  meta.AddMapper(mapper);
  return ProcessStateModel(std::move(mapper));
}

}  // namespace storage::sql::model
