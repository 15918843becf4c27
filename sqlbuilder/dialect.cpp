/*
 * Renders table definitions as PostgreSQL DDL and refuses bound values the database cannot hold.
 * CreateTableSql gathers one string per column or constraint, taking the column text from
 * ColumnLine and TypeText, and joins them at the end, so commas are placed in one spot. Index
 * statements follow the closed table statement because they refer to the finished table.
 */
#include "sqlbuilder/dialect.h"

#include <charconv>
#include <cstdint>
#include <limits>

#include "base/format.h"

namespace sqlbuilder {

namespace {

std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

void PostgresDialect::AppendPlaceholder(std::string& out, size_t n) const {
  // The '$' and the at most 20 digits of a 64-bit number fit in 24 bytes, so to_chars cannot run
  // out of room and ec needs no check. No terminator is written; the append stops at end, giving
  // "$12" for n = 12.
  char digits[24];
  digits[0] = '$';
  const auto [end, ec] = std::to_chars(digits + 1, digits + sizeof digits, n);
  out.append(digits, end);
}

std::string PostgresDialect::TypeText(const ColumnType& type) const {
  std::string name = type.name;
  // The else-if chain widens once only: TINYINT becomes SMALLINT and is not then taken on to INT.
  // Names not listed, BIGINT among them, stay as they are, and CheckValue refuses unsigned values
  // beyond that range.
  if (type.is_unsigned) {
    // PostgreSQL has no unsigned integers: take the next wider type.
    if (name == "INT")
      name = "BIGINT";
    else if (name == "SMALLINT")
      name = "INT";
    else if (name == "TINYINT")
      name = "SMALLINT";
  }
  if (name == "BLOB") name = "bytea";
  if (type.size > 0) return base::Format("%s(%d)", name, type.size);
  return name;
}

std::string PostgresDialect::ColumnLine(const ColumnDef& column) const {
  std::string line = column.name();
  line.push_back(' ');
  // The serial types bring their own NOT NULL and sequence default. The declared constraints are
  // written only in the other branch.
  if (column.auto_increment()) {
    const std::string& t = column.type().name;
    line.append(t == "BIGINT" ? "BIGSERIAL" : t == "SMALLINT" ? "SMALLSERIAL" : "SERIAL");
  } else {
    line.append(TypeText(column.type()));
    for (const std::string& c : column.constraints()) {
      line.push_back(' ');
      line.append(c);
    }
  }
  if (column.inline_primary_key()) line.append(" PRIMARY KEY");
  return line;
}

std::string PostgresDialect::CreateTableSql(const TableDef& table) const {
  std::vector<std::string> lines;
  for (const ColumnDef& c : table.columns()) lines.push_back(ColumnLine(c));
  // A key of one column is left to ColumnLine's inline form, since PostgreSQL accepts only one
  // PRIMARY KEY clause per table.
  if (table.primary_key().size() > 1) {
    lines.push_back(base::Format("PRIMARY KEY(%s)", Join(table.primary_key())));
  }
  for (const ForeignKey& fk : table.foreign_keys()) {
    std::string line = base::Format("FOREIGN KEY(%s) REFERENCES %s(%s)", Join(fk.columns),
                                    fk.ref_table, Join(fk.ref_columns));
    if (!fk.on_update.empty()) line.append(" ON UPDATE ").append(fk.on_update);
    if (!fk.on_delete.empty()) line.append(" ON DELETE ").append(fk.on_delete);
    lines.push_back(std::move(line));
  }
  if (table.unique_key()) {
    lines.push_back(base::Format("CONSTRAINT %s UNIQUE(%s)", table.unique_key()->name,
                                 Join(table.unique_key()->columns)));
  }
  std::string out = base::Format("CREATE TABLE %s (", table.name());
  // The separator goes before each line, so none trails after the last one, which PostgreSQL would
  // reject as a syntax error.
  for (size_t i = 0; i < lines.size(); ++i) {
    out.append(i == 0 ? "\n\t" : ",\n\t");
    out.append(lines[i]);
  }
  out.append("\n);");
  for (const IndexDef& index : table.indexes()) {
    out.append(base::Format("\nCREATE INDEX %s ON %s(%s);", index.name, index.table_name,
                            Join(index.columns)));
  }
  return out;
}

std::string PostgresDialect::DropTableSql(const TableDef& table) const {
  return base::Format("DROP TABLE %s;", table.name());
}

base::Error PostgresDialect::CheckValue(const SqlValue& value) const {
  // The largest value accepted is 9223372036854775807 (2^63 - 1); one more is refused.
  if (value.kind() == SqlValue::Kind::kUint64 &&
      value.uint64_value() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return base::Error::New(base::Format(
        "sqlbuilder: unsigned value %d does not fit a PostgreSQL BIGINT", value.uint64_value()));
  }
  if (value.kind() == SqlValue::Kind::kText) {
    // The size is checked first, so an oversized text is refused without being scanned for NUL
    // bytes.
    if (base::Error err = CheckValueSize("text", value.text().size())) return err;
    if (value.text().find('\0') != std::string::npos) {
      return base::Error::New(
          "sqlbuilder: a text value holds a NUL byte, which PostgreSQL text cannot store");
    }
  }
  if (value.kind() == SqlValue::Kind::kBytes) {
    return CheckValueSize("byte string", value.bytes().size());
  }
  return {};
}

base::Error PostgresDialect::CheckValueSize(std::string_view kind, size_t size) {
  // The limit itself is allowed: 1073741819 bytes pass, 1073741820 do not.
  if (size <= kMaxValueBytes) return {};
  return base::Error::New(base::Format(
      "sqlbuilder: a %s of %d bytes is larger than the %d bytes PostgreSQL keeps in one value",
      kind, size, kMaxValueBytes));
}

const PostgresDialect& Postgres() {
  static const PostgresDialect dialect;
  return dialect;
}

}  // namespace sqlbuilder
