/*
 * Files a mapper in two places: its table in the builder's list, the mapper itself in a hash map
 * that both lookups search by record type.
 */
#include "zorv/metadata.h"

#include "base/format.h"
#include "zorv/errors.h"
#include "zorv/type_name.h"

namespace zorv {

void Metadata::AddMapper(std::shared_ptr<const Mapper> mapper) {
  builder_meta_.AddTable(mapper->Table());
  // std::move is only a cast here: the pointer is emptied inside the assignment, after
  // StructType() has been called.
  mappers_[mapper->StructType()] = std::move(mapper);
}

std::shared_ptr<const Mapper> Metadata::GetMapper(const MappedStruct& record) const {
  auto it = mappers_.find(record.StructType());
  return it == mappers_.end() ? nullptr : it->second;
}

// The reference is borrowed from the map; replacing this type's mapper can end it.
const Mapper& Metadata::MustGetMapper(const MappedStruct& record) const {
  auto it = mappers_.find(record.StructType());
  if (it == mappers_.end()) {
    throw ProgrammingError(base::Format("zorv: no mapper registered for records of type %s",
                                        TypeName(record.StructType())));
  }
  return *it->second;
}

std::shared_ptr<Metadata> NewMetadata() { return std::make_shared<Metadata>(); }

std::shared_ptr<Metadata> NewMetadataFromBuilderMetadata(sqlbuilder::Metadata builder_meta) {
  return std::make_shared<Metadata>(std::move(builder_meta));
}

}  // namespace zorv
