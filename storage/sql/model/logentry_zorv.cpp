// The mapper and model of log_entry.

#include "storage/sql/model/models.h"
#include "storage/sql/model/table_mapper_impl.h"

namespace storage::sql::model {

using detail::Col;
using detail::Form;

template <>
struct MapperTraits<LogEntry> {
  static constexpr std::string_view kName = "model/LogEntry";
  static constexpr std::string_view kRecord = "LogEntry";
  static const sqlbuilder::TableDef& Table() { return LogEntryTable(); }
  static constexpr auto kKey = &LogEntry::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = true;
  static constexpr auto kColumns = std::tuple{
      Col<&LogEntry::ID>{"ID", "id"},
      Col<&LogEntry::EnvelopeID>{"EnvelopeID", "envelope_id"},
      Col<&LogEntry::ActorID>{"ActorID", "actor_id"},
      Col<&LogEntry::ProcessID>{"ProcessID", "process_id"},
      Col<&LogEntry::NodeID>{"NodeID", "node_id"},
      Col<&LogEntry::Time>{"Time", "time"},
      Col<&LogEntry::Level>{"Level", "level"},
      Col<&LogEntry::Text>{"Text", "text"},
  };
};

template class TableMapper<LogEntry>;

LogEntryModel::LogEntryModel(std::shared_ptr<const LogEntryMapper> m)
    : TableModel(std::move(m)),
      ID(zorv::ScalarField(LogEntryTable().Column("id"))),
      EnvelopeID(zorv::ScalarField(LogEntryTable().Column("envelope_id"))),
      ActorID(zorv::ScalarField(LogEntryTable().Column("actor_id"))),
      ProcessID(zorv::ScalarField(LogEntryTable().Column("process_id"))),
      NodeID(zorv::ScalarField(LogEntryTable().Column("node_id"))),
      Time(zorv::ScalarField(LogEntryTable().Column("time"))),
      Level(zorv::ScalarField(LogEntryTable().Column("level"))),
      Text(zorv::ScalarField(LogEntryTable().Column("text"))) {}

LogEntryModel NewLogEntryModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const LogEntryMapper>();
  meta.AddMapper(mapper);
  return LogEntryModel(std::move(mapper));
}

}  // namespace storage::sql::model
