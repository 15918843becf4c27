// The mappers and models of process, route, route_target, process_log_entry and process_state.

#include "storage/sql/model/models.h"
#include "storage/sql/model/table_mapper_impl.h"

namespace storage::sql::model {

// A record mapped here needs its instantiation as well as its New function below.
template class TableMapper<Process>;
template class TableMapper<Route>;
template class TableMapper<RouteTarget>;
template class TableMapper<ProcessLogEntry>;
template class TableMapper<ProcessState>;

// The returned model shares the mapper that was registered with the caller's Metadata.
ProcessModel NewProcessModel(zorv::Metadata& meta) { return NewTableModel<ProcessModel>(meta); }
RouteModel NewRouteModel(zorv::Metadata& meta) { return NewTableModel<RouteModel>(meta); }
RouteTargetModel NewRouteTargetModel(zorv::Metadata& meta) {
  return NewTableModel<RouteTargetModel>(meta);
}
// NewModel registers process_log_entry and process_state ahead of route and route_target, so the
// order in this source does not decide the order in which a reset drops them.
ProcessLogEntryModel NewProcessLogEntryModel(zorv::Metadata& meta) {
  return NewTableModel<ProcessLogEntryModel>(meta);
}
ProcessStateModel NewProcessStateModel(zorv::Metadata& meta) {
  return NewTableModel<ProcessStateModel>(meta);
}

}  // namespace storage::sql::model
