/*
 * Keeps one statement that composition rewrites and terminals hand to the executor of db_, so the
 * handle decides whether it runs on the engine or in a transaction. GetByKey ends in One and
 * Exists in ScalarInto; both of these ask for a second row to tell one match from several.
 */
#include "zorv/query.h"

#include "zorv/db.h"

namespace zorv {

// mapper_ is declared before stmt_ and so is initialized first; stmt_ must read the member, as the
// parameter has been moved from.
Query::Query(IDB* db, std::shared_ptr<const Mapper> mapper)
    : db_(db), mapper_(std::move(mapper)), stmt_(sqlbuilder::From(mapper_->Table())) {
  stmt_.SetColumns(mapper_->FieldList());
}

Query Query::WithWhere(std::vector<sqlbuilder::Clause> conditions, bool and_existing) const {
  Query q = *this;
  // The existing condition goes first: Filter(b, c) after Where(a) gives And(a, b, c). A single
  // new condition is set without an And around it.
  if (and_existing && stmt_.where()) {
    conditions.insert(conditions.begin(), *stmt_.where());
    q.stmt_.SetWhere(sqlbuilder::And(std::move(conditions)));
  } else if (conditions.size() == 1) {
    q.stmt_.SetWhere(conditions.front());
  } else {
    q.stmt_.SetWhere(sqlbuilder::And(std::move(conditions)));
  }
  return q;
}

Query Query::WithJoin(sqlbuilder::JoinKind kind, const MapperProvider& provider,
                      std::optional<sqlbuilder::Clause> on) const {
  Query q = *this;
  // Refers to this query's FROM, not the copy's, so SetFrom on the copy does not replace what is
  // being read.
  const sqlbuilder::From& from = *stmt_.from();
  q.stmt_.SetFrom(from.Join(kind, provider.GetMapper()->Table(), std::move(on)));
  return q;
}

Query Query::WithForUpdate(std::vector<sqlbuilder::TableDef> tables) const {
  Query q = *this;
  q.stmt_.SetForUpdate(std::move(tables));
  return q;
}

Query Query::Limit(int64_t n) const {
  Query q = *this;
  q.stmt_.SetLimit(n);
  return q;
}

Query Query::Offset(int64_t n) const {
  Query q = *this;
  q.stmt_.SetOffset(n);
  return q;
}

Query Query::LimitOffset(int64_t limit, int64_t offset) const {
  Query q = *this;
  q.stmt_.SetLimit(limit).SetOffset(offset);
  return q;
}

base::Result<sqlbuilder::Rows> Query::SQLQuery() const { return db_->GetEngine().Query(stmt_); }

sqlbuilder::Row Query::SQLQueryRow() const { return db_->GetEngine().QueryRow(stmt_); }

base::Error Query::One(MappedStruct& record) const {
  base::Result<sqlbuilder::Rows> rows = SQLQuery();
  if (!rows.ok()) return rows.error();
  // Declared after rows, so it is destroyed first and closes the cursor while the Result still
  // holds it.
  RowsCloser closer{&*rows};
  if (!rows->Next()) return ErrRecordNotFound();
  if (base::Error err = mapper_->Scan(*rows, record)) return err;
  if (rows->Next()) return ErrMultipleRecords();
  return {};
}

base::Error Query::GetByKey(MappedStruct& record, const std::vector<KeyValue>& keys) const {
  return Where(mapper_->PKeyClause(keys)).One(record);
}

base::Error Query::ScalarInto(const sqlbuilder::Dest& dest) const {
  base::Result<sqlbuilder::Rows> rows = SQLQuery();
  if (!rows.ok()) return rows.error();
  RowsCloser closer{&*rows};
  if (!rows->Next()) return ErrRecordNotFound();
  base::Result<std::vector<std::string>> columns = rows->Columns();
  // Checked only once a row exists, so an empty result reports ErrRecordNotFound whatever its
  // columns. A failing Columns() also ends as ErrInvalidColumns.
  if (!columns.ok() || columns->size() != 1) return ErrInvalidColumns();
  if (base::Error err = rows->ScanInto(std::span<const sqlbuilder::Dest>(&dest, 1))) return err;
  if (rows->Next()) return ErrMultipleRecords();
  return {};
}

base::Result<bool> Query::Exists() const {
  sqlbuilder::SelectStmt inner = stmt_;
  // Overwrites any limit but keeps the offset: after Offset(5), only a sixth matching row makes
  // the answer true.
  inner.SetColumns({sqlbuilder::LiteralOne()}).SetLimit(1);
  Query outer = *this;
  // A fresh statement without FROM yields exactly one row and one column, as Scalar requires; the
  // copied query only supplies the handle and mapper.
  outer.stmt_ = sqlbuilder::SelectStmt();
  outer.stmt_.SetColumns({sqlbuilder::Exists(std::move(inner))});
  bool found = false;
  if (base::Error err = outer.Scalar(found)) return err;
  return found;
}

}  // namespace zorv
