// TableMapper<R>: the mapper of one table, for the record type R.
//
// One template serves all 13 tables. What differs per table is read from the record's own
// column table (R::kInfo, R::kColumns; see columns.h): its name "model/<Record>", the table
// definition, the key column and whether the database assigns it, and the columns in order
// with the record field each maps and whether it is stored as a text form. The explicit
// instantiations are in the *_zorv.cpp files. The mapper's column order is the order of
// FieldList, of Scan and of the table model's field expressions: the record's own columns
// first, the Base columns id, created_at and updated_at last.
//
// SQLValues puts the key in whenever it is set (not all zero, not 0), whatever the field names
// say; other columns come in when no names are given or when the names hold the record field's
// name exactly ("CSROrigin", not "csr_origin"); unknown names are ignored. Text forms are
// written as their text (a value without a name throws zorv::ProgrammingError with the
// enumeration's message). Scan reads plain columns straight into the record and text-form
// columns into buffers that are converted afterwards, in column order: the first failure is
// returned, the fields read before it keep their new values.
//
// A record of another type throws zorv::ProgrammingError
//   "Wrong struct type passed to the mapper. Expected &<Record>{}, got <type>"
// from SQLValues, Scan and ScanPKey; PKey and LoadAutoIncrementPKeyValue throw std::bad_cast.
// LoadAutoIncrementPKeyValue of a table whose key is not generated throws
// "<Record> has no auto increment column in its pkey".
//
// Stateless; safe from any thread.

#ifndef VESK_STORAGE_SQL_MODEL_TABLE_MAPPER_H_
#define VESK_STORAGE_SQL_MODEL_TABLE_MAPPER_H_

#include <string>
#include <vector>

#include "storage/sql/model/records.h"
#include "zorv/mapper.h"

namespace storage::sql::model {

template <class R>
class TableMapper final : public zorv::Mapper {
 public:
  TableMapper();

  bool AutoIncrementPKey() const override;
  std::vector<sqlbuilder::Clause> FieldList() const override { return fields_; }
  void LoadAutoIncrementPKeyValue(zorv::MappedStruct& record, int64_t id) const override;
  std::string_view Name() const override;
  std::vector<zorv::KeyValue> PKey(const zorv::MappedStruct& record) const override;
  sqlbuilder::Clause PKeyClause(const std::vector<zorv::KeyValue>& values) const override;
  using zorv::Mapper::SQLValues;
  zorv::ValueMap SQLValues(const zorv::MappedStruct& record,
                           const std::vector<std::string>& field_names) const override;
  base::Error Scan(sqlbuilder::Rows& rows, zorv::MappedStruct& record) const override;
  base::Error ScanPKey(sqlbuilder::Rows& rows, zorv::MappedStruct& record) const override;
  std::type_index StructType() const override { return typeid(R); }
  const sqlbuilder::TableDef& Table() const override;

 private:
  std::vector<sqlbuilder::Clause> fields_;
};

#define VESK_MODEL_MAPPER(Record)            \
  extern template class TableMapper<Record>; \
  using Record##Mapper = TableMapper<Record>

VESK_MODEL_MAPPER(Account);
VESK_MODEL_MAPPER(Actor);
VESK_MODEL_MAPPER(Envelope);
VESK_MODEL_MAPPER(Event);
VESK_MODEL_MAPPER(Item);
VESK_MODEL_MAPPER(LogEntry);
VESK_MODEL_MAPPER(Pipeline);
VESK_MODEL_MAPPER(GraphNode);
VESK_MODEL_MAPPER(Process);
VESK_MODEL_MAPPER(Route);
VESK_MODEL_MAPPER(RouteTarget);
VESK_MODEL_MAPPER(ProcessLogEntry);
VESK_MODEL_MAPPER(ProcessState);

#undef VESK_MODEL_MAPPER

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_TABLE_MAPPER_H_
