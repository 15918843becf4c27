/*
 * Implements the cursor over in-memory results and the process-wide driver registry. Rows walks a
 * RowSource: Next must return true before ScanInto may read, and Close drops the source, after
 * which reads fail. Row holds the outcome of a query and performs the Next, ScanInto and Close
 * sequence for its caller. Registration and lookup share one map behind a mutex.
 */
#include "sqlbuilder/driver.h"

#include <map>
#include <mutex>
#include <stdexcept>

#include "base/format.h"
#include "sqlbuilder/postgres.h"

namespace sqlbuilder {

const base::Error& ErrNoRows() {
  static const base::Error err = base::Error::New("sqlbuilder: no rows in result set");
  return err;
}

const base::Error& ErrNotSent() {
  static const base::Error err = base::Error::New("sqlbuilder: statement not sent");
  return err;
}

namespace {

class ValueRows final : public RowSource {
 public:
  ValueRows(std::vector<std::string> columns, std::vector<std::vector<SqlValue>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}
  size_t NumRows() const override { return rows_.size(); }
  size_t NumColumns() const override { return columns_.size(); }
  std::string ColumnName(size_t column) const override { return columns_[column]; }
  base::Result<SqlValue> Value(size_t row, size_t column) const override {
    return rows_[row][column];
  }

 private:
  std::vector<std::string> columns_;
  std::vector<std::vector<SqlValue>> rows_;
};

const base::Error& ErrRowsClosed() {
  static const base::Error err = base::Error::New("sqlbuilder: Rows are closed");
  return err;
}

}  // namespace

Rows Rows::FromValues(std::vector<std::string> columns, std::vector<std::vector<SqlValue>> rows) {
  for (const auto& row : rows) {
    // ValueRows::Value indexes without bounds checks, so a row shorter than the columns has to be
    // stopped here.
    if (row.size() != columns.size()) {
      throw std::logic_error("sqlbuilder: Rows::FromValues: a row differs from the columns");
    }
  }
  return Rows(std::make_unique<ValueRows>(std::move(columns), std::move(rows)));
}

bool Rows::Next() {
  // source_ is null after Close and also after the Rows was moved from; both then behave like an
  // exhausted result.
  if (!source_ || next_ >= source_->NumRows()) {
    on_row_ = false;
    return false;
  }
  ++next_;
  on_row_ = true;
  return true;
}

base::Error Rows::ScanInto(std::span<const Dest> dests) {
  if (!source_) return ErrRowsClosed();
  // Covers the time before the first Next and after the last row. It also keeps next_ - 1 below
  // from wrapping around when next_ is still 0.
  if (!on_row_) return base::Error::New("sqlbuilder: Scan called without calling Next");
  if (dests.size() != source_->NumColumns()) {
    return base::Error::New(
        base::Format("sqlbuilder: expected %d destination arguments in Scan, not %d",
                     source_->NumColumns(), dests.size()));
  }
  // next_ has already moved past the current row: after the first successful Next it is 1 and the
  // row read is 0.
  const size_t row = next_ - 1;
  // Stops at the first column that fails; destinations before it have already been assigned.
  for (size_t col = 0; col < dests.size(); ++col) {
    base::Result<SqlValue> value = source_->Value(row, col);
    base::Error err = value.ok() ? dests[col].Assign(std::move(*value)) : value.error();
    if (err) {
      return base::Error::Wrap(
          base::Format("sqlbuilder: Scan error on column index %d, name %q: %s", col,
                       source_->ColumnName(col), err),
          err);
    }
  }
  return {};
}

base::Result<std::vector<std::string>> Rows::Columns() const {
  if (!source_) return ErrRowsClosed();
  std::vector<std::string> names;
  for (size_t i = 0; i < source_->NumColumns(); ++i) names.push_back(source_->ColumnName(i));
  return names;
}

base::Error Rows::Close() {
  source_.reset();
  on_row_ = false;
  return {};
}

base::Error Row::ScanInto(std::span<const Dest> dests) {
  if (!rows_.ok()) return rows_.error();
  Rows& rows = rows_.value();
  // Close below makes this a one-time read: a second call finds no source, Next returns false and
  // the result is ErrNoRows.
  if (!rows.Next()) {
    base::IgnoreError(rows.Close(), "freeing rows held in memory cannot fail");
    return ErrNoRows();
  }
  base::Error err = rows.ScanInto(dests);
  base::IgnoreError(rows.Close(), "freeing rows held in memory cannot fail");
  return err;
}

namespace {

struct Registry {
  std::mutex mu;
  // The transparent comparator lets LookupDriver search by string_view without building a
  // std::string.
  std::map<std::string, std::shared_ptr<Driver>, std::less<>> drivers;
};

Registry& Drivers() {
  // Initialization of a local static runs once even with concurrent first callers. The built-in
  // driver is therefore present before any registration, and registering "postgres" again throws.
  static Registry* registry = [] {
    auto* r = new Registry;  // never destroyed: drivers may be used until the process ends
    r->drivers.emplace("postgres", NewPostgresDriver());
    return r;
  }();
  return *registry;
}

}  // namespace

void RegisterDriver(std::string name, std::shared_ptr<Driver> driver) {
  Registry& r = Drivers();
  std::lock_guard lock(r.mu);
  // emplace leaves an existing entry untouched. name is copied rather than moved because the
  // message below still needs it.
  if (!r.drivers.emplace(name, std::move(driver)).second) {
    throw std::logic_error(
        base::Format("sqlbuilder: RegisterDriver called twice for driver %s", name));
  }
}

base::Result<std::shared_ptr<Driver>> LookupDriver(std::string_view name) {
  Registry& r = Drivers();
  std::lock_guard lock(r.mu);
  auto it = r.drivers.find(name);
  if (it == r.drivers.end()) {
    return base::Error::New(base::Format("sqlbuilder: unknown driver %q", name));
  }
  // The shared_ptr is copied while the lock is held, so the caller can use the driver afterwards
  // without the lock.
  return it->second;
}

}  // namespace sqlbuilder
