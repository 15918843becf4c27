#include "zorv/db.h"

#include "base/format.h"
#include "zorv/errors.h"

namespace zorv {

namespace {

struct RowsCloser {
  sqlbuilder::Rows* rows;
  ~RowsCloser() { base::IgnoreError(rows->Close(), "freeing rows held in memory cannot fail"); }
};

sqlbuilder::InsertStmt BuildInsert(const Mapper& mapper, const MappedStruct& record) {
  sqlbuilder::InsertStmt ins(mapper.Table());
  for (auto& [column, value] : mapper.SQLValues(record)) ins.Set(column, std::move(value));
  return ins;
}

base::Error InsertReturning(DB& db, sqlbuilder::Executor& engine, const Mapper& mapper,
                            MappedStruct& record) {
  sqlbuilder::InsertStmt ins = BuildInsert(mapper, record);
  ins.SetReturning(mapper.Table().primary_key());
  base::Result<sqlbuilder::Rows> rows = engine.Query(ins);
  if (!rows.ok()) return rows.error();
  RowsCloser closer{&*rows};
  if (!rows->Next()) return base::Error::New("zorv Insert: No row returned by insert");
  if (base::Error err = mapper.ScanPKey(*rows, record)) {
    return base::Error::Wrap(base::Format("zorv Insert: Error scanning the returned pkey: %s", err),
                             err);
  }
  if (rows->Next()) return ErrMultipleRecords();
  db.callbacks().AfterInsert.Call(db, record);
  return {};
}

base::Error InsertRecord(DB& db, sqlbuilder::Executor& engine, MappedStruct& record) {
  db.callbacks().BeforeInsert.Call(db, record);
  const Mapper& mapper = db.metadata().MustGetMapper(record);
  if (mapper.AutoIncrementPKey() && db.engine().GetDialect().DriverName() == "postgres") {
    return InsertReturning(db, engine, mapper, record);
  }
  base::Result<sqlbuilder::ExecResult> res = engine.Exec(BuildInsert(mapper, record));
  if (!res.ok()) return res.error();
  base::Result<int64_t> n = res->RowsAffected();
  if (!n.ok()) {
    return base::Error::Wrap(
        base::Format("zorv Insert: RowsAffected() failed with '%s'", n.error()), n.error());
  }
  if (*n != 1) return base::Error::New("Update Insert. More than 1 row where affected");
  if (mapper.AutoIncrementPKey()) {
    // The row is written; a driver that cannot tell its key is reported, not ignored.
    base::Result<int64_t> id = res->LastInsertId();
    if (!id.ok()) {
      return base::Error::Wrap(
          base::Format("zorv Insert: LastInsertId() failed with '%s'", id.error()), id.error());
    }
    mapper.LoadAutoIncrementPKeyValue(record, *id);
  }
  db.callbacks().AfterInsert.Call(db, record);
  return {};
}

base::Error UpdateRecord(DB& db, sqlbuilder::Executor& engine, MappedStruct& record,
                         const std::vector<std::string>& field_names) {
  db.callbacks().BeforeUpdate.Call(db, record);
  const Mapper& mapper = db.metadata().MustGetMapper(record);
  sqlbuilder::UpdateStmt upd(mapper.Table());
  for (auto& [column, value] : mapper.SQLValues(record, field_names)) {
    upd.Set(column, std::move(value));
  }
  upd.SetWhere(mapper.PKeyClause(mapper.PKey(record)));
  base::Result<sqlbuilder::ExecResult> res = engine.Exec(upd);
  if (!res.ok()) return res.error();
  base::Result<int64_t> n = res->RowsAffected();
  if (!n.ok()) {
    return base::Error::Wrap(
        base::Format("zorv Update: RowsAffected() failed with '%s'", n.error()), n.error());
  }
  if (*n == 0) return ErrRecordNotFound();
  if (*n > 1) return ErrMultipleRecords();
  db.callbacks().AfterUpdate.Call(db, record);
  return {};
}

base::Error DeleteRecord(DB& db, sqlbuilder::Executor& engine, MappedStruct& record) {
  db.callbacks().BeforeDelete.Call(db, record);
  const Mapper& mapper = db.metadata().MustGetMapper(record);
  sqlbuilder::DeleteStmt del(mapper.Table());
  del.SetWhere(mapper.PKeyClause(mapper.PKey(record)));
  base::Result<sqlbuilder::ExecResult> res = engine.Exec(del);
  if (!res.ok()) return res.error();
  base::Result<int64_t> n = res->RowsAffected();
  if (!n.ok()) return n.error();
  if (*n == 0) return ErrRecordNotFound();
  if (*n != 1) {
    return base::Error::New(base::Format("Wrong number of rows affected. Expected 1, got %v", *n));
  }
  db.callbacks().AfterDelete.Call(db, record);
  return {};
}

}  // namespace

std::unique_ptr<DB> DB::New(std::shared_ptr<Metadata> metadata,
                            std::unique_ptr<sqlbuilder::Engine> engine) {
  return std::unique_ptr<DB>(new DB(std::move(metadata), std::move(engine)));
}

base::Error DB::Delete(MappedStruct& record) { return DeleteRecord(*this, *engine_, record); }
base::Error DB::Insert(MappedStruct& record) { return InsertRecord(*this, *engine_, record); }
base::Error DB::Update(MappedStruct& record, const std::vector<std::string>& field_names) {
  return UpdateRecord(*this, *engine_, record, field_names);
}
zorv::Query DB::Query(const MapperProvider& provider) {
  return zorv::Query(this, provider.GetMapper());
}

base::Result<std::unique_ptr<Tx>> DB::Begin() {
  base::Result<std::unique_ptr<sqlbuilder::Tx>> tx = engine_->Begin();
  if (!tx.ok()) return tx.error();
  return std::unique_ptr<Tx>(new Tx(this, std::move(*tx)));
}

base::Error DB::Close() { return engine_->Close(); }

base::Error Tx::Delete(MappedStruct& record) { return DeleteRecord(*db_, *tx_, record); }
base::Error Tx::Insert(MappedStruct& record) { return InsertRecord(*db_, *tx_, record); }
base::Error Tx::Update(MappedStruct& record, const std::vector<std::string>& field_names) {
  return UpdateRecord(*db_, *tx_, record, field_names);
}
zorv::Query Tx::Query(const MapperProvider& provider) {
  return zorv::Query(this, provider.GetMapper());
}

}  // namespace zorv
