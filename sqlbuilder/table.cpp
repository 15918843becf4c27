/*
 * Turns the calls recorded on a TableBuilder into an immutable TableDef and answers lookups on the
 * result by linear search. The recording methods convert and store their arguments; apart from the
 * foreign-key actions, which are checked as they are recorded, checking waits for Build(), so keys
 * and indexes may be declared before the columns they name. Build() fills a fresh Data with the
 * columns first, because the key, foreign-key and index checks search them. The finished Data then
 * passes to a shared pointer to const, which copies of the TableDef share.
 */
#include "sqlbuilder/table.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "base/format.h"

namespace sqlbuilder {

namespace detail {
void IdentifierIsNotPlain() { throw std::logic_error("sqlbuilder: identifier is not plain"); }
}  // namespace detail

// The accessors return references into this object, so they stay valid as long as some TableDef
// copy still holds it.
struct TableDef::Data {
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<std::string> primary_key;
  std::vector<sqlbuilder::ForeignKey> foreign_keys;
  std::optional<UniqueKey> unique_key;
  std::vector<IndexDef> indexes;
};

const std::string& TableDef::name() const { return data_->name; }
const std::vector<ColumnDef>& TableDef::columns() const { return data_->columns; }
const std::vector<std::string>& TableDef::primary_key() const { return data_->primary_key; }
const std::vector<ForeignKey>& TableDef::foreign_keys() const { return data_->foreign_keys; }
const std::optional<UniqueKey>& TableDef::unique_key() const { return data_->unique_key; }
const std::vector<IndexDef>& TableDef::indexes() const { return data_->indexes; }

const ColumnDef* TableDef::FindColumn(std::string_view name) const {
  for (const ColumnDef& c : data_->columns) {
    if (c.name() == name) return &c;
  }
  return nullptr;
}

const ColumnDef& TableDef::Column(std::string_view name) const {
  // ColumnIndex throws for an unknown name, so the subscript is always in range.
  return data_->columns[ColumnIndex(name)];
}

size_t TableDef::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < data_->columns.size(); ++i) {
    if (data_->columns[i].name() == name) return i;
  }
  throw std::logic_error(base::Format("sqlbuilder: table %s has no column %q", data_->name, name));
}

namespace {

// Copies the text into owned strings, so the lists the builder stores don't depend on the caller's
// initializer list.
std::vector<std::string> Names(std::initializer_list<Ident> idents) {
  std::vector<std::string> out;
  out.reserve(idents.size());
  for (const Ident& i : idents) out.emplace_back(i.view());
  return out;
}

// The separator goes between parts only: {"c", "d"} with "_" gives "c_d", and an empty list gives
// "".
std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

// Matches the whole text after upper-casing, so "no action" becomes "NO ACTION". Empty input stays
// empty and means no action clause, while the error repeats the caller's own spelling.
std::string CascadingAction(std::string_view action) {
  if (action.empty()) return {};
  std::string upper(action);
  // The cast to unsigned char matters because std::toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (std::string_view ok : {"CASCADE", "NO ACTION", "RESTRICT", "SET NULL"}) {
    if (upper == ok) return upper;
  }
  throw std::logic_error("Invalid cascading action: " + std::string(action));
}

void CheckIdentifier(std::string_view table, std::string_view what, const std::string& name) {
  if (!IsPlainIdentifier(name)) {
    throw std::logic_error(
        base::Format("sqlbuilder: table %s: %s %q is not a plain identifier", table, what, name));
  }
}

}  // namespace

TableBuilder::TableBuilder(Ident table) : table_(table.view()) {}

TableBuilder& TableBuilder::Column(Ident name, ColumnType type, ColumnFlag flags) {
  columns_.push_back(PendingColumn{std::string(name.view()), std::move(type), flags});
  return *this;
}

TableBuilder& TableBuilder::PrimaryKey(std::initializer_list<Ident> columns) {
  // An empty list here equals no call at all, since Build() only tests whether the list is empty.
  // Unique() differs: its optional is set even by an empty list, which Build() then refuses.
  pk_constraint_ = Names(columns);
  return *this;
}

TableBuilder& TableBuilder::Unique(std::initializer_list<Ident> columns) {
  unique_ = Names(columns);
  return *this;
}

TableBuilder& TableBuilder::ForeignKey(std::initializer_list<Ident> columns, Ident ref_table,
                                       std::initializer_list<Ident> ref_columns,
                                       std::string_view on_delete, std::string_view on_update) {
  sqlbuilder::ForeignKey fk;
  fk.columns = Names(columns);
  fk.ref_table = std::string(ref_table.view());
  fk.ref_columns = Names(ref_columns);
  // Both actions are converted before the push_back, so a bad one throws with nothing recorded. If
  // both are bad, the message names the ON UPDATE one.
  fk.on_update = CascadingAction(on_update);
  fk.on_delete = CascadingAction(on_delete);
  foreign_keys_.push_back(std::move(fk));
  return *this;
}

TableBuilder& TableBuilder::Index(std::initializer_list<Ident> columns) {
  indexes_.push_back(Names(columns));
  return *this;
}

// Copies out of the builder instead of moving, so it can be called again; each call makes its own
// Data.
TableDef TableBuilder::Build() const {
  auto data = std::make_shared<TableDef::Data>();
  data->name = table_;
  CheckIdentifier(table_, "table name", table_);

  // Sees only the columns added so far. Inside the column loop that detects duplicates; after the
  // loop it covers the whole table.
  const auto has_column = [&](const std::string& name) {
    return std::any_of(data->columns.begin(), data->columns.end(),
                       [&](const ColumnDef& c) { return c.name() == name; });
  };
  const auto require_columns = [&](std::string_view what, const std::vector<std::string>& cols) {
    if (cols.empty()) {
      throw std::logic_error(
          base::Format("sqlbuilder: table %s: %s without columns", table_, what));
    }
    for (const std::string& c : cols) {
      if (!has_column(c)) {
        throw std::logic_error(
            base::Format("sqlbuilder: table %s: %s names unknown column %q", table_, what, c));
      }
    }
  };

  for (const PendingColumn& p : columns_) {
    CheckIdentifier(table_, "column", p.name);
    if (has_column(p.name)) {
      throw std::logic_error(
          base::Format("sqlbuilder: table %s: column %q declared twice", table_, p.name));
    }
    if ((p.flags & kNotNull) && (p.flags & kNull)) {
      throw std::logic_error(base::Format(
          "sqlbuilder: table %s: column %q is both NULL and NOT NULL", table_, p.name));
    }
    ColumnDef c;
    c.name_ = p.name;
    c.table_name_ = table_;
    c.type_ = p.type;
    if (p.flags & kNotNull) c.constraints_.emplace_back("NOT NULL");
    if (p.flags & kNull) c.constraints_.emplace_back("NULL");
    c.auto_increment_ = (p.flags & kAutoIncrement) != 0;
    c.primary_key_ = (p.flags & kPrimaryKey) != 0;
    c.secret_ = (p.flags & kSecret) != 0;
    // Flagged columns enter the key in declaration order.
    if (c.primary_key_) data->primary_key.push_back(c.name_);
    data->columns.push_back(std::move(c));
  }

  if (!pk_constraint_.empty()) {
    // At this point only column flags can have filled the key, so a non-empty list means that both
    // ways of declaring it were used.
    if (!data->primary_key.empty()) {
      throw std::logic_error(base::Format(
          "sqlbuilder: table %s declares primary-key columns and a primary-key constraint",
          table_));
    }
    require_columns("primary key", pk_constraint_);
    // The constraint's own order is kept: PrimaryKey({"b", "a"}) yields b, a even when a is
    // declared first.
    data->primary_key = pk_constraint_;
    for (ColumnDef& c : data->columns) {
      if (std::find(pk_constraint_.begin(), pk_constraint_.end(), c.name_) !=
          pk_constraint_.end()) {
        c.primary_key_ = true;
      }
    }
  }
  // Must follow both ways of filling the key. A one-column key is marked inline whether it came
  // from a flag or from PrimaryKey(); with two or more columns no column is marked.
  if (data->primary_key.size() == 1) {
    for (ColumnDef& c : data->columns) {
      if (c.name_ == data->primary_key.front()) c.inline_primary_key_ = true;
    }
  }

  for (const sqlbuilder::ForeignKey& fk : foreign_keys_) {
    require_columns("foreign key", fk.columns);
    // The builder knows only its own table, so referenced names are checked for form, not
    // existence.
    CheckIdentifier(table_, "referenced table", fk.ref_table);
    for (const std::string& c : fk.ref_columns) CheckIdentifier(table_, "referenced column", c);
    // The local list is known to be non-empty here, so an empty referenced list is refused as a
    // count mismatch.
    if (fk.columns.size() != fk.ref_columns.size()) {
      throw std::logic_error(base::Format(
          "sqlbuilder: table %s: foreign key to %s has %d columns and %d referenced columns",
          table_, fk.ref_table, fk.columns.size(), fk.ref_columns.size()));
    }
    data->foreign_keys.push_back(fk);
  }

  if (unique_) {
    require_columns("unique key", *unique_);
    UniqueKey u{base::Format("u_%s_%s", table_, Join(*unique_, "_")), *unique_};
    // Plain parts can still join into a name over 63 characters, so the derived name needs its own
    // check.
    CheckIdentifier(table_, "unique key name", u.name);
    data->unique_key = std::move(u);
  }

  for (const std::vector<std::string>& cols : indexes_) {
    require_columns("index", cols);
    IndexDef index{table_, base::Format("i_%s", Join(cols, "_")), cols};
    CheckIdentifier(table_, "index name", index.name);
    data->indexes.push_back(std::move(index));
  }
  return TableDef(std::move(data));
}

// The pointer refers to an element of tables_, so a later AddTable() may invalidate it by
// reallocating the vector.
const TableDef* Metadata::FindTable(std::string_view name) const {
  for (const TableDef& t : tables_) {
    if (t.name() == name) return &t;
  }
  return nullptr;
}

}  // namespace sqlbuilder
