// The table mappers without a database: the values they write, the rows they read, and the
// programming errors they refuse.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <typeinfo>
#include <vector>

#include "sqlbuilder/dialect.h"
#include "sqlbuilder/statement.h"
#include "sqlbuilder/testing/printers.h"
#include "storage/sql/model/model.h"
#include "storage/sql/model/tables.h"

namespace storage::sql::model {
namespace {

using sqlbuilder::Rows;
using sqlbuilder::SqlValue;
using vesk::api::MustUUIDFromString;

// Any non-zero value would do; a zero UUID counts as an unset key and would drop the key column
// from SQLValues.
const UUID kId = MustUUIDFromString("11111111-2222-4333-8444-555555555555");

// The map is walked in alphabetical order of its keys, so the expected lists are sorted by column
// name and not in table order.
std::vector<std::string> Keys(const zorv::ValueMap& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k);
  return out;
}

// Runs f and returns the message of the std::exception it throws. The text for a normal return
// matches no expected message, so a missing throw fails the comparison.
template <class M>
std::string ThrowText(M&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no throw)";
}

class MapperTest : public ::testing::Test {
 protected:
  Model m_ = NewModel();
};

TEST_F(MapperTest, SQLValuesTakeTheKeyWhenSetAndFieldsByRecordName) {
  Account a;
  a.Name = "acc";
  a.Type = vesk::api::Account_Type::ACTOR;
  const AccountMapper& mapper = *m_.Account.mapper;
  // The ID is still zero, so id is left out: nine of the ten columns. updated_at stays in, with
  // NULL as its value.
  EXPECT_EQ(Keys(mapper.SQLValues(a)),
            (std::vector<std::string>{"api_key", "cert", "created_at", "csr", "csr_origin", "name",
                                      "status", "type", "updated_at"}));
  a.ID = kId;
  zorv::ValueMap all = mapper.SQLValues(a);
  EXPECT_EQ(all.size(), 10u);
  EXPECT_EQ(all["type"], SqlValue::Text("ACTOR"));
  EXPECT_EQ(all["id"], SqlValue::Text(kId.String()));
  EXPECT_TRUE(all["updated_at"].is_null());

  // With a list of names only those fields are written, plus the key whenever it is set, so an
  // update can find its row.
  EXPECT_EQ(Keys(mapper.SQLValues(a, {"Name"})), (std::vector<std::string>{"id", "name"}));
  // Names are matched exactly against the record's field names. The column name "name" and the
  // unknown "Nope" are skipped without an error, so a misspelt field silently stays out of the
  // update.
  EXPECT_EQ(Keys(mapper.SQLValues(a, {"name", "ID", "Nope"})), std::vector<std::string>{"id"});
  EXPECT_EQ(Keys(mapper.SQLValues(a, {"CSROrigin"})),
            (std::vector<std::string>{"csr_origin", "id"}));

  GraphNode g;
  // For a serial key 0 means unset; leaving id out lets BIGSERIAL assign it.
  EXPECT_EQ(m_.GraphNode.mapper->SQLValues(g).count("id"), 0u);
  g.ID = 7;
  EXPECT_EQ(Keys(m_.GraphNode.mapper->SQLValues(g, {"Roles"})),
            (std::vector<std::string>{"id", "roles"}));

  ProcessState ps;
  EXPECT_EQ(m_.ProcessState.mapper->SQLValues(ps).size(), 9u);
  ps.ProcessID = kId;
  EXPECT_EQ(m_.ProcessState.mapper->SQLValues(ps).size(), 10u);
  EXPECT_EQ(Keys(m_.ProcessState.mapper->SQLValues(ps, {"StatusChanged"})),
            (std::vector<std::string>{"process_id", "status_changed"}));
  EXPECT_EQ(Keys(m_.ProcessState.mapper->SQLValues(ps, {"statuschanged", "status_changed"})),
            std::vector<std::string>{"process_id"});
}

TEST_F(MapperTest, StoredForms) {
  Actor actor;  // AccountID not valid
  EXPECT_TRUE(m_.Actor.mapper->SQLValues(actor)["account_id"].is_null());

  Envelope env;
  env.Status = EnvelopeStorageReceptionComplete;
  EXPECT_EQ(m_.Envelope.mapper->SQLValues(env)["status"], SqlValue::Text("complete"));

  Event ev;
  ev.ID = 5;
  // All 32 bits set must arrive as 4294967295 and not as -1, and the largest uint64_t below must
  // keep its value too.
  ev.Checksum.value = 0xffffffffu;
  ev.ItemCount = std::numeric_limits<uint64_t>::max();
  zorv::ValueMap v = m_.Event.mapper->SQLValues(ev);
  EXPECT_EQ(v["id"], SqlValue::Int64(5));
  EXPECT_EQ(v["checksum"], SqlValue::Uint64(0xffffffffu));
  EXPECT_EQ(v["item_count"], SqlValue::Uint64(std::numeric_limits<uint64_t>::max()));
  // EventID is a plain UUID in a NOT NULL column, so an unset one is written as zeros; account_id
  // and actor_id, of nullable types, become NULL instead.
  EXPECT_EQ(v["event_id"], SqlValue::Text("00000000-0000-0000-0000-000000000000"));

  LogEntry le;
  le.Level = vesk::api::LogLevel::WARNING;
  v = m_.LogEntry.mapper->SQLValues(le);
  // This Level is stored as its number, while pm_level below, of the same enumeration, is stored
  // as text. Both columns are VARCHAR(255), so the DDL does not show the difference.
  EXPECT_EQ(v["level"], SqlValue::Int64(1));
  EXPECT_TRUE(v["actor_id"].is_null());

  ProcessState ps;
  ps.Status = vesk::api::Process_Status::RUNNING;
  ps.PMLevel = vesk::api::LogLevel::ERROR;
  ps.PMStatus = vesk::api::PMProcess_Status::OPENED;
  v = m_.ProcessState.mapper->SQLValues(ps);
  EXPECT_EQ(v["status"], SqlValue::Text("RUNNING"));
  EXPECT_EQ(v["pm_level"], SqlValue::Text("ERROR"));
  EXPECT_EQ(v["pm_status"], SqlValue::Text("OPENED"));

  // 9 is no value of the enumeration and has no text form, so the mapper throws and gives back no
  // values at all.
  ps.PMStatus = static_cast<vesk::api::PMProcess_Status>(9);
  EXPECT_EQ(ThrowText([&] { m_.ProcessState.mapper->SQLValues(ps); }),
            "Invalid PMProcess_Status value: 9");
}

// Reads one row laid out as the mapper's FieldList into `record`.
base::Error ScanRow(const zorv::Mapper& mapper, std::vector<SqlValue> row,
                    zorv::MappedStruct& record) {
  std::vector<std::string> names;
  // Names come from the mapper's own table, so the i-th value of the row belongs to the i-th
  // column and the test rows must follow kColumns order.
  for (const sqlbuilder::ColumnDef& c : mapper.Table().columns()) names.push_back(c.name());
  Rows rows = Rows::FromValues(names, {std::move(row)});
  EXPECT_TRUE(rows.Next());
  return mapper.Scan(rows, record);
}

TEST_F(MapperTest, ScanReadsPlainColumnsThenTextForms) {
  Actor a;
  base::Error err = ScanRow(
      *m_.Actor.mapper,
      {SqlValue::Text("w1"), SqlValue(), SqlValue::Text("emitter"), SqlValue::Text("r"),
       SqlValue::Text("Enabled"), SqlValue::Bool(true), SqlValue::Bool(false),
       SqlValue::Time(sqlbuilder::Timestamp{1700000000, 123000}), SqlValue::Text(""),
       SqlValue::Text(kId.String()), SqlValue::Time(sqlbuilder::Timestamp{1, 0}), SqlValue()},
      a);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(a.Name, "w1");
  EXPECT_FALSE(a.AccountID.Valid);
  EXPECT_EQ(a.Kind, vesk::api::Actor_Kind::EMITTER);
  EXPECT_EQ(a.Status, vesk::api::Actor_Status::ENABLED);
  EXPECT_TRUE(a.Online);
  EXPECT_EQ(a.LastSeen, base::TimePoint::FromUnix(1700000000, 123000));
  EXPECT_EQ(a.ID, kId);
  EXPECT_FALSE(a.UpdatedAt.Valid);

  Actor bad;
  err = ScanRow(
      *m_.Actor.mapper,
      {SqlValue::Text("w2"), SqlValue(), SqlValue::Text("juggler"), SqlValue::Text("r"),
       SqlValue::Text("enabled"), SqlValue::Bool(true), SqlValue::Bool(true), SqlValue::Time({}),
       SqlValue::Text(""), SqlValue::Text(kId.String()), SqlValue::Time({}), SqlValue()},
      bad);
  EXPECT_EQ(err.Text(), "Invalid Actor_Kind: juggler");
  EXPECT_EQ(bad.Name, "w2");  // plain columns are already read
  // The row says "enabled", but text forms are parsed in column order and parsing stopped at kind.
  // After an error the record is partly filled and must not be used as a result.
  EXPECT_EQ(bad.Status, vesk::api::Actor_Status::PENDING);

  ProcessState ps;
  err =
      ScanRow(*m_.ProcessState.mapper,
              {SqlValue::Text(kId.String()), SqlValue::Text("running"), SqlValue::Time({}),
               SqlValue::Text(""), SqlValue::Text(""), SqlValue::Time({}), SqlValue::Text("error"),
               SqlValue::Text("ajar"), SqlValue::Text(""), SqlValue::Time({})},
              ps);
  EXPECT_EQ(err.Text(), "Invalid PMProcess_Status: ajar");
  EXPECT_EQ(ps.Status, vesk::api::Process_Status::RUNNING);
  EXPECT_EQ(ps.PMLevel, vesk::api::LogLevel::ERROR);

  Envelope env;
  ASSERT_TRUE(ScanRow(*m_.Envelope.mapper,
                      {SqlValue::Bool(true), SqlValue::Text("Stalled"), SqlValue::Text(""),
                       SqlValue::Text(kId.String()), SqlValue::Time({}), SqlValue::Time({})},
                      env)
                  .ok());
  EXPECT_EQ(env.Status.value(), 4);

  LogEntry le;
  ASSERT_TRUE(ScanRow(*m_.LogEntry.mapper,
                      {SqlValue::Int64(3), SqlValue(), SqlValue(), SqlValue(), SqlValue::Text("n"),
                       SqlValue::Time({}), SqlValue::Text("2"), SqlValue::Text("t")},
                      le)
                  .ok());
  // The number comes back from a VARCHAR column as the text "2", which reads as ERROR.
  EXPECT_EQ(le.Level, vesk::api::LogLevel::ERROR);
  EXPECT_TRUE(le.ActorID.IsNull());

  // A plain column the row reader cannot convert is its error, unchanged.
  Item item;
  err = ScanRow(*m_.Item.mapper,
                {SqlValue::Int64(1), SqlValue::Text("x"), SqlValue::Int64(1), SqlValue::Int64(1),
                 SqlValue::Blob({1})},
                item);
  EXPECT_NE(err.Text().find("column index 1, name \"event_id\""), std::string::npos) << err.Text();
}

TEST_F(MapperTest, FieldListsFollowTheColumnOrder) {
  // Renders a SELECT of the mapper's field list. Scan takes values by position, so this order must
  // equal the table's column order.
  auto render = [](const zorv::Mapper& m) {
    sqlbuilder::SelectStmt s{sqlbuilder::From(m.Table())};
    s.SetColumns(m.FieldList());
    return s.Compile(sqlbuilder::Postgres())->sql();
  };
  EXPECT_EQ(render(*m_.Item.mapper), "SELECT id, event_id, batch, index_, data\nFROM item");
  EXPECT_EQ(render(*m_.Process.mapper),
            "SELECT trigger_emitter_id, trigger_envelope_id, pipeline_id, source_node_id, "
            "source_slot_id, id, created_at, updated_at\nFROM process");
}

TEST_F(MapperTest, KeysAndTheirConditions) {
  Item item;
  m_.Item.mapper->LoadAutoIncrementPKeyValue(item, 42);
  EXPECT_EQ(item.ID, 42);
  Route route;
  m_.Route.mapper->LoadAutoIncrementPKeyValue(route, 7);
  EXPECT_EQ(route.ID, 7);
  // The missing generated key is reported before the record's type is looked at: item is not an
  // Envelope either, yet the message is about the key.
  EXPECT_EQ(ThrowText([&] { m_.Envelope.mapper->LoadAutoIncrementPKeyValue(item, 1); }),
            "Envelope has no auto increment column in its pkey");
  EXPECT_EQ(ThrowText([&] { m_.Process.mapper->LoadAutoIncrementPKeyValue(item, 1); }),
            "Process has no auto increment column in its pkey");
  // Here a wrong record shows up as std::bad_cast, unlike the worded error of SQLValues, Scan and
  // ScanPKey in the last test.
  EXPECT_THROW(m_.Item.mapper->LoadAutoIncrementPKeyValue(route, 1), std::bad_cast);
  EXPECT_THROW(m_.Item.mapper->PKey(route), std::bad_cast);

  ProcessState ps;
  ps.ProcessID = kId;
  const std::vector<zorv::KeyValue> pk = m_.ProcessState.mapper->PKey(ps);
  ASSERT_EQ(pk.size(), 1u);
  EXPECT_EQ(pk[0].value(), SqlValue::Text(kId.String()));

  // Wraps a condition in a DELETE to get at its text and bound arguments; the statement is
  // compiled and not run.
  auto where = [&](const sqlbuilder::Clause& c) {
    sqlbuilder::DeleteStmt d(ProcessStateTable());
    d.SetWhere(c);
    return d.Compile(sqlbuilder::Postgres()).value();
  };
  // One value is used per key column. process_state has one, so the second is dropped: a single $1
  // and a single argument.
  sqlbuilder::Compiled c = where(m_.ProcessState.mapper->PKeyClause({kId, "ignored"}));
  EXPECT_EQ(c.sql(), "DELETE FROM process_state WHERE process_id = $1");
  EXPECT_EQ(c.args(), std::vector<SqlValue>{SqlValue::Text(kId.String())});
  // A field expression is rendered as the column it names and not bound as an argument.
  c = where(m_.ProcessState.mapper->PKeyClause({m_.ProcessState.StatusReason}));
  EXPECT_EQ(c.sql(), "DELETE FROM process_state WHERE process_id = status_reason");
  // Without a key value the condition could not single out a row, so it throws instead of
  // returning a clause.
  EXPECT_THROW(m_.ProcessState.mapper->PKeyClause({}), zorv::ProgrammingError);
}

TEST_F(MapperTest, AWrongRecordIsAProgrammingError) {
  Actor actor;
  Pipeline pipeline;
  Route route;
  EXPECT_EQ(ThrowText([&] { m_.Account.mapper->SQLValues(actor); }),
            "Wrong struct type passed to the mapper. Expected &Account{}, got Actor");
  EXPECT_EQ(ThrowText([&] { m_.Pipeline.mapper->SQLValues(route); }),
            "Wrong struct type passed to the mapper. Expected &Pipeline{}, got Route");
  // A single-column row is enough: the record's type is checked before any column is read, and the
  // call throws and does not return a base::Error.
  Rows rows = Rows::FromValues({"id"}, {{SqlValue::Int64(1)}});
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(ThrowText([&] { (void)m_.ProcessState.mapper->ScanPKey(rows, pipeline); }),
            "Wrong struct type passed to the mapper. Expected &ProcessState{}, got Pipeline");
  EXPECT_EQ(ThrowText([&] { (void)m_.LogEntry.mapper->Scan(rows, pipeline); }),
            "Wrong struct type passed to the mapper. Expected &LogEntry{}, got Pipeline");
}

}  // namespace
}  // namespace storage::sql::model
