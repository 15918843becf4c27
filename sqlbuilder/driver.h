// The driver layer: what a database driver offers the engine, and the results it hands back.
//
//   Driver   makes connections for a DSN and names its dialect; registered by name in a
//            process-wide registry ("postgres" is built in).
//   Conn     one connection: runs compiled statements, BEGIN/COMMIT/ROLLBACK. Used by one
//            thread at a time (the engine's pool sees to that).
//   ExecResult, Rows, Row: what statements return.
//
// Rows holds its whole result in memory: it keeps no connection busy, and closing it only
// frees memory. Rows::FromValues builds one from plain values, for drivers that do not talk
// to a server (test doubles).

#ifndef VESK_SQLBUILDER_DRIVER_H_
#define VESK_SQLBUILDER_DRIVER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "sqlbuilder/dialect.h"
#include "sqlbuilder/expr.h"
#include "sqlbuilder/scan.h"
#include "sqlbuilder/value.h"

namespace sqlbuilder {

// QueryRow found no row: "sqlbuilder: no rows in result set".
const base::Error& ErrNoRows();

// The cause wrapped by the error of a statement that never reached the server because its
// connection was already lost ("sqlbuilder: statement not sent"). Running such a statement
// again is safe; the engine does so once, on another connection. A statement that may have
// reached the server never carries it.
const base::Error& ErrNotSent();

// The result of a statement run with Exec.
class ExecResult {
 public:
  ExecResult(base::Result<int64_t> rows_affected, base::Result<int64_t> last_insert_id)
      : rows_affected_(std::move(rows_affected)), last_insert_id_(std::move(last_insert_id)) {}

  // How many rows the statement inserted, changed or deleted.
  base::Result<int64_t> RowsAffected() const { return rows_affected_; }
  // The key the database generated, where the driver can tell; the postgres driver cannot
  // (use INSERT ... RETURNING) and returns an error.
  base::Result<int64_t> LastInsertId() const { return last_insert_id_; }

 private:
  base::Result<int64_t> rows_affected_;
  base::Result<int64_t> last_insert_id_;
};

// A driver's result rows.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual size_t NumRows() const = 0;
  virtual size_t NumColumns() const = 0;
  virtual std::string ColumnName(size_t column) const = 0;
  // The value at (row, column); fails when the driver cannot decode it.
  virtual base::Result<SqlValue> Value(size_t row, size_t column) const = 0;
};

// A cursor over result rows: Next() moves to the next row, Scan reads it.
//
//   while (rows.Next()) { if (auto err = rows.Scan(&id, &name)) return err; }
//   if (auto err = rows.Err()) return err;
//
// Movable, not copyable; one thread at a time.
class Rows {
 public:
  explicit Rows(std::unique_ptr<RowSource> source) : source_(std::move(source)) {}
  // Rows of plain values (every row as long as `columns`).
  static Rows FromValues(std::vector<std::string> columns, std::vector<std::vector<SqlValue>> rows);

  Rows(Rows&&) = default;
  Rows& operator=(Rows&&) = default;

  // Advances to the next row; false after the last one and once closed.
  bool Next();
  // Reads the current row into one destination per column (see scan.h). An error names the
  // column and wraps the conversion's error (or the Scanner's own).
  template <class... T>
  base::Error Scan(T*... targets) {
    const Dest dests[] = {Dest(targets)...};
    return ScanInto(dests);
  }
  base::Error ScanInto(std::span<const Dest> dests);
  // The column names; an error once closed.
  base::Result<std::vector<std::string>> Columns() const;
  // An error met while iterating (none for results held in memory).
  base::Error Err() const { return {}; }
  // Frees the result; later calls of Next return false.
  base::Error Close();

 private:
  std::unique_ptr<RowSource> source_;
  size_t next_ = 0;  // index of the row Next() moves to
  bool on_row_ = false;
};

// The result of QueryRow: the query's error, or its first row.
class Row {
 public:
  explicit Row(base::Result<Rows> rows) : rows_(std::move(rows)) {}

  // Reads the first row; ErrNoRows() when there is none, or the query's error.
  template <class... T>
  base::Error Scan(T*... targets) {
    const Dest dests[] = {Dest(targets)...};
    return ScanInto(dests);
  }
  base::Error ScanInto(std::span<const Dest> dests);
  base::Error Err() const { return rows_.error(); }

 private:
  base::Result<Rows> rows_;
};

// One connection of a driver.
class Conn {
 public:
  virtual ~Conn() = default;
  virtual base::Result<ExecResult> Exec(const Compiled& statement) = 0;
  virtual base::Result<Rows> Query(const Compiled& statement) = 0;
  virtual base::Error Begin() = 0;
  virtual base::Error Commit() = 0;
  virtual base::Error Rollback() = 0;
  // True when the connection cannot serve another statement (lost, or left inside a
  // transaction); the pool then closes it instead of keeping it.
  virtual bool IsBroken() const = 0;
  // Whether a connection that waited in the pool can still serve a statement: the pool asks
  // before it hands one out, and closes it on false (the server may have ended it
  // meanwhile). Never blocks.
  virtual bool StillUsable() { return !IsBroken(); }
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual const Dialect& GetDialect() const = 0;
  // Opens a connection. Network I/O: the pool calls it without holding its lock. The error
  // never repeats the DSN (it may hold a password).
  virtual base::Result<std::unique_ptr<Conn>> Connect(const std::string& dsn) = 0;
};

// Registers a driver under a name; registering a name twice is a programming error
// (std::logic_error). Thread-safe.
void RegisterDriver(std::string name, std::shared_ptr<Driver> driver);
// The driver of that name, or the error `sqlbuilder: unknown driver "<name>"`. Thread-safe.
base::Result<std::shared_ptr<Driver>> LookupDriver(std::string_view name);

}  // namespace sqlbuilder

#endif  // VESK_SQLBUILDER_DRIVER_H_
