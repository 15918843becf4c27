// 10,000 `event` rows inserted one by one and read back, through the mapper and, in the same
// run, with libpq directly:
//
//   InsertAndReadBack/mapper            zorv::DB::Insert per row, then Query(...).All
//   InsertAndReadBack/libpq-prepared    the same statements prepared once per connection,
//                                       PQexecPrepared per row: the fair floor
//   InsertAndReadBack/libpq-unprepared  the same statements with PQexecParams (parsed and
//                                       planned by the server every time)
//
// Both libpq lines send every value as text, read the key from RETURNING and decode the rows
// into the same records. `Time` is wall time, `CPU` this process's CPU time (the server's is
// not counted); the counters `user_ms` and `sys_ms` split that CPU time of one iteration into
// the time spent in the process's own code (ours, libpq's, the C library's) and in the kernel
// on its behalf (sending, receiving, polling).
//
// The database: $VT_BENCH_POSTGRES_DSN when set, else a private cluster started for the run
// (tests/postgres) and stopped at its end. Each iteration starts from an empty `event` table
// (emptied outside the timing); the tables are the schema model's own DDL.

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/format.h"
#include "sqlbuilder/engine.h"
#include "storage/sql/model/model.h"
#include "storage/sql/model/tables.h"
#include "tests/postgres/postgres_cluster.h"
#include "vesk/logger/logger.h"

namespace {

using storage::sql::model::Event;
namespace model = storage::sql::model;

constexpr int kRows = 10000;

class QuietLogger final : public vesk::Logger {
 public:
  bool Enabled(vesk::LogLevel) const override { return false; }
  void Log(vesk::LogLevel, std::string_view, base::FormatArgs) override {}
};

vesk::api::UUID Id(int64_t n) {
  return vesk::api::MustUUIDFromString(base::Format("00000000-0000-4000-8000-%012d", n));
}

// The database of the run and its envelope row.
struct Database {
  std::unique_ptr<testutils::PostgresCluster> cluster;
  std::string dsn;
  vesk::api::UUID envelope = Id(0);
};

Database& TheDatabase() {
  static Database db = [] {
    Database d;
    if (const char* dsn = std::getenv("VT_BENCH_POSTGRES_DSN")) {
      d.dsn = dsn;
    } else {
      auto cluster = testutils::PostgresCluster::Start();
      if (!cluster.ok()) throw std::runtime_error(cluster.error().Text());
      d.cluster = std::move(*cluster);
      d.dsn = d.cluster->info().Dsn("postgres");
    }
    auto engine = sqlbuilder::Engine::Open("postgres", d.dsn).value();
    (void)engine->Exec(sqlbuilder::ConstSql("DROP TABLE IF EXISTS item, event, envelope CASCADE"));
    for (const sqlbuilder::TableDef* t : {&model::EnvelopeTable(), &model::EventTable()}) {
      auto r = engine->Exec(sqlbuilder::CreateTableStmt(*t));
      if (!r.ok()) throw std::runtime_error(r.error().Text());
    }
    auto r = engine->Exec(
        sqlbuilder::ConstSql("INSERT INTO envelope (types_known, status, error, id, created_at) "
                             "VALUES (true, 'receiving', '', $1, now())")
            .Bind({sqlbuilder::SqlValue::Text(d.envelope.String())}));
    if (!r.ok()) throw std::runtime_error(r.error().Text());
    return d;
  }();
  return db;
}

Event Sample(int64_t i, const vesk::api::UUID& envelope) {
  Event e;
  e.EnvelopeID = envelope;
  e.EventID = Id(i + 1);
  e.EventType = "bench.event";
  e.Status = storage::EnvelopeStorageReceptionComplete;
  e.ItemCount = static_cast<uint64_t>(i);
  e.Checksum.value = static_cast<uint32_t>(i * 2654435761u);
  e.Validator = "none";
  return e;
}

void Truncate(const std::string& dsn) {
  PGconn* c = PQconnectdb(dsn.c_str());
  PQclear(PQexec(c, "TRUNCATE event"));
  PQfinish(c);
}

// The user and system CPU time of the timed parts of a benchmark's iterations.
class CpuSplit {
 public:
  void Start() { start_ = Now(); }
  void Stop() {
    const Times now = Now();
    user_ms_ += now.user_ms - start_.user_ms;
    sys_ms_ += now.sys_ms - start_.sys_ms;
  }
  // Reports both, per iteration.
  void Report(benchmark::State& state) const {
    state.counters["user_ms"] = benchmark::Counter(user_ms_, benchmark::Counter::kAvgIterations);
    state.counters["sys_ms"] = benchmark::Counter(sys_ms_, benchmark::Counter::kAvgIterations);
  }

 private:
  struct Times {
    double user_ms = 0;
    double sys_ms = 0;
  };
  static Times Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return Times{ms(u.ru_utime), ms(u.ru_stime)};
  }
  Times start_;
  double user_ms_ = 0;
  double sys_ms_ = 0;
};

void BM_Mapper(benchmark::State& state) {
  Database& d = TheDatabase();
  auto opened = model::NewDB("postgres", d.dsn, 2, std::make_shared<QuietLogger>(), 0);
  if (!opened.ok()) throw std::runtime_error(opened.error().Text());
  zorv::DB& db = *opened->db;
  const model::Model& m = opened->model;
  CpuSplit cpu;
  for (auto _ : state) {
    state.PauseTiming();
    Truncate(d.dsn);
    state.ResumeTiming();
    cpu.Start();
    for (int64_t i = 0; i < kRows; ++i) {
      Event e = Sample(i, d.envelope);
      if (base::Error err = db.Insert(e)) throw std::runtime_error(err.Text());
    }
    std::vector<Event> back;
    if (base::Error err = db.Query(m.Event).All(back)) throw std::runtime_error(err.Text());
    if (back.size() != kRows) throw std::runtime_error("rows missing");
    benchmark::DoNotOptimize(back.data());
    cpu.Stop();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  cpu.Report(state);
  base::IgnoreError(db.Close(), "the benchmark is over");
}

constexpr const char* kInsert =
    "INSERT INTO event (envelope_id, event_id, event_type, status, item_count, checksum, "
    "validator) VALUES ($1, $2, $3, $4, $5, $6, $7) RETURNING id";
constexpr const char* kSelect =
    "SELECT id, envelope_id, event_id, event_type, status, item_count, checksum, validator\n"
    "FROM event";

PGresult* Check(PGresult* res, ExecStatusType want) {
  if (PQresultStatus(res) != want) throw std::runtime_error(PQresultErrorMessage(res));
  return res;
}

// The statements issued directly: prepared once per connection, or sent whole every time.
void BM_Libpq(benchmark::State& state, bool prepared) {
  Database& d = TheDatabase();
  PGconn* conn = PQconnectdb(d.dsn.c_str());
  if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn));
  PQclear(PQexec(conn, "SET DateStyle = ISO; SET TimeZone = 'UTC'"));
  if (prepared) {
    PQclear(Check(PQprepare(conn, "insert", kInsert, 7, nullptr), PGRES_COMMAND_OK));
    PQclear(Check(PQprepare(conn, "select", kSelect, 0, nullptr), PGRES_COMMAND_OK));
  }
  const auto run = [&](const char* name, const char* sql, int n, const char* const* values) {
    return prepared ? PQexecPrepared(conn, name, n, values, nullptr, nullptr, 0)
                    : PQexecParams(conn, sql, n, nullptr, values, nullptr, nullptr, 0);
  };
  CpuSplit cpu;
  for (auto _ : state) {
    state.PauseTiming();
    Truncate(d.dsn);
    state.ResumeTiming();
    cpu.Start();
    for (int64_t i = 0; i < kRows; ++i) {
      Event e = Sample(i, d.envelope);
      const std::string envelope = e.EnvelopeID.String(), event = e.EventID.String(),
                        status = e.Status.MarshalText(), count = std::to_string(e.ItemCount),
                        checksum = std::to_string(e.Checksum.value);
      const char* values[] = {envelope.c_str(),   event.c_str(), e.EventType.c_str(),
                              status.c_str(),     count.c_str(), checksum.c_str(),
                              e.Validator.c_str()};
      PGresult* res = Check(run("insert", kInsert, 7, values), PGRES_TUPLES_OK);
      if (PQntuples(res) != 1) throw std::runtime_error("no key returned");
      e.ID = std::strtoll(PQgetvalue(res, 0, 0), nullptr, 10);
      PQclear(res);
    }
    PGresult* res = Check(run("select", kSelect, 0, nullptr), PGRES_TUPLES_OK);
    std::vector<Event> back;
    const int n = PQntuples(res);
    for (int r = 0; r < n; ++r) {
      Event e;
      e.ID = std::strtoll(PQgetvalue(res, r, 0), nullptr, 10);
      if (e.EnvelopeID.SetString(PQgetvalue(res, r, 1)) ||
          e.EventID.SetString(PQgetvalue(res, r, 2)) ||
          e.Status.UnmarshalText(PQgetvalue(res, r, 4))) {
        throw std::runtime_error("bad row");
      }
      e.EventType = PQgetvalue(res, r, 3);
      e.ItemCount = std::strtoull(PQgetvalue(res, r, 5), nullptr, 10);
      e.Checksum.value = static_cast<uint32_t>(std::strtoul(PQgetvalue(res, r, 6), nullptr, 10));
      e.Validator = PQgetvalue(res, r, 7);
      back.push_back(std::move(e));
    }
    PQclear(res);
    if (back.size() != kRows) throw std::runtime_error("rows missing");
    benchmark::DoNotOptimize(back.data());
    cpu.Stop();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  cpu.Report(state);
  PQfinish(conn);
}

// Every line: wall time and the process's CPU time, 3 iterations of 10,000 rows each.
const bool kRegistered = [] {
  const auto add = [](const char* name, auto run) {
    benchmark::RegisterBenchmark(name, run)
        ->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Iterations(3);
  };
  add("InsertAndReadBack/mapper", BM_Mapper);
  add("InsertAndReadBack/libpq-prepared", [](benchmark::State& s) { BM_Libpq(s, true); });
  add("InsertAndReadBack/libpq-unprepared", [](benchmark::State& s) { BM_Libpq(s, false); });
  return true;
}();

}  // namespace
