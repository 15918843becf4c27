// The schema as PostgreSQL text: CREATE TABLE/INDEX of all 13 tables and their DROP
// statements, and the registration order of NewModel.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "sqlbuilder/dialect.h"
#include "sqlbuilder/statement.h"
#include "storage/sql/model/model.h"
#include "storage/sql/model/tables.h"

namespace storage::sql::model {
namespace {

// Compiles a statement to PostgreSQL text. A failed compile is recorded with its error and yields
// an empty string, so the caller's comparison fails too and the remaining tables are still tested.
std::string Sql(const sqlbuilder::Stmt& s) {
  base::Result<sqlbuilder::Compiled> c = s.Compile(sqlbuilder::Postgres());
  // EXPECT_TRUE and not ASSERT_TRUE: gtest's ASSERT macros return without a value, which does not
  // compile in a function returning a string.
  EXPECT_TRUE(c.ok()) << c.error().Text();
  return c.ok() ? c->sql() : "";
}

struct DdlCase {
  // A function and not the definition itself, so a table is asked for only when a test runs and
  // not while kDdl is initialised.
  const sqlbuilder::TableDef& (*table)();
  const char* create;
};

// The declared types show up here in their PostgreSQL form: a serial key is BIGSERIAL, a blob is
// bytea, and the unsigned 32-bit checksum is widened to BIGINT, since 4294967295 does not fit a
// signed INT. Foreign keys decide what a delete does: removing an envelope takes its events and
// their items along, but PostgreSQL refuses it while a process or a log entry still refers to it.
// Removing an account only clears actor.account_id. process.pipeline_id has no foreign key, so the
// database does not check that the pipeline exists.
const DdlCase kDdl[] = {
    {AccountTable,
     "CREATE TABLE account (\n"
     "\tname VARCHAR(255) NOT NULL,\n"
     "\ttype VARCHAR(255) NOT NULL,\n"
     "\tstatus VARCHAR(255) NOT NULL,\n"
     "\tcsr TEXT NOT NULL,\n"
     "\tcsr_origin VARCHAR(255) NOT NULL,\n"
     "\tcert TEXT NOT NULL,\n"
     "\tapi_key VARCHAR(255) NOT NULL,\n"
     "\tid UUID NOT NULL PRIMARY KEY,\n"
     "\tcreated_at TIMESTAMP NOT NULL,\n"
     "\tupdated_at TIMESTAMP NULL,\n"
     "\tCONSTRAINT u_account_name UNIQUE(name)\n"
     ");"},
    {ActorTable,
     "CREATE TABLE actor (\n"
     "\tname VARCHAR(255) NOT NULL,\n"
     "\taccount_id UUID NULL,\n"
     "\tkind VARCHAR(255) NOT NULL,\n"
     "\trole VARCHAR(255) NOT NULL,\n"
     "\tstatus VARCHAR(255) NOT NULL,\n"
     "\tonline BOOLEAN NOT NULL,\n"
     "\tunresponsive BOOLEAN NOT NULL,\n"
     "\tlast_seen TIMESTAMP NOT NULL,\n"
     "\tconfig VARCHAR(255) NOT NULL,\n"
     "\tid UUID NOT NULL PRIMARY KEY,\n"
     "\tcreated_at TIMESTAMP NOT NULL,\n"
     "\tupdated_at TIMESTAMP NULL,\n"
     "\tFOREIGN KEY(account_id) REFERENCES account(id) ON DELETE SET NULL,\n"
     "\tCONSTRAINT u_actor_name UNIQUE(name)\n"
     ");"},
    {EnvelopeTable,
     "CREATE TABLE envelope (\n"
     "\ttypes_known BOOLEAN NOT NULL,\n"
     "\tstatus VARCHAR(255) NOT NULL,\n"
     "\terror VARCHAR(255) NOT NULL,\n"
     "\tid UUID NOT NULL PRIMARY KEY,\n"
     "\tcreated_at TIMESTAMP NOT NULL,\n"
     "\tupdated_at TIMESTAMP NULL\n"
     ");"},
    {EventTable,
     "CREATE TABLE event (\n"
     "\tid BIGSERIAL PRIMARY KEY,\n"
     "\tenvelope_id UUID NOT NULL,\n"
     "\tevent_id UUID NOT NULL,\n"
     "\tevent_type VARCHAR(255) NOT NULL,\n"
     "\tstatus VARCHAR(255) NOT NULL,\n"
     "\titem_count BIGINT NOT NULL,\n"
     "\tchecksum BIGINT NOT NULL,\n"
     "\tvalidator VARCHAR(255) NOT NULL,\n"
     "\tFOREIGN KEY(envelope_id) REFERENCES envelope(id) ON DELETE CASCADE,\n"
     "\tCONSTRAINT u_event_envelope_id_event_id UNIQUE(envelope_id, event_id)\n"
     ");"},
    {ItemTable,
     "CREATE TABLE item (\n"
     "\tid BIGSERIAL PRIMARY KEY,\n"
     "\tevent_id BIGINT NOT NULL,\n"
     "\tbatch BIGINT NOT NULL,\n"
     "\tindex_ BIGINT NOT NULL,\n"
     "\tdata bytea NOT NULL,\n"
     "\tFOREIGN KEY(event_id) REFERENCES event(id) ON DELETE CASCADE\n"
     ");\n"
     "CREATE INDEX i_event_id_index_ ON item(event_id, index_);"},
    {LogEntryTable,
     "CREATE TABLE log_entry (\n"
     "\tid BIGSERIAL PRIMARY KEY,\n"
     "\tenvelope_id UUID NULL,\n"
     "\tactor_id UUID NULL,\n"
     "\tprocess_id UUID NULL,\n"
     "\tnode_id VARCHAR(255) NOT NULL,\n"
     "\ttime TIMESTAMP NOT NULL,\n"
     "\tlevel VARCHAR(255) NOT NULL,\n"
     "\ttext TEXT NOT NULL,\n"
     "\tFOREIGN KEY(envelope_id) REFERENCES envelope(id),\n"
     "\tFOREIGN KEY(actor_id) REFERENCES actor(id)\n"
     ");\n"
     "CREATE INDEX i_envelope_id_actor_id ON log_entry(envelope_id, actor_id);\n"
     "CREATE INDEX i_process_id_level ON log_entry(process_id, level);"},
    {PipelineTable,
     "CREATE TABLE pipeline (\n"
     "\tname VARCHAR(255) NOT NULL,\n"
     "\tversion VARCHAR(255) NOT NULL,\n"
     "\tstatus VARCHAR(255) NOT NULL,\n"
     "\tedges TEXT NOT NULL,\n"
     "\tid UUID NOT NULL PRIMARY KEY,\n"
     "\tcreated_at TIMESTAMP NOT NULL,\n"
     "\tupdated_at TIMESTAMP NULL,\n"
     "\tCONSTRAINT u_pipeline_name_version UNIQUE(name, version)\n"
     ");"},
    {GraphNodeTable,
     "CREATE TABLE graph_node (\n"
     "\tid BIGSERIAL PRIMARY KEY,\n"
     "\tpipeline_id UUID NOT NULL,\n"
     "\tnode_id VARCHAR(255) NOT NULL,\n"
     "\ttype VARCHAR(255) NOT NULL,\n"
     "\tactor_ids VARCHAR(255) NOT NULL,\n"
     "\tactors VARCHAR(255) NOT NULL,\n"
     "\troles VARCHAR(255) NOT NULL,\n"
     "\trole_broadcast BOOLEAN NOT NULL,\n"
     "\tsource_match_event_types VARCHAR(255) NOT NULL,\n"
     "\tinputs TEXT NOT NULL,\n"
     "\toutputs TEXT NOT NULL,\n"
     "\tFOREIGN KEY(pipeline_id) REFERENCES pipeline(id),\n"
     "\tCONSTRAINT u_graph_node_pipeline_id_node_id UNIQUE(pipeline_id, node_id)\n"
     ");"},
    {ProcessTable,
     "CREATE TABLE process (\n"
     "\ttrigger_emitter_id UUID NOT NULL,\n"
     "\ttrigger_envelope_id UUID NOT NULL,\n"
     "\tpipeline_id UUID NOT NULL,\n"
     "\tsource_node_id VARCHAR(255) NOT NULL,\n"
     "\tsource_slot_id VARCHAR(255) NOT NULL,\n"
     "\tid UUID NOT NULL PRIMARY KEY,\n"
     "\tcreated_at TIMESTAMP NOT NULL,\n"
     "\tupdated_at TIMESTAMP NULL,\n"
     "\tFOREIGN KEY(trigger_emitter_id) REFERENCES actor(id),\n"
     "\tFOREIGN KEY(trigger_envelope_id) REFERENCES envelope(id)\n"
     ");"},
    {RouteTable,
     "CREATE TABLE route (\n"
     "\tid BIGSERIAL PRIMARY KEY,\n"
     "\tprocess_id UUID NOT NULL,\n"
     "\tsource TEXT NOT NULL,\n"
     "\tenvelope_id UUID NOT NULL,\n"
     "\tFOREIGN KEY(process_id) REFERENCES process(id) ON DELETE CASCADE,\n"
     "\tCONSTRAINT u_route_process_id_source_envelope_id UNIQUE(process_id, source, envelope_id)\n"
     ");"},
    {RouteTargetTable,
     "CREATE TABLE route_target (\n"
     "\tid BIGSERIAL PRIMARY KEY,\n"
     "\troute_id BIGINT NOT NULL,\n"
     "\tactor_id UUID NOT NULL,\n"
     "\tnode_id VARCHAR(255) NOT NULL,\n"
     "\tinput VARCHAR(255) NOT NULL,\n"
     "\tFOREIGN KEY(route_id) REFERENCES route(id) ON DELETE CASCADE,\n"
     "\tFOREIGN KEY(actor_id) REFERENCES actor(id),\n"
     "\tCONSTRAINT u_route_target_route_id_actor_id_node_id_input "
     "UNIQUE(route_id, actor_id, node_id, input)\n"
     ");"},
    {ProcessLogEntryTable,
     "CREATE TABLE process_log_entry (\n"
     "\tid BIGSERIAL PRIMARY KEY,\n"
     "\ttimestamp TIMESTAMP NOT NULL,\n"
     "\tprocess_id UUID NOT NULL,\n"
     "\tdata TEXT NOT NULL,\n"
     "\tlog_processed BOOLEAN NOT NULL,\n"
     "\tprocessing_error BOOLEAN NOT NULL,\n"
     "\tFOREIGN KEY(process_id) REFERENCES process(id) ON DELETE CASCADE\n"
     ");"},
    {ProcessStateTable,
     "CREATE TABLE process_state (\n"
     "\tprocess_id UUID NOT NULL PRIMARY KEY,\n"
     "\tstatus VARCHAR(255) NOT NULL,\n"
     "\tstatus_changed TIMESTAMP NOT NULL,\n"
     "\tstatus_reason TEXT NOT NULL,\n"
     "\tnode_states TEXT NOT NULL,\n"
     "\tnode_states_changed TIMESTAMP NOT NULL,\n"
     "\tpm_level VARCHAR(255) NOT NULL,\n"
     "\tpm_status VARCHAR(255) NOT NULL,\n"
     "\tpm_comment VARCHAR(255) NOT NULL,\n"
     "\tpm_changed TIMESTAMP NOT NULL,\n"
     "\tFOREIGN KEY(process_id) REFERENCES process(id) ON DELETE CASCADE\n"
     ");"},
};

TEST(SchemaDdlTest, CreateAndDropTextOfEveryTable) {
  for (const DdlCase& c : kDdl) {
    const sqlbuilder::TableDef& t = c.table();
    SCOPED_TRACE(t.name());
    // The text covers the table's indexes as well: for item and log_entry the CREATE INDEX
    // statements follow in the same string, so index names and their column order are pinned too.
    EXPECT_EQ(Sql(sqlbuilder::CreateTableStmt(t)), c.create);
    // Neither IF EXISTS nor CASCADE: PostgreSQL rejects the drop of a table that is absent or that
    // another table's foreign key still refers to, so the referring tables have to go first.
    EXPECT_EQ(Sql(sqlbuilder::DropTableStmt(t)), "DROP TABLE " + t.name() + ";");
  }
}

TEST(SchemaDdlTest, SecretColumnsAreFlagged) {
  std::set<std::string> secret;
  for (const DdlCase& c : kDdl) {
    for (const sqlbuilder::ColumnDef& col : c.table().columns()) {
      // Qualified with the table's name because column names such as status and name occur in
      // several tables.
      if (col.secret()) secret.insert(col.table_name() + "." + col.name());
    }
  }
  // Compares the whole set, so a column that gains or loses kSecret fails the test. The flag
  // decides whether bound values are masked in statement logs; csr_origin, next to csr, is not
  // flagged.
  EXPECT_EQ(secret, (std::set<std::string>{"account.api_key", "account.cert", "account.csr"}));
}

// Lists the tables in the order the metadata holds them; the order is what the caller compares, so
// the names are not sorted.
std::vector<std::string> TableNames(const Model& m) {
  std::vector<std::string> names;
  for (const sqlbuilder::TableDef& t : m.Meta->GetBuilderMetadata().tables()) {
    names.push_back(t.name());
  }
  return names;
}

TEST(NewModelTest, RegistersTheTablesInOrderAndIndependently) {
  // Each table stands after the tables its foreign keys name, so creating them front to back and
  // dropping them back to front meets no missing or still referenced table. For example,
  // route_target follows route and actor, and log_entry follows envelope and actor. pipeline may
  // come after process because process.pipeline_id is not a foreign key. A new table belongs after
  // those it refers to.
  const std::vector<std::string> order = {
      "account",           "actor",         "envelope", "event",        "item",     "process",
      "process_log_entry", "process_state", "route",    "route_target", "pipeline", "graph_node",
      "log_entry"};
  const Model a = NewModel();
  const Model b = NewModel();
  EXPECT_EQ(TableNames(a), order);
  EXPECT_EQ(TableNames(b), order);
  // Two calls share neither the metadata nor, as seen on Account, a mapper, so two models can live
  // side by side in one program.
  EXPECT_NE(a.Meta.get(), b.Meta.get());
  EXPECT_NE(a.Account.mapper.get(), b.Account.mapper.get());

  // A default record is enough for the lookup, which goes by the record's type. The result must be
  // the very mapper the model holds, not an equal copy.
  ProcessState state;
  EXPECT_EQ(a.Meta->GetMapper(state), a.ProcessState.mapper);
  EXPECT_EQ(a.Meta->GetMapper(state)->Name(), "model/ProcessState");
}

TEST(NewModelTest, MapperNamesAndGeneratedKeys) {
  const Model m = NewModel();
  struct Case {
    // Refers into m, which therefore has to outlive the array.
    const zorv::MapperProvider& model;
    const char* name;
    // True where the key is BIGSERIAL, so the database assigns it on insert. The UUID keys have no
    // default in the DDL, so their value has to come with the row.
    bool generated;
  };
  const Case cases[] = {
      {m.Account, "model/Account", false},
      {m.Actor, "model/Actor", false},
      {m.Envelope, "model/Envelope", false},
      {m.Event, "model/Event", true},
      {m.Item, "model/Item", true},
      {m.LogEntry, "model/LogEntry", true},
      {m.Pipeline, "model/Pipeline", false},
      {m.GraphNode, "model/GraphNode", true},
      {m.Process, "model/Process", false},
      {m.Route, "model/Route", true},
      {m.RouteTarget, "model/RouteTarget", true},
      {m.ProcessLogEntry, "model/ProcessLogEntry", true},
      {m.ProcessState, "model/ProcessState", false},
  };
  for (const Case& c : cases) {
    const auto mapper = c.model.GetMapper();
    EXPECT_EQ(mapper->Name(), c.name);
    EXPECT_EQ(mapper->AutoIncrementPKey(), c.generated) << c.name;
    // A mapper can be asked for its mapper as a model can, and returns itself.
    EXPECT_EQ(mapper->GetMapper(), mapper) << c.name;
  }
}

}  // namespace
}  // namespace storage::sql::model
