// The mappers and models of pipeline and graph_node.

#include "storage/sql/model/models.h"
#include "storage/sql/model/table_mapper_impl.h"

namespace storage::sql::model {

template class TableMapper<Pipeline>;
template class TableMapper<GraphNode>;

PipelineModel NewPipelineModel(zorv::Metadata& meta) { return NewTableModel<PipelineModel>(meta); }
GraphNodeModel NewGraphNodeModel(zorv::Metadata& meta) {
  return NewTableModel<GraphNodeModel>(meta);
}

}  // namespace storage::sql::model
