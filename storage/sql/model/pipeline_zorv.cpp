// The mappers and models of pipeline and graph_node.

#include "storage/sql/model/models.h"
#include "storage/sql/model/table_mapper_impl.h"

namespace storage::sql::model {

using detail::Col;
using detail::Form;

template <>
struct MapperTraits<Pipeline> {
  static constexpr std::string_view kName = "model/Pipeline";
  static constexpr std::string_view kRecord = "Pipeline";
  static const sqlbuilder::TableDef& Table() { return PipelineTable(); }
  static constexpr auto kKey = &Pipeline::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = false;
  static constexpr auto kColumns = std::tuple{
      Col<&Pipeline::Name>{"Name", "name"},
      Col<&Pipeline::Version>{"Version", "version"},
      Col<&Pipeline::Status, Form::kTextForm>{"Status", "status"},
      Col<&Pipeline::Edges>{"Edges", "edges"},
      Col<&Pipeline::ID>{"ID", "id"},
      Col<&Pipeline::CreatedAt>{"CreatedAt", "created_at"},
      Col<&Pipeline::UpdatedAt>{"UpdatedAt", "updated_at"},
  };
};

template class TableMapper<Pipeline>;

PipelineModel::PipelineModel(std::shared_ptr<const PipelineMapper> m)
    : TableModel(std::move(m)),
      Name(zorv::ScalarField(PipelineTable().Column("name"))),
      Version(zorv::ScalarField(PipelineTable().Column("version"))),
      Status(zorv::NewMarshaledScalarField(PipelineTable().Column("status"))),
      Edges(zorv::ScalarField(PipelineTable().Column("edges"))),
      ID(zorv::ScalarField(PipelineTable().Column("id"))),
      CreatedAt(zorv::ScalarField(PipelineTable().Column("created_at"))),
      UpdatedAt(zorv::ScalarField(PipelineTable().Column("updated_at"))) {}

PipelineModel NewPipelineModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const PipelineMapper>();
  meta.AddMapper(mapper);
  return PipelineModel(std::move(mapper));
}

template <>
struct MapperTraits<GraphNode> {
  static constexpr std::string_view kName = "model/GraphNode";
  static constexpr std::string_view kRecord = "GraphNode";
  static const sqlbuilder::TableDef& Table() { return GraphNodeTable(); }
  static constexpr auto kKey = &GraphNode::ID;
  static constexpr std::string_view kKeyColumn = "id";
  static constexpr bool kAutoIncrement = true;
  static constexpr auto kColumns = std::tuple{
      Col<&GraphNode::ID>{"ID", "id"},
      Col<&GraphNode::PipelineID>{"PipelineID", "pipeline_id"},
      Col<&GraphNode::NodeID>{"NodeID", "node_id"},
      Col<&GraphNode::Type>{"Type", "type"},
      Col<&GraphNode::ActorIDs>{"ActorIDs", "actor_ids"},
      Col<&GraphNode::Actors>{"Actors", "actors"},
      Col<&GraphNode::Roles>{"Roles", "roles"},
      Col<&GraphNode::RoleBroadcast>{"RoleBroadcast", "role_broadcast"},
      Col<&GraphNode::SourceMatchEventTypes>{"SourceMatchEventTypes", "source_match_event_types"},
      Col<&GraphNode::Inputs>{"Inputs", "inputs"},
      Col<&GraphNode::Outputs>{"Outputs", "outputs"},
  };
};

template class TableMapper<GraphNode>;

GraphNodeModel::GraphNodeModel(std::shared_ptr<const GraphNodeMapper> m)
    : TableModel(std::move(m)),
      ID(zorv::ScalarField(GraphNodeTable().Column("id"))),
      PipelineID(zorv::ScalarField(GraphNodeTable().Column("pipeline_id"))),
      NodeID(zorv::ScalarField(GraphNodeTable().Column("node_id"))),
      Type(zorv::ScalarField(GraphNodeTable().Column("type"))),
      ActorIDs(zorv::ScalarField(GraphNodeTable().Column("actor_ids"))),
      Actors(zorv::ScalarField(GraphNodeTable().Column("actors"))),
      Roles(zorv::ScalarField(GraphNodeTable().Column("roles"))),
      RoleBroadcast(zorv::ScalarField(GraphNodeTable().Column("role_broadcast"))),
      SourceMatchEventTypes(zorv::ScalarField(GraphNodeTable().Column("source_match_event_types"))),
      Inputs(zorv::ScalarField(GraphNodeTable().Column("inputs"))),
      Outputs(zorv::ScalarField(GraphNodeTable().Column("outputs"))) {}

GraphNodeModel NewGraphNodeModel(zorv::Metadata& meta) {
  auto mapper = std::make_shared<const GraphNodeMapper>();
  meta.AddMapper(mapper);
  return GraphNodeModel(std::move(mapper));
}

}  // namespace storage::sql::model
