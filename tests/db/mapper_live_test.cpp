// The mapper and the schema model against a real server: every record type written, read,
// changed and deleted; the keys, cascades and stored forms the DDL promises; queries through
// field expressions; callbacks in order; transactions; error texts.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "sqlbuilder/engine.h"
#include "sqlbuilder/postgres.h"
#include "sqlbuilder/testing/printers.h"
#include "storage/sql/model/model.h"
#include "storage/sql/model/tables.h"
#include "tests/db/capture_logger.h"
#include "tests/postgres/postgres_fixture.h"

namespace storage::sql::model {
namespace {

using sqlbuilder::ConstSql;
using sqlbuilder::SqlValue;
using vesk::api::MustUUIDFromString;
namespace api = vesk::api;

// These tests run against a PostgreSQL database in which SetUp has created the model's tables, so
// each one starts with an open zorv::DB and a Model whose fields stand for tables and columns.
// Most tests first call Parents(), because the rows they write carry foreign keys to its rows; the
// member records then hold the keys those inserts produced. Writes go through db_ and come back
// through a Query, or through the engine as plain text where the stored form matters. Refused
// writes are told apart by SQLSTATE, which State() takes from the error's detail.
UUID Id(int n) { return MustUUIDFromString(base::Format("00000000-0000-4000-8000-%012d", n)); }

// FromUnix gets nanoseconds here, so 123456 micros become 123456000. PostgreSQL timestamps keep
// microseconds, so an instant built this way can come back exactly equal; finer fractions could
// not.
base::TimePoint At(int64_t seconds, int64_t micros = 0) {
  return base::TimePoint::FromUnix(seconds, micros * 1000);
}

class MapperLiveTest : public testutils::PostgresFixture {
 protected:
  void SetUp() override {
    // The stored instants must not depend on the machine's zone.
    setenv("TZ", "America/New_York", 1);
    // The C library reads TZ again only here. Both calls come before the database is opened, so
    // all conversions in the test see the changed zone.
    tzset();
    PostgresFixture::SetUp();
    // A fatal failure inside the base SetUp only returns from that function, so it must be checked
    // here before dsn() is used.
    if (HasFatalFailure()) return;
    base::Result<OpenedDB> o = NewDB("postgres", dsn(), 4, logger_, 0);
    ASSERT_TRUE(o.ok()) << o.error().Text();
    m_ = std::make_unique<Model>(std::move(o->model));
    db_ = std::move(o->db);
    // CreateTableStmt also writes the foreign keys, so the metadata must list a table after the
    // tables it refers to. The first failure ends the setup.
    for (const sqlbuilder::TableDef& t : m_->Meta->GetBuilderMetadata().tables()) {
      auto r = db_->engine().Exec(sqlbuilder::CreateTableStmt(t));
      ASSERT_TRUE(r.ok()) << r.error().Text();
    }
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp stopped early, and db_ is still null then.
    if (db_) {
      EXPECT_FALSE(db_->Close());
    }
    unsetenv("TZ");
    tzset();
    PostgresFixture::TearDown();
  }

  // Takes a non-const reference because Insert writes generated values, such as the key, back into
  // the record. The assertion ends only this helper; the calling test goes on after a failure.
  void MustInsert(zorv::MappedStruct& r) {
    base::Error err = db_->Insert(r);
    ASSERT_TRUE(err.ok()) << err.Text();
  }

  // The SQLSTATE of a failed write.
  static std::string State(const base::Error& err) {
    const auto* d = err.Detail<sqlbuilder::PgErrorDetail>();
    // An error without server detail yields its text instead of a code, so a failed comparison in
    // a test shows what really happened.
    return d ? d->sqlstate : "(none: " + err.Text() + ")";
  }

  template <class M>
  int64_t Count(const M& model) {
    // No table can have -1 rows, so a failed count cannot be mistaken for the 0 that several tests
    // expect.
    int64_t n = -1;
    base::Error err = db_->Query(model).Count(n);
    EXPECT_TRUE(err.ok()) << err.Text();
    return n;
  }

  // Reads a column as the server's text, past the mapper's conversions. There is no condition and
  // only the first row is looked at, so the table should hold just the row in question. A missing
  // row and a NULL give different results.
  std::string Raw(const char* column, const sqlbuilder::TableDef& table) {
    base::Result<sqlbuilder::Rows> rows =
        db_->engine().Query(sqlbuilder::SelectStmt(sqlbuilder::From(table))
                                .SetColumns({sqlbuilder::Col(table.Column(column))}));
    EXPECT_TRUE(rows.ok());
    std::string out = "(no row)";
    if (rows.ok() && rows->Next()) {
      std::optional<std::string> v;
      EXPECT_TRUE(rows->Scan(&v).ok());
      out = v ? *v : "NULL";
    }
    return out;
  }

  // The parents most rows need: an account, an actor, an envelope, a pipeline and a process.
  void Parents() {
    account_.Name = "acc";
    MustInsert(account_);
    actor_.Name = "act";
    // The account must be inserted first, since its insert fills in the ID used here. The first
    // value is the Valid flag; without it the reference counts as missing.
    actor_.AccountID = {true, account_.ID};
    MustInsert(actor_);
    MustInsert(envelope_);
    pipeline_.Name = "p";
    pipeline_.Version = "1";
    MustInsert(pipeline_);
    process_.TriggerEmitterID = actor_.ID;
    process_.TriggerEnvelopeID = envelope_.ID;
    // This column has no foreign key, so the process alone does not keep its pipeline from being
    // deleted.
    process_.PipelineID = pipeline_.ID;
    MustInsert(process_);
  }

  std::shared_ptr<dbtest::CaptureLogger> logger_ = std::make_shared<dbtest::CaptureLogger>();
  std::unique_ptr<Model> m_;
  std::unique_ptr<zorv::DB> db_;
  Account account_;
  Actor actor_;
  Envelope envelope_;
  Pipeline pipeline_;
  Process process_;
};

// Writes `r`, reads it back by key, changes it with `change`, reads again, deletes it, and
// finds it gone.
template <class R, class Model, class Key, class Change>
void RoundTrip(zorv::DB& db, const Model& model, R r, Key key_of, Change change) {
  // Names the record type in every failure below, as all types share these lines. `r` is a copy,
  // so the caller's record never gets the generated key, and the row is gone at the end: a row
  // needed as a parent must be inserted separately.
  SCOPED_TRACE(model.mapper->Name());
  base::Error err = db.Insert(r);
  ASSERT_TRUE(err.ok()) << err.Text();
  R back;
  // key_of may be asked only after the insert, because generated keys are not in the record before
  // it.
  err = db.Query(model).Get(back, key_of(r));
  ASSERT_TRUE(err.ok()) << err.Text();
  // Compares whole records, so a field that loses precision, is truncated or is left out of the
  // mapping fails here.
  EXPECT_TRUE(back == r);
  change(r);
  err = db.Update(r);
  ASSERT_TRUE(err.ok()) << err.Text();
  R again;
  ASSERT_TRUE(db.Query(model).Get(again, key_of(r)).ok());
  EXPECT_TRUE(again == r);
  // Guards against a `change` that changes nothing, which would let the update pass without having
  // been tested.
  EXPECT_FALSE(again == back);
  ASSERT_TRUE(db.Delete(r).ok());
  EXPECT_TRUE(db.Query(model).Get(again, key_of(r)).Is(zorv::ErrRecordNotFound()));
  // Deleting a row that is already gone is an error, not a silent success.
  EXPECT_TRUE(db.Delete(r).Is(zorv::ErrRecordNotFound()));
}

// Fits the records whose key is the field ID. ProcessState is keyed by ProcessID and brings its
// own function.
auto ById = [](const auto& r) { return r.ID; };

TEST_F(MapperLiveTest, EveryRecordTypeRoundTrips) {
  const Model& m = *m_;
  zorv::DB& db = *db_;
  Parents();
  // 9223372036854775807, the largest BIGINT. The unsigned counters are held in signed columns, so
  // this is the highest value that can make the trip; StoredFormsAndLimits tries the next one.
  constexpr uint64_t kMaxStored = std::numeric_limits<int64_t>::max();

  Account a;
  a.Name = "a1";
  a.Type = api::Account_Type::GATEWAY;
  a.Status = api::Account_Status::ENABLED;
  a.CSR = "-----BEGIN CERTIFICATE REQUEST-----\n...";
  a.CSROrigin = api::Account_CSROrigin::AUTHACCOUNT;
  a.Cert = "cert";
  // The quote would end a string literal if the value were pasted into the statement, so it must
  // come back unchanged as plain data.
  a.APIKey = "key'; DROP TABLE account; --";
  RoundTrip(db, m.Account, a, ById, [](Account& x) { x.Status = api::Account_Status::DISABLED; });

  Actor ac;
  ac.Name = "a2";
  ac.Kind = api::Actor_Kind::EMITTER;
  ac.Role = "r";
  ac.Status = api::Actor_Status::REJECTED;
  ac.Online = true;
  ac.LastSeen = At(1700000000, 123456);
  ac.Config = R"([{"key":"k","value":"v"}])";
  // The reference starts out missing, so the update takes the column from NULL to a real key. It
  // must be the key of an existing account, or the foreign key refuses it.
  RoundTrip(db, m.Actor, ac, ById, [&](Actor& x) { x.AccountID = {true, account_.ID}; });

  Envelope e;
  e.TypesKnown = true;
  e.Status = EnvelopeStorageReceptionStalled;
  e.Error = "";
  RoundTrip(db, m.Envelope, e, ById, [](Envelope& x) { x.Error = "broken"; });

  Event ev;
  ev.EnvelopeID = envelope_.ID;
  ev.EventID = Id(1);
  ev.EventType = "t";
  ev.Status = EnvelopeStorageReceptionComplete;
  ev.ItemCount = kMaxStored;
  // 4294967295 is above 2147483647, the highest signed 32-bit value, so a column or conversion of
  // that size would fail here.
  ev.Checksum.value = 0xffffffffu;
  ev.Validator = "v";
  RoundTrip(db, m.Event, ev, ById, [](Event& x) { x.ItemCount = 0; });

  // The items need an event that is still stored; the row of `ev` was deleted by its own round
  // trip, and `ev` never received its key.
  Event parent;
  parent.EnvelopeID = envelope_.ID;
  parent.EventID = Id(2);
  MustInsert(parent);
  Item it;
  it.EventID = parent.ID;
  it.Batch = kMaxStored;
  it.Index = std::numeric_limits<int64_t>::min();
  // Covers each byte value from 0 to 255, including the zero byte and bytes that are not valid
  // UTF-8. The change then empties the data, which must read back as empty.
  for (int i = 0; i < 256; ++i) it.Data.push_back(static_cast<uint8_t>(i));
  RoundTrip(db, m.Item, it, ById, [](Item& x) { x.Data.clear(); });

  LogEntry le;
  le.EnvelopeID = uuid::NullUUID(envelope_.ID);
  le.NodeID = "n";
  le.Time = base::TimePoint();  // year 1
  le.Level = api::LogLevel::WARNING;
  le.Text = "100% done";
  RoundTrip(db, m.LogEntry, le, ById, [&](LogEntry& x) { x.ActorID = uuid::NullUUID(actor_.ID); });

  Pipeline p;
  p.Name = "p";
  // The name is the same as that of pipeline_, so only the version keeps this row from breaking
  // the unique key over both.
  p.Version = "2";
  p.Status = api::PipelineInfo_Status::ACTIVE;
  // Far beyond 255 characters, so the column cannot be a VARCHAR(255).
  p.Edges = std::string(10000, 'e');
  RoundTrip(db, m.Pipeline, p, ById,
            [](Pipeline& x) { x.Status = api::PipelineInfo_Status::INACTIVE; });

  GraphNode g;
  g.PipelineID = pipeline_.ID;
  g.NodeID = "n1";
  g.RoleBroadcast = true;
  g.Inputs = "in";
  RoundTrip(db, m.GraphNode, g, ById, [](GraphNode& x) { x.Roles = "a,b"; });

  Process pr;
  pr.TriggerEmitterID = actor_.ID;
  pr.TriggerEnvelopeID = envelope_.ID;
  pr.PipelineID = Id(99);  // no foreign key
  pr.SourceNodeID = "s";
  RoundTrip(db, m.Process, pr, ById, [](Process& x) { x.SourceSlotID = "slot"; });

  Route r;
  r.ProcessID = process_.ID;
  r.Source = "src";
  r.EnvelopeID = Id(98);  // no foreign key
  RoundTrip(db, m.Route, r, ById, [](Route& x) { x.Source = "other"; });

  // RouteTarget refers to a stored route, and the route written above no longer exists.
  Route parent_route;
  parent_route.ProcessID = process_.ID;
  MustInsert(parent_route);
  RouteTarget rt;
  rt.RouteID = parent_route.ID;
  rt.ActorID = actor_.ID;
  rt.NodeID = "n";
  rt.Input = "i";
  RoundTrip(db, m.RouteTarget, rt, ById, [](RouteTarget& x) { x.Input = "j"; });

  ProcessLogEntry ple;
  ple.Timestamp = At(1600000000, 1);
  ple.ProcessID = process_.ID;
  ple.Data = "d";
  RoundTrip(db, m.ProcessLogEntry, ple, ById, [](ProcessLogEntry& x) { x.LogProcessed = true; });

  ProcessState ps;
  ps.ProcessID = process_.ID;
  ps.Status = api::Process_Status::RUNNING;
  // The largest fraction that still fits in microseconds; rounding up would move it to the next
  // second.
  ps.StatusChanged = At(1600000000, 999999);
  ps.NodeStatesChanged = At(-1, 0);  // before 1970
  ps.PMLevel = api::LogLevel::ERROR;
  ps.PMStatus = api::PMProcess_Status::OPENED;
  ps.PMChanged = At(253402300799);  // 9999-12-31 23:59:59
  RoundTrip(
      db, m.ProcessState, ps, [](const ProcessState& x) { return x.ProcessID; },
      [](ProcessState& x) { x.PMStatus = api::PMProcess_Status::CLOSED; });
}

TEST_F(MapperLiveTest, HooksAndCallbacksRunInTheirOrder) {
  std::vector<std::string> calls;
  // `what` is copied into the callback, but `calls` is held by reference while the callbacks stay
  // registered in db_, so no record may be written after the test body has ended. For an Event the
  // note adds the ID as it is at that moment.
  auto note = [&calls](std::string what) {
    return [&calls, what](zorv::DB&, zorv::MappedStruct& r) {
      const auto* ev = dynamic_cast<const Event*>(&r);
      calls.push_back(what + (ev ? "#" + std::to_string(ev->ID) : ""));
    };
  };
  // Before() places this callback ahead of the one registered under the given name.
  db_->callbacks().BeforeInsert.Add(
      zorv::CallbackDef{"first", note("before-first"), "", ""}.Before("zorv:interface"));
  db_->callbacks().BeforeInsert.Add(zorv::CallbackDef{"last", note("before-last"), "", ""});
  db_->callbacks().AfterInsert.Add(zorv::CallbackDef{"after", note("after"), "", ""});
  db_->callbacks().AfterUpdate.Add(zorv::CallbackDef{"after", note("after-update"), "", ""});

  Envelope env;
  ASSERT_TRUE(db_->Insert(env).ok());
  EXPECT_FALSE(env.ID.IsZero());  // set by the hook before the statement was built
  Envelope back;
  ASSERT_TRUE(db_->Query(*&m_->Envelope).Get(back, env.ID).ok());
  EXPECT_EQ(back.ID, env.ID);
  // Exact equality requires that the time left in the record is no finer than what the column
  // keeps.
  EXPECT_EQ(back.CreatedAt, env.CreatedAt);

  Event ev;
  ev.EnvelopeID = env.ID;
  ASSERT_TRUE(db_->Insert(ev).ok());
  EXPECT_GT(ev.ID, 0);
  // The envelope's entries have no number because the cast to Event fails for them. The event's
  // key comes from the database, so it is still 0 in both callbacks before the insert and set in
  // the one after: with key 1 the last entry is "after#1".
  EXPECT_EQ(calls,
            (std::vector<std::string>{"before-first", "before-last", "after", "before-first#0",
                                      "before-last#0", "after#" + std::to_string(ev.ID)}));

  // An update of a missing row runs no after-update callback.
  calls.clear();
  Envelope missing;
  missing.ID = Id(7);
  EXPECT_TRUE(db_->Update(missing).Is(zorv::ErrRecordNotFound()));
  EXPECT_TRUE(calls.empty());
  // CreatedAt is kept by an update; UpdatedAt moves.
  const base::TimePoint created = env.CreatedAt;
  // The list names the record's fields to write. One update must add exactly one entry to the
  // emptied `calls`.
  ASSERT_TRUE(db_->Update(env, {"Error"}).ok());
  EXPECT_EQ(env.CreatedAt, created);
  EXPECT_EQ(calls, std::vector<std::string>{"after-update"});
}

TEST_F(MapperLiveTest, CascadesAndRefusedDeletes) {
  const Model& m = *m_;
  Parents();
  // Deleting an account clears the actors' reference.
  ASSERT_TRUE(db_->Delete(account_).ok());
  Actor back;
  ASSERT_TRUE(db_->Query(m.Actor).Get(back, actor_.ID).ok());
  // The row has lost its reference, while actor_ in memory still names the deleted account. The
  // later steps need only its key.
  EXPECT_FALSE(back.AccountID.Valid);

  // A log entry keeps its envelope; without it the envelope takes its events and items along.
  Envelope env;
  MustInsert(env);
  Event ev;
  ev.EnvelopeID = env.ID;
  MustInsert(ev);
  Item item;
  item.EventID = ev.ID;
  MustInsert(item);
  LogEntry le;
  le.EnvelopeID = uuid::NullUUID(env.ID);
  MustInsert(le);
  // 23503 is a foreign key violation. The refusal must be checked while the log entry still
  // exists, as the same delete succeeds once it is gone.
  EXPECT_EQ(State(db_->Delete(env)), "23503");
  ASSERT_TRUE(db_->Delete(le).ok());
  ASSERT_TRUE(db_->Delete(env).ok());
  EXPECT_EQ(Count(m.Event), 0);
  // The item refers only to the event, so its removal shows that the cascade runs through two
  // tables.
  EXPECT_EQ(Count(m.Item), 0);

  // A process takes its routes, their targets, its log entries and its state along.
  Route r;
  r.ProcessID = process_.ID;
  MustInsert(r);
  RouteTarget rt;
  rt.RouteID = r.ID;
  rt.ActorID = actor_.ID;
  MustInsert(rt);
  ProcessLogEntry ple;
  ple.ProcessID = process_.ID;
  MustInsert(ple);
  ProcessState ps;
  ps.ProcessID = process_.ID;
  MustInsert(ps);
  ProcessState second = ps;
  // 23505 is a unique violation. The state is keyed by the process, so a second one for the same
  // process collides.
  EXPECT_EQ(State(db_->Insert(second)), "23505");  // one state per process
  // The actor and the envelope of a process, and a pipeline with nodes, stay.
  EXPECT_EQ(State(db_->Delete(actor_)), "23503");
  EXPECT_EQ(State(db_->Delete(envelope_)), "23503");
  // The node is what holds the pipeline back, since process_ names it without a foreign key.
  GraphNode g;
  g.PipelineID = pipeline_.ID;
  MustInsert(g);
  EXPECT_EQ(State(db_->Delete(pipeline_)), "23503");

  ASSERT_TRUE(db_->Delete(process_).ok());
  EXPECT_EQ(Count(m.Route), 0);
  // Targets go in two steps: the process takes the route, and the route takes its targets.
  EXPECT_EQ(Count(m.RouteTarget), 0);
  EXPECT_EQ(Count(m.ProcessLogEntry), 0);
  EXPECT_EQ(Count(m.ProcessState), 0);
}

TEST_F(MapperLiveTest, UniqueKeysRefuseDuplicatesAndAcceptVariants) {
  Parents();
  Event ev;
  ev.EnvelopeID = envelope_.ID;
  ev.EventID = Id(1);
  MustInsert(ev);
  GraphNode g;
  g.PipelineID = pipeline_.ID;
  g.NodeID = "n";
  MustInsert(g);
  Route r;
  r.ProcessID = process_.ID;
  r.Source = "s";
  r.EnvelopeID = Id(5);
  MustInsert(r);
  RouteTarget rt;
  rt.RouteID = r.ID;
  rt.ActorID = actor_.ID;
  rt.NodeID = "n";
  rt.Input = "i";
  MustInsert(rt);

  // `duplicate` inserts a stored record again under a new primary key. `variant` changes one
  // column of the unique key as well, which must be enough to be accepted.
  struct Case {
    const char* constraint;
    std::function<base::Error()> duplicate;
    std::function<base::Error()> variant;
  };
  // The record is taken by value, so the originals keep their keys and serve both calls.
  auto insert = [this](auto record, auto change) {
    change(record);
    return db_->Insert(record);
  };
  // Clears a UUID key so that Insert makes a new one. Without that the primary key would collide
  // too, and the constraint reported could be a different one.
  auto fresh = [](auto& x) { x.ID = {}; };
  const Case cases[] = {
      {"u_account_name", [&] { return insert(account_, [&](Account& x) { fresh(x); }); },
       [&] { return insert(account_, [&](Account& x) { fresh(x), x.Name = "acc2"; }); }},
      {"u_actor_name", [&] { return insert(actor_, [&](Actor& x) { fresh(x); }); },
       [&] { return insert(actor_, [&](Actor& x) { fresh(x), x.Name = "act2"; }); }},
      {"u_event_envelope_id_event_id", [&] { return insert(ev, [&](Event& x) { x.ID = 0; }); },
       [&] { return insert(ev, [&](Event& x) { x.ID = 0, x.EventID = Id(2); }); }},
      {"u_pipeline_name_version", [&] { return insert(pipeline_, [&](Pipeline& x) { fresh(x); }); },
       [&] { return insert(pipeline_, [&](Pipeline& x) { fresh(x), x.Version = "2"; }); }},
      {"u_graph_node_pipeline_id_node_id",
       [&] { return insert(g, [&](GraphNode& x) { x.ID = 0; }); },
       [&] { return insert(g, [&](GraphNode& x) { x.ID = 0, x.NodeID = "m"; }); }},
      {"u_route_process_id_source_envelope_id",
       [&] { return insert(r, [&](Route& x) { x.ID = 0; }); },
       [&] { return insert(r, [&](Route& x) { x.ID = 0, x.EnvelopeID = Id(6); }); }},
      {"u_route_target_route_id_actor_id_node_id_input",
       [&] { return insert(rt, [&](RouteTarget& x) { x.ID = 0; }); },
       [&] { return insert(rt, [&](RouteTarget& x) { x.ID = 0, x.Input = "j"; }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constraint);
    const base::Error dup = c.duplicate();
    EXPECT_EQ(State(dup), "23505");
    const auto* detail = dup.Detail<sqlbuilder::PgErrorDetail>();
    // A primary key collision has the same SQLSTATE, so only the constraint's name proves which
    // rule refused the row.
    EXPECT_EQ(detail ? detail->constraint : "", c.constraint);
    const base::Error ok = c.variant();
    EXPECT_TRUE(ok.ok()) << ok.Text();
  }
}

TEST_F(MapperLiveTest, StoredFormsAndLimits) {
  const Model& m = *m_;
  Parents();
  Account a;
  a.Name = "typed";
  a.Type = api::Account_Type::ACTOR;
  MustInsert(a);
  std::string stored;
  ASSERT_TRUE(db_->engine()
                  .QueryRow(ConstSql("SELECT type FROM account WHERE name = 'typed'"))
                  .Scan(&stored)
                  .ok());
  EXPECT_EQ(stored, "ACTOR");

  LogEntry le;
  le.Level = api::LogLevel::ERROR;
  MustInsert(le);
  // The same LogLevel type has two stored forms: a number here, so ERROR is "2", and a name in
  // pm_level below. Existing rows depend on both.
  EXPECT_EQ(Raw("level", LogEntryTable()), "2");
  EXPECT_EQ(Raw("process_id", LogEntryTable()), "NULL");
  Event ev;
  ev.EnvelopeID = envelope_.ID;
  ev.Status = EnvelopeStorageReceptionComplete;
  MustInsert(ev);
  EXPECT_EQ(Raw("status", EventTable()), "complete");
  ProcessState ps;
  ps.ProcessID = process_.ID;
  ps.PMLevel = api::LogLevel::WARNING;
  MustInsert(ps);
  EXPECT_EQ(Raw("pm_level", ProcessStateTable()), "WARNING");

  // A counter beyond BIGINT is refused, not wrapped.
  Item item;
  item.EventID = ev.ID;
  // 9223372036854775808, one more than BIGINT holds. Wrapped, it would be stored as the lowest
  // negative number, hence the check that no row was written.
  item.Batch = uint64_t{1} << 63;
  base::Error err = db_->Insert(item);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(Count(m.Item), 0);
  // VARCHAR(255) refuses longer text; TEXT takes it.
  GraphNode g;
  g.PipelineID = pipeline_.ID;
  // One character over the limit; 22001 is the server's code for text that is too long.
  g.Roles = std::string(256, 'r');
  EXPECT_EQ(State(db_->Insert(g)), "22001");
  // Must be shortened again, or the next insert would fail for the same reason.
  g.Roles = "";
  g.Inputs = std::string(100000, 'i');
  MustInsert(g);
  // A process state without its key fails on NOT NULL as an error value.
  ProcessState keyless;
  // 23502 is a NOT NULL violation, so an unset key reaches the server as NULL. Sent as a zero UUID
  // it would have broken the foreign key instead.
  EXPECT_EQ(State(db_->Insert(keyless)), "23502");
}

TEST_F(MapperLiveTest, InfiniteTimesReadAsNotValidWhereTheTimeIsNullable) {
  const Model& m = *m_;
  Parents();
  for (const char* infinite : {"infinity", "-infinity"}) {
    SCOPED_TRACE(infinite);
    ASSERT_TRUE(db_->engine()
                    .Exec(ConstSql("UPDATE account SET updated_at = $1::timestamp")
                              .Bind({SqlValue::Text(infinite)}))
                    .ok());
    Account back;
    base::Error err = db_->Query(m.Account).One(back);
    ASSERT_TRUE(err.ok()) << err.Text();
    EXPECT_EQ(back.Name, "acc");
    EXPECT_FALSE(back.UpdatedAt.Valid);
    // The time must be reset as well, not only the flag, so that no leftover value can be read.
    EXPECT_EQ(back.UpdatedAt.Time, base::TimePoint());
  }
  // A time that may not be missing is refused with the column named, not misread.
  ASSERT_TRUE(db_->engine().Exec(ConstSql("UPDATE account SET created_at = 'infinity'")).ok());
  Account back;
  // The index counts from 0 over the selected columns, so created_at is the ninth. A column added
  // before it changes this text.
  EXPECT_EQ(db_->Query(m.Account).One(back).Text(),
            "sqlbuilder: Scan error on column index 8, name \"created_at\": unsupported Scan, "
            "storing string into type timestamp");
}

TEST_F(MapperLiveTest, QueriesThroughFieldExpressions) {
  const Model& m = *m_;
  Parents();
  for (const char* name : {"w1", "w2", "e1"}) {
    Actor a;
    a.Name = name;
    a.Kind = name[0] == 'w' ? api::Actor_Kind::WORKER : api::Actor_Kind::EMITTER;
    a.Role = name[0] == 'w' ? "worker" : "emitter";
    a.AccountID = {true, account_.ID};
    MustInsert(a);
  }
  // Where, Filter and Select leave this query as it is and return a new one, so each check below
  // starts from all four actors: act, e1, w1 and w2.
  const zorv::Query actors = db_->Query(m.Actor);

  // Starts with one element to show that All replaces the contents; appending would give three.
  std::vector<Actor> list(1);
  ASSERT_TRUE(
      actors.Where(m.Actor.Kind.Eq(api::Actor_Kind::WORKER)).OrderBy(m.Actor.Name).All(list).ok());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "w1");
  EXPECT_EQ(list[1].Name, "w2");

  std::vector<std::unique_ptr<Actor>> owned;
  ASSERT_TRUE(actors.Where(m.Actor.Kind.In(api::Actor_Kind::EMITTER, api::Actor_Kind::CONSUMER))
                  .OrderBy(m.Actor.Name)
                  .All(owned)
                  .ok());
  ASSERT_EQ(owned.size(), 2u);
  // act never had its Kind set and still matches, so its default is one of the two kinds listed.
  EXPECT_EQ(owned[0]->Name, "act");
  EXPECT_EQ(owned[1]->Name, "e1");

  std::vector<Account> wrong(1);
  EXPECT_EQ(actors.All(wrong).Text(),
            "zorv Query.All(): Expected a []storage::sql::model::Actor, got "
            "std::vector<storage::sql::model::Account>");
  // A vector of the wrong record type is found at run time and left untouched.
  EXPECT_EQ(wrong.size(), 1u);
  ASSERT_TRUE(actors.Where(m.Actor.Name.Like("zz%")).All(list).ok());
  EXPECT_TRUE(list.empty());

  Actor one;
  EXPECT_TRUE(actors.Where(m.Actor.Role.Eq("worker"))
                  .OrderBy(m.Actor.Name)
                  .One(one)
                  .Is(zorv::ErrMultipleRecords()));
  // One still fills the record with the first match when it reports that there are more.
  EXPECT_EQ(one.Name, "w1");
  EXPECT_TRUE(actors.Where(m.Actor.Role.Eq("nobody")).One(one).Is(zorv::ErrRecordNotFound()));
  // Get replaces an earlier condition.
  EXPECT_TRUE(
      actors.Where(m.Actor.Role.Eq("worker")).Get(one, Id(12345)).Is(zorv::ErrRecordNotFound()));
  // act does not have the role "nobody", so it can be found only if the key has taken the place of
  // that condition.
  ASSERT_TRUE(actors.Where(m.Actor.Role.Eq("nobody")).Get(one, actor_.ID).ok());
  EXPECT_EQ(one.Name, "act");

  int64_t n = -1;
  ASSERT_TRUE(db_->Query(m.Item).Count(n).ok());
  EXPECT_EQ(n, 0);
  ASSERT_TRUE(actors.Filter(m.Actor.Kind.NotEq(api::Actor_Kind::EMITTER)).Count(n).ok());
  // w1, w2 and act; only e1 is an emitter.
  EXPECT_EQ(n, 3);
  std::string name;
  EXPECT_TRUE(actors.Select(m.Actor.Name, m.Actor.Role)
                  .Where(m.Actor.Name.Eq("e1"))
                  .Scalar(name)
                  .Is(zorv::ErrInvalidColumns()));
  ASSERT_TRUE(actors.Select(m.Actor.Role).Where(m.Actor.Name.Eq("e1")).Scalar(name).ok());
  EXPECT_EQ(name, "emitter");
  // With one column the shape is right, but the query matches four rows. The earlier failure was
  // the reverse: one row, two columns.
  EXPECT_TRUE(actors.Select(m.Actor.Role).Scalar(name).Is(zorv::ErrMultipleRecords()));

  base::Result<bool> found = actors.Where(m.Actor.Name.Eq("nobody")).Exists();
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(*found);
  found = actors.Where(m.Actor.Name.Eq("w2")).Exists();
  ASSERT_TRUE(found.ok());
  EXPECT_TRUE(*found);

  // A join through the foreign key, locking both tables.
  ASSERT_TRUE(actors.Select(m.Actor.Name)
                  .InnerJoin(m.Account)
                  .Where(m.Account.Name.Eq("acc"), m.Actor.Kind.Eq(api::Actor_Kind::EMITTER))
                  .ForUpdate(m.Actor, m.Account)
                  .Scalar(name)
                  .ok());
  // All four actors belong to "acc", so the condition on Kind is what narrows the join to the
  // single row Scalar accepts. Outside a transaction the row locks end with the statement.
  EXPECT_EQ(name, "e1");
  // A value of the wrong type for a column is the database's error, returned.
  EXPECT_FALSE(actors.Where(m.Actor.Online.Eq("maybe")).One(one).ok());
}

TEST_F(MapperLiveTest, TransactionsWriteThroughTheirConnection) {
  const Model& m = *m_;
  std::vector<zorv::DB*> seen;
  db_->callbacks().BeforeInsert.Add(zorv::CallbackDef{
      "spy", [&](zorv::DB& db, zorv::MappedStruct&) { seen.push_back(&db); }, "", ""});
  base::Result<std::unique_ptr<zorv::Tx>> tx = db_->Begin();
  ASSERT_TRUE(tx.ok()) << tx.error().Text();
  Envelope env;
  ASSERT_TRUE((*tx)->Insert(env).ok());
  Envelope back;
  // The transaction sees its own row before the commit.
  ASSERT_TRUE((*tx)->Query(m.Envelope).Get(back, env.ID).ok());
  ASSERT_TRUE((*tx)->Rollback().ok());
  EXPECT_TRUE(db_->Query(m.Envelope).Get(back, env.ID).Is(zorv::ErrRecordNotFound()));
  // The callback is handed db_ itself even though the insert was made through the transaction.
  // This must be checked before the second insert, which adds another entry.
  EXPECT_EQ(seen, std::vector<zorv::DB*>{db_.get()});

  tx = db_->Begin();
  ASSERT_TRUE(tx.ok());
  // The same record can be inserted again because the rollback removed its row.
  ASSERT_TRUE((*tx)->Insert(env).ok());
  env.Error = "e";
  ASSERT_TRUE((*tx)->Update(env, {"Error"}).ok());
  ASSERT_TRUE((*tx)->Commit().ok());
  ASSERT_TRUE(db_->Query(m.Envelope).Get(back, env.ID).ok());
  EXPECT_EQ(back.Error, "e");
}

}  // namespace
}  // namespace storage::sql::model
