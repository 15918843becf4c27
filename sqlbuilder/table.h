// Table metadata: the definitions from which statements and DDL are rendered.
//
// Identifiers (table, column, constraint and index names) are written into SQL bare, never
// quoted. That is safe only because every identifier is a compile-time constant: an Ident can
// be made from a constant expression only, and it must be a plain identifier
// ([a-z_][a-z0-9_]*, at most 63 characters), or the program does not compile. TableBuilder
// checks every name again when the table is built, the derived constraint and index names
// included, and refuses an inconsistent definition by throwing std::logic_error (a
// programming error: definitions are made once at start-up).
//
//   const sqlbuilder::TableDef item =
//       sqlbuilder::TableBuilder("item")
//           .Column("id", ColumnType::BigInt(), kNotNull | kPrimaryKey | kAutoIncrement)
//           .Column("event_id", ColumnType::BigInt(), kNotNull)
//           .Column("data", ColumnType::Blob(), kNotNull)
//           .ForeignKey({"event_id"}, "event", {"id"}, "CASCADE")
//           .Index({"event_id"})
//           .Build();
//
// TableDef is immutable; copies share one definition and are cheap. ColumnDef is a plain
// value (a query's column clause holds a copy). Metadata is an ordered list of tables.
// All of these are safe to read from any thread once built.

#ifndef VESK_SQLBUILDER_TABLE_H_
#define VESK_SQLBUILDER_TABLE_H_

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sqlbuilder {

// Longest identifier PostgreSQL keeps without truncating it.
inline constexpr size_t kMaxIdentifierLength = 63;

// True for [a-z_][a-z0-9_]* of 1 to kMaxIdentifierLength characters.
constexpr bool IsPlainIdentifier(std::string_view s) {
  if (s.empty() || s.size() > kMaxIdentifierLength) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool ok = (c >= 'a' && c <= 'z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

namespace detail {
// Not constexpr on purpose: reaching it while checking an Ident stops compilation.
void IdentifierIsNotPlain();
}  // namespace detail

// A compile-time constant identifier.
class Ident {
 public:
  consteval Ident(const char* text) : text_(text) {  // NOLINT: implicit from literals
    if (!IsPlainIdentifier(text_)) detail::IdentifierIsNotPlain();
  }
  constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// A column's declared SQL type: its name, an optional size, and the unsigned flag. The
// dialect decides the text (PostgreSQL widens unsigned types and writes BLOB as bytea).
struct ColumnType {
  std::string name;
  int size = 0;  // 0: none
  bool is_unsigned = false;

  static ColumnType Varchar(int size) { return {"VARCHAR", size, false}; }
  static ColumnType Text() { return {"TEXT", 0, false}; }
  static ColumnType TinyInt() { return {"TINYINT", 0, false}; }
  static ColumnType SmallInt() { return {"SMALLINT", 0, false}; }
  static ColumnType Int() { return {"INT", 0, false}; }
  static ColumnType BigInt() { return {"BIGINT", 0, false}; }
  static ColumnType Boolean() { return {"BOOLEAN", 0, false}; }
  static ColumnType Timestamp() { return {"TIMESTAMP", 0, false}; }
  static ColumnType Uuid() { return {"UUID", 0, false}; }
  static ColumnType Blob() { return {"BLOB", 0, false}; }
  // The same type, flagged unsigned.
  ColumnType Unsigned() const { return {name, size, true}; }

  friend bool operator==(const ColumnType&, const ColumnType&) = default;
};

// Column flags of TableBuilder::Column.
enum ColumnFlag : unsigned {
  kNoFlags = 0,
  kNotNull = 1u << 0,        // constraint "NOT NULL"
  kNull = 1u << 1,           // constraint "NULL", written explicitly
  kPrimaryKey = 1u << 2,     // part of the primary key
  kAutoIncrement = 1u << 3,  // the database assigns the value
  // The column holds a secret (a key, a certificate): its bound values are masked wherever
  // statements are logged.
  kSecret = 1u << 4,
};
constexpr ColumnFlag operator|(ColumnFlag a, ColumnFlag b) {
  return static_cast<ColumnFlag>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

class ColumnDef {
 public:
  const std::string& name() const { return name_; }
  const std::string& table_name() const { return table_name_; }
  const ColumnType& type() const { return type_; }
  // "NOT NULL" and/or "NULL", in declaration order.
  const std::vector<std::string>& constraints() const { return constraints_; }
  bool auto_increment() const { return auto_increment_; }
  bool primary_key() const { return primary_key_; }
  // The table's only primary-key column: written as PRIMARY KEY on its own line.
  bool inline_primary_key() const { return inline_primary_key_; }
  bool secret() const { return secret_; }

 private:
  friend class TableBuilder;
  std::string name_;
  std::string table_name_;
  ColumnType type_;
  std::vector<std::string> constraints_;
  bool auto_increment_ = false;
  bool primary_key_ = false;
  bool inline_primary_key_ = false;
  bool secret_ = false;
};

struct ForeignKey {
  std::vector<std::string> columns;
  std::string ref_table;
  std::vector<std::string> ref_columns;
  std::string on_update;  // "" or one of CASCADE, NO ACTION, RESTRICT, SET NULL
  std::string on_delete;
};

struct UniqueKey {
  std::string name;  // always u_<table>_<columns joined by _>
  std::vector<std::string> columns;
};

struct IndexDef {
  std::string table_name;
  std::string name;  // always i_<columns joined by _> (no table name)
  std::vector<std::string> columns;
};

class TableDef {
 public:
  const std::string& name() const;
  // Columns in declaration order.
  const std::vector<ColumnDef>& columns() const;
  // The column of that name, or null.
  const ColumnDef* FindColumn(std::string_view name) const;
  // The column of that name; throws std::logic_error when there is none.
  const ColumnDef& Column(std::string_view name) const;
  // Position of the column in declaration order; throws std::logic_error when absent.
  size_t ColumnIndex(std::string_view name) const;
  // Primary-key column names in declaration order.
  const std::vector<std::string>& primary_key() const;
  const std::vector<ForeignKey>& foreign_keys() const;
  const std::optional<UniqueKey>& unique_key() const;
  const std::vector<IndexDef>& indexes() const;

 private:
  friend class TableBuilder;
  struct Data;
  explicit TableDef(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
};

// Declares one table. Each call records a part; Build() checks the whole and returns the
// definition. Every fault is a std::logic_error naming it.
class TableBuilder {
 public:
  explicit TableBuilder(Ident table);

  TableBuilder& Column(Ident name, ColumnType type, ColumnFlag flags = kNoFlags);
  // A separate primary-key constraint; refused by Build() when columns are flagged
  // kPrimaryKey as well.
  TableBuilder& PrimaryKey(std::initializer_list<Ident> columns);
  // The unique key; a second call replaces the first.
  TableBuilder& Unique(std::initializer_list<Ident> columns);
  // A foreign key. The actions are "" (none) or CASCADE, NO ACTION, RESTRICT, SET NULL in
  // any letter case (kept upper-cased); anything else throws "Invalid cascading action: <x>".
  TableBuilder& ForeignKey(std::initializer_list<Ident> columns, Ident ref_table,
                           std::initializer_list<Ident> ref_columns,
                           std::string_view on_delete = {}, std::string_view on_update = {});
  TableBuilder& Index(std::initializer_list<Ident> columns);

  TableDef Build() const;

 private:
  struct PendingColumn {
    std::string name;
    ColumnType type;
    ColumnFlag flags;
  };
  std::string table_;
  std::vector<PendingColumn> columns_;
  std::vector<std::string> pk_constraint_;
  std::optional<std::vector<std::string>> unique_;
  std::vector<sqlbuilder::ForeignKey> foreign_keys_;
  std::vector<std::vector<std::string>> indexes_;
};

// An ordered list of table definitions (copies), in the order they were added.
class Metadata {
 public:
  void AddTable(TableDef table) { tables_.push_back(std::move(table)); }
  const std::vector<TableDef>& tables() const { return tables_; }
  // The first table of that name, or null.
  const TableDef* FindTable(std::string_view name) const;

 private:
  std::vector<TableDef> tables_;
};

}  // namespace sqlbuilder

#endif  // VESK_SQLBUILDER_TABLE_H_
