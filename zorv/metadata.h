// Metadata: the tables the mapper knows and the mapper of every record type.
//
// It holds the SQL builder's metadata, an ordered list of table definitions in registration
// order (the database reset drops them from last to first), and a table from record type to
// mapper. The schema model fills it once (NewModel); afterwards it is only read, from any
// number of threads.

#ifndef VESK_ZORV_METADATA_H_
#define VESK_ZORV_METADATA_H_

#include <memory>
#include <typeindex>
#include <unordered_map>

#include "sqlbuilder/table.h"
#include "zorv/mapper.h"

namespace zorv {

class Metadata {
 public:
  // Holds `builder_meta` and an empty mapper table.
  explicit Metadata(sqlbuilder::Metadata builder_meta = {})
      : builder_meta_(std::move(builder_meta)) {}

  // Appends a copy of mapper->Table() to the table list, then files the mapper under its
  // StructType(). A second mapper of one type replaces the first; its table is appended all
  // the same, so that table is then listed twice.
  void AddMapper(std::shared_ptr<const Mapper> mapper);
  // The mapper of the record's type, or null when none is registered.
  std::shared_ptr<const Mapper> GetMapper(const MappedStruct& record) const;
  // As GetMapper; a record type without a mapper is a programming error (ProgrammingError).
  const Mapper& MustGetMapper(const MappedStruct& record) const;
  // The builder's metadata itself (not a copy).
  const sqlbuilder::Metadata& GetBuilderMetadata() const { return builder_meta_; }

 private:
  sqlbuilder::Metadata builder_meta_;
  std::unordered_map<std::type_index, std::shared_ptr<const Mapper>> mappers_;
};

// A Metadata with an empty table list.
std::shared_ptr<Metadata> NewMetadata();
// A Metadata holding `builder_meta`.
std::shared_ptr<Metadata> NewMetadataFromBuilderMetadata(sqlbuilder::Metadata builder_meta);

}  // namespace zorv

#endif  // VESK_ZORV_METADATA_H_
