// The mapper and model of log_entry.

#include "storage/sql/model/models.h"
#include "storage/sql/model/table_mapper_impl.h"

namespace storage::sql::model {

template class TableMapper<LogEntry>;

LogEntryModel NewLogEntryModel(zorv::Metadata& meta) { return NewTableModel<LogEntryModel>(meta); }

}  // namespace storage::sql::model
