// Query: the mapper's SELECT over one table, bound to a handle and the table's mapper.
//
//   std::vector<model::Actor> actors;
//   base::Error err = db.Query(m.Actor)
//                         .Where(m.Actor.Kind.Eq(api::Actor_Kind::EMITTER))
//                         .OrderBy(m.Actor.Name)
//                         .Limit(10)
//                         .All(actors);
//
// Composition (Select, Where, Filter, the joins, OrderBy, Limit, Offset, LimitOffset,
// ForUpdate) works on a copy and returns it; the query it is called on is unchanged, so a
// partly built query can start several others. Only the terminals (SQLQuery, SQLQueryRow, One,
// Get, All, Scalar, Count, Exists) touch the database; each closes its cursor on every way out.
//
// Conditions are clauses (usually built by the field expressions of field.h); text is never
// taken as SQL. Programming errors throw ProgrammingError (or std::logic_error from the
// builder): OrderBy given anything but a ScalarField or a column, a join given more than two
// condition arguments, a join whose condition cannot be derived.
//
// A Query holds a non-owning pointer to its handle (a DB or a Tx), which must outlive it, and
// shares its mapper. It is a value: copy it freely; terminals of a query on a Tx follow the
// Tx's one-thread rule.

#ifndef VESK_ZORV_QUERY_H_
#define VESK_ZORV_QUERY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "sqlbuilder/driver.h"
#include "sqlbuilder/statement.h"
#include "zorv/errors.h"
#include "zorv/field.h"
#include "zorv/mapper.h"
#include "zorv/type_name.h"

namespace zorv {

class IDB;

class Query {
 public:
  // SELECT mapper->FieldList() FROM mapper->Table().
  Query(IDB* db, std::shared_ptr<const Mapper> mapper);

  // ---- composition ----

  // The select list becomes exactly these clauses.
  template <sqlbuilder::ClauseLike... C>
  Query Select(const C&... clauses) const {
    Query q = *this;
    q.stmt_.SetColumns({sqlbuilder::Clause(clauses)...});
    return q;
  }
  // The condition becomes these conditions (AND-combined when more than one); any earlier
  // condition is dropped.
  template <sqlbuilder::ClauseLike... C>
  Query Where(const C&... conditions) const {
    return WithWhere({sqlbuilder::Clause(conditions)...}, false);
  }
  // These conditions ANDed after the existing one (as Where when there is none).
  template <sqlbuilder::ClauseLike... C>
  Query Filter(const C&... conditions) const {
    return WithWhere({sqlbuilder::Clause(conditions)...}, true);
  }
  // Joins the provider's table. No argument: the condition comes from the one foreign key
  // between the two tables. One: that condition. Two: first = second (the second bound as a
  // parameter unless it is a clause). More: a programming error.
  template <class... A>
  Query InnerJoin(const MapperProvider& provider, const A&... on) const {
    return WithJoin(sqlbuilder::JoinKind::kInner, provider, JoinCondition(on...));
  }
  template <class... A>
  Query LeftJoin(const MapperProvider& provider, const A&... on) const {
    return WithJoin(sqlbuilder::JoinKind::kLeftOuter, provider, JoinCondition(on...));
  }
  template <class... A>
  Query RightJoin(const MapperProvider& provider, const A&... on) const {
    return WithJoin(sqlbuilder::JoinKind::kRightOuter, provider, JoinCondition(on...));
  }
  // Ascending order by these columns, replacing any earlier order. Each argument must be a
  // ScalarField or a column; anything else, a MarshaledScalarField included, throws
  // "OrderBy only accepts ScalarField and column arguments".
  template <class... F>
  Query OrderBy(const F&... fields) const {
    Query q = *this;
    q.stmt_.SetOrderBy({OrderColumn(fields)...});
    return q;
  }
  Query Limit(int64_t n) const;
  Query Offset(int64_t n) const;
  Query LimitOffset(int64_t limit, int64_t offset) const;
  // FOR UPDATE, OF the providers' tables when any are given.
  template <class... P>
  Query ForUpdate(const P&... providers) const {
    static_assert((std::is_base_of_v<MapperProvider, P> && ...), "ForUpdate takes models");
    return WithForUpdate({providers.GetMapper()->Table()...});
  }

  // A copy of the current statement.
  sqlbuilder::SelectStmt SelectStmt() const { return stmt_; }

  // ---- terminals ----

  // The cursor and its error as the engine returns them; the caller closes the cursor.
  base::Result<sqlbuilder::Rows> SQLQuery() const;
  sqlbuilder::Row SQLQueryRow() const;
  // The single matching row into `record`: ErrRecordNotFound for none; ErrMultipleRecords for
  // more (the record then holds the first).
  base::Error One(MappedStruct& record) const;
  // The row whose key is `keys` (replacing any condition; joins, order, limit, offset and FOR
  // UPDATE stay), as One.
  template <class... K>
  base::Error Get(MappedStruct& record, const K&... keys) const {
    return GetByKey(record, {KeyValue(keys)...});
  }
  // Every matching row, in order, into `list` (emptied first), as records or as owned pointers
  // to records. A list of records of another type than the mapper's gives
  // "zorv Query.All(): Expected a []<type>, got <list type>" and is left untouched; a row that
  // cannot be read gives "zorv Query.All(): Error while scanning: <error>" and the rows read
  // before it stay.
  template <class R>
  base::Error All(std::vector<R>& list) const {
    return AllInto<R>(
        list, [&list](R&& r) { list.push_back(std::move(r)); },
        base::Format("std::vector<%s>", TypeName(typeid(R))));
  }
  template <class R>
  base::Error All(std::vector<std::unique_ptr<R>>& list) const {
    return AllInto<R>(
        list, [&list](R&& r) { list.push_back(std::make_unique<R>(std::move(r))); },
        base::Format("std::vector<std::unique_ptr<%s>>", TypeName(typeid(R))));
  }
  // The single value of a one-row, one-column result: ErrRecordNotFound for no row,
  // ErrInvalidColumns for another number of columns, ErrMultipleRecords for a second row.
  template <class T>
  base::Error Scalar(T& dest) const {
    const sqlbuilder::Dest d(&dest);
    return ScalarInto(d);
  }
  // The number of matching rows (Scalar over COUNT(*); order, limit, offset and FOR UPDATE of
  // the query stay in the statement).
  template <class T>
  base::Error Count(T& dest) const {
    return Select(sqlbuilder::Count(sqlbuilder::Star())).Scalar(dest);
  }
  // Whether a row matches: SELECT EXISTS(<this query selecting 1, LIMIT 1>). False whenever
  // there is an error.
  base::Result<bool> Exists() const;

 private:
  Query WithWhere(std::vector<sqlbuilder::Clause> conditions, bool and_existing) const;
  Query WithJoin(sqlbuilder::JoinKind kind, const MapperProvider& provider,
                 std::optional<sqlbuilder::Clause> on) const;
  Query WithForUpdate(std::vector<sqlbuilder::TableDef> tables) const;
  base::Error GetByKey(MappedStruct& record, const std::vector<KeyValue>& keys) const;
  base::Error ScalarInto(const sqlbuilder::Dest& dest) const;

  static std::optional<sqlbuilder::Clause> JoinCondition() { return std::nullopt; }
  template <sqlbuilder::ClauseLike C>
  static std::optional<sqlbuilder::Clause> JoinCondition(const C& on) {
    return sqlbuilder::Clause(on);
  }
  template <class A, class B>
  static std::optional<sqlbuilder::Clause> JoinCondition(const A& a, const B& b) {
    return sqlbuilder::Eq(zorv::Operand(a), zorv::Operand(b));
  }
  template <class A, class B, class C, class... More>
  static std::optional<sqlbuilder::Clause> JoinCondition(const A&, const B&, const C&,
                                                         const More&...) {
    throw ProgrammingError("zorv Query: a join takes at most two condition arguments");
  }

  template <class F>
  static sqlbuilder::Clause OrderColumn(const F& f) {
    if constexpr (std::is_same_v<F, ScalarField>) {
      return f;
    } else if constexpr (std::is_same_v<F, sqlbuilder::Clause>) {
      if (f.AsColumn() != nullptr) return f;
      throw ProgrammingError("OrderBy only accepts ScalarField and column arguments");
    } else {
      throw ProgrammingError("OrderBy only accepts ScalarField and column arguments");
    }
  }

  template <class R, class List, class Append>
  base::Error AllInto(List& list, Append append, const std::string& list_type) const {
    static_assert(std::is_base_of_v<MappedStruct, R>, "All fills lists of records");
    base::Result<sqlbuilder::Rows> rows = SQLQuery();
    if (!rows.ok()) return rows.error();
    RowsCloser closer{&*rows};
    if (std::type_index(typeid(R)) != mapper_->StructType()) {
      return base::Error::New(base::Format("zorv Query.All(): Expected a []%s, got %s",
                                           TypeName(mapper_->StructType()), list_type));
    }
    list.clear();
    while (rows->Next()) {
      R record{};
      if (base::Error err = mapper_->Scan(*rows, record)) {
        return base::Error::Wrap(base::Format("zorv Query.All(): Error while scanning: %s", err),
                                 err);
      }
      append(std::move(record));
    }
    return {};
  }

  struct RowsCloser {
    sqlbuilder::Rows* rows;
    ~RowsCloser() { base::IgnoreError(rows->Close(), "freeing rows held in memory cannot fail"); }
  };

  IDB* db_;
  std::shared_ptr<const Mapper> mapper_;
  sqlbuilder::SelectStmt stmt_;
};

}  // namespace zorv

#endif  // VESK_ZORV_QUERY_H_
