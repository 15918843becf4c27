// Dialect: what differs between databases when a statement is rendered.
//
// Only PostgreSQL is served (PostgresDialect, driver name "postgres"): placeholders $1, $2, ...
// counted across the whole statement, identifiers bare, unsigned integer types widened (the
// word UNSIGNED is never written), BLOB written bytea, auto-increment keys as BIGSERIAL,
// SMALLSERIAL or SERIAL. The class is not final so that tests can stand in a dialect under
// another driver name.
//
// Dialects are stateless and safe to use from any thread.

#ifndef VESK_SQLBUILDER_DIALECT_H_
#define VESK_SQLBUILDER_DIALECT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sqlbuilder/table.h"
#include "sqlbuilder/value.h"

namespace sqlbuilder {

class Dialect {
 public:
  virtual ~Dialect() = default;

  // The name of the driver this dialect belongs to ("postgres").
  virtual std::string_view DriverName() const = 0;
  // Appends the placeholder of the n-th bound value (n counts from 1).
  virtual void AppendPlaceholder(std::string& out, size_t n) const = 0;
  // The SQL text of a declared column type.
  virtual std::string TypeText(const ColumnType& type) const = 0;
  // CREATE TABLE, then each CREATE INDEX of the table on a line of its own.
  virtual std::string CreateTableSql(const TableDef& table) const = 0;
  // DROP TABLE.
  virtual std::string DropTableSql(const TableDef& table) const = 0;
  // Refuses a bound value the database cannot store; empty when it can.
  virtual base::Error CheckValue(const SqlValue& value) const = 0;
};

class PostgresDialect : public Dialect {
 public:
  std::string_view DriverName() const override { return "postgres"; }
  void AppendPlaceholder(std::string& out, size_t n) const override;
  // VARCHAR(255), TEXT, INT (unsigned: BIGINT), BIGINT, BOOLEAN, TIMESTAMP, UUID, bytea ...
  std::string TypeText(const ColumnType& type) const override;
  // "CREATE TABLE t (\n\t<line>,\n\t<line>\n);" with the column lines in declaration order,
  // then "PRIMARY KEY(a, b)" for a key of two or more columns, the foreign keys, the unique
  // key; then "\nCREATE INDEX i ON t(a, b);" per index.
  std::string CreateTableSql(const TableDef& table) const override;
  // "DROP TABLE t;"
  std::string DropTableSql(const TableDef& table) const override;
  // Refuses unsigned values above the BIGINT range, texts holding a NUL byte (PostgreSQL
  // text cannot store one; it would be cut off there), and texts and byte strings larger than
  // kMaxValueBytes.
  base::Error CheckValue(const SqlValue& value) const override;

  // The most bytes PostgreSQL keeps in one value: its 1 GB allocation limit (2^30 - 1) less
  // the 4-byte length word of the stored form.
  static constexpr size_t kMaxValueBytes = (size_t{1} << 30) - 1 - 4;
  // Refuses a value of `size` bytes above kMaxValueBytes; `kind` names it in the error ("text",
  // "byte string"). The check is on the size alone, so that the driver can make it too before
  // it hands a length to libpq (which takes an int).
  static base::Error CheckValueSize(std::string_view kind, size_t size);

  // One column line of CREATE TABLE, without the leading tab: "id BIGSERIAL PRIMARY KEY",
  // "name VARCHAR(255) NOT NULL", "id UUID NOT NULL PRIMARY KEY".
  std::string ColumnLine(const ColumnDef& column) const;
};

// The process-wide PostgreSQL dialect.
const PostgresDialect& Postgres();

}  // namespace sqlbuilder

#endif  // VESK_SQLBUILDER_DIALECT_H_
