// The interfaces between the mapper core and the per-table mappers.
//
// MappedStruct  every stored record: StructType() names its type, the key under which the
//               Metadata files the record's mapper.
// *Hook         optional interfaces a record offers to have its own code run around its writes
//               (BeforeInsertHook::BeforeInsert(db), ...). The default callbacks find them with
//               dynamic_cast.
// Mapper        the mapper of one table: turns a record into column values, reads rows back into
//               a record, names the key and builds the key condition. Stateless; one instance
//               per table model, shared (std::shared_ptr) by the model and the Metadata.
// MapperProvider anything that names a table by its mapper: a mapper itself, a table model.
//
// A record handed to a mapper of another table is a programming error (ProgrammingError, or
// std::bad_cast where only a type conversion fails). Mappers are safe to use from any thread;
// a record is used by one thread at a time.

#ifndef VESK_ZORV_MAPPER_H_
#define VESK_ZORV_MAPPER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <variant>
#include <vector>

#include "base/error.h"
#include "sqlbuilder/driver.h"
#include "sqlbuilder/expr.h"
#include "sqlbuilder/table.h"
#include "sqlbuilder/value.h"
#include "zorv/value.h"

namespace zorv {

class DB;

class MappedStruct {
 public:
  virtual ~MappedStruct() = default;
  // The identity of the record's type.
  virtual std::type_index StructType() const = 0;

 protected:
  MappedStruct() = default;
  MappedStruct(const MappedStruct&) = default;
  MappedStruct& operator=(const MappedStruct&) = default;
  friend bool operator==(const MappedStruct&, const MappedStruct&) { return true; }
};

// Hooks a record may offer. Each is called with the handle that performs the write (the DB,
// also when the write runs inside a transaction).
class BeforeInsertHook {
 public:
  virtual ~BeforeInsertHook() = default;
  virtual void BeforeInsert(DB& db) = 0;
};
class AfterInsertHook {
 public:
  virtual ~AfterInsertHook() = default;
  virtual void AfterInsert(DB& db) = 0;
};
class BeforeUpdateHook {
 public:
  virtual ~BeforeUpdateHook() = default;
  virtual void BeforeUpdate(DB& db) = 0;
};
class AfterUpdateHook {
 public:
  virtual ~AfterUpdateHook() = default;
  virtual void AfterUpdate(DB& db) = 0;
};
class BeforeDeleteHook {
 public:
  virtual ~BeforeDeleteHook() = default;
  virtual void BeforeDelete(DB& db) = 0;
};
class AfterDeleteHook {
 public:
  virtual ~AfterDeleteHook() = default;
  virtual void AfterDelete(DB& db) = 0;
};

// A key value: a value to bind as a parameter, or an SQL expression to compare the key column
// with. Plain values (texts, numbers, identifiers with a Value() member) become the first,
// clauses (columns, field expressions) the second.
class KeyValue {
 public:
  template <class T>
  requires(!std::is_same_v<T, KeyValue>)
      KeyValue(const T& v) {  // NOLINT: implicit, so that keys are written as they are
    if constexpr (sqlbuilder::ClauseLike<T>) {
      rep_ = sqlbuilder::Clause(v);
    } else {
      rep_ = ToValue(v);
    }
  }

  bool is_clause() const { return rep_.index() == 1; }
  // The bound value; valid only when !is_clause().
  const sqlbuilder::SqlValue& value() const { return std::get<0>(rep_); }
  // The operand to compare with: the clause itself, or a parameter bound to the value.
  sqlbuilder::Clause Operand() const;

 private:
  std::variant<sqlbuilder::SqlValue, sqlbuilder::Clause> rep_;
};

// Column name to value, for one insert or update.
using ValueMap = std::map<std::string, sqlbuilder::SqlValue, std::less<>>;

class Mapper;

class MapperProvider {
 public:
  virtual ~MapperProvider() = default;
  virtual std::shared_ptr<const Mapper> GetMapper() const = 0;
};

class Mapper : public MapperProvider, public std::enable_shared_from_this<Mapper> {
 public:
  // True when the database generates the table's key (a 64-bit integer).
  virtual bool AutoIncrementPKey() const = 0;
  // The columns a default query selects, in the order Scan reads them.
  virtual std::vector<sqlbuilder::Clause> FieldList() const = 0;
  // Stores a generated key into the record.
  virtual void LoadAutoIncrementPKeyValue(MappedStruct& record, int64_t id) const = 0;
  // "model/Account" and the like.
  virtual std::string_view Name() const = 0;
  // The record's key values, in key-column order.
  virtual std::vector<KeyValue> PKey(const MappedStruct& record) const = 0;
  // The condition selecting the row whose key is `values` (an empty list is a programming
  // error).
  virtual sqlbuilder::Clause PKeyClause(const std::vector<KeyValue>& values) const = 0;
  // The values of an insert (`field_names` empty: every column) or of an update restricted to
  // the named record fields ("Name", not "name"). A set key is always included.
  virtual ValueMap SQLValues(const MappedStruct& record,
                             const std::vector<std::string>& field_names) const = 0;
  ValueMap SQLValues(const MappedStruct& record) const { return SQLValues(record, {}); }
  // Reads the current row, laid out as FieldList(), into the record.
  virtual base::Error Scan(sqlbuilder::Rows& rows, MappedStruct& record) const = 0;
  // Reads the current row, made of the key column, into the record's key.
  virtual base::Error ScanPKey(sqlbuilder::Rows& rows, MappedStruct& record) const = 0;
  // The record type this mapper serves.
  virtual std::type_index StructType() const = 0;
  // The table definition (shared, never changed).
  virtual const sqlbuilder::TableDef& Table() const = 0;

  // A mapper provides itself.
  std::shared_ptr<const Mapper> GetMapper() const override { return shared_from_this(); }
};

// True when an element of `list` equals `text` byte for byte.
bool StringListContains(const std::vector<std::string>& list, std::string_view text);

}  // namespace zorv

#endif  // VESK_ZORV_MAPPER_H_
