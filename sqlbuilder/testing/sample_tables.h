// Sample table definitions for tests of the builder and the engine: five tables shaped as the
// daemon's account, actor, envelope, event and item tables, plus `transfer` (two foreign keys
// to one table) and `all_types` (one column of every kind the driver carries).

#ifndef VESK_SQLBUILDER_TESTING_SAMPLE_TABLES_H_
#define VESK_SQLBUILDER_TESTING_SAMPLE_TABLES_H_

#include "sqlbuilder/table.h"

namespace sqlbuilder::testing {

// The definition is built on the first call and kept in a function-local static, so later calls
// return a reference to the same object, and C++ guarantees that concurrent first calls build it
// once. `csr`, `cert` and `api_key` carry kSecret on top of kNotNull; `updated_at` is the one
// nullable column. The primary key `id` is declared eighth, so code under test can't assume that a
// key comes first.
inline const TableDef& AccountTable() {
  static const TableDef t = TableBuilder("account")
                                .Column("name", ColumnType::Varchar(255), kNotNull)
                                .Column("type", ColumnType::Varchar(255), kNotNull)
                                .Column("status", ColumnType::Varchar(255), kNotNull)
                                .Column("csr", ColumnType::Text(), kNotNull | kSecret)
                                .Column("csr_origin", ColumnType::Varchar(255), kNotNull)
                                .Column("cert", ColumnType::Text(), kNotNull | kSecret)
                                .Column("api_key", ColumnType::Varchar(255), kNotNull | kSecret)
                                .Column("id", ColumnType::Uuid(), kNotNull | kPrimaryKey)
                                .Column("created_at", ColumnType::Timestamp(), kNotNull)
                                .Column("updated_at", ColumnType::Timestamp(), kNull)
                                .Unique({"name"})
                                .Build();
  return t;
}

// `account_id` has to stay kNull because its foreign key carries the action SET NULL: with
// kNotNull the database could not clear the column when that action fires. The column is therefore
// both a reference and optional, and a join from actor to account may find no partner row.
inline const TableDef& ActorTable() {
  static const TableDef t = TableBuilder("actor")
                                .Column("name", ColumnType::Varchar(255), kNotNull)
                                .Column("account_id", ColumnType::Uuid(), kNull)
                                .Column("kind", ColumnType::Varchar(255), kNotNull)
                                .Column("role", ColumnType::Varchar(255), kNotNull)
                                .Column("id", ColumnType::Uuid(), kNotNull | kPrimaryKey)
                                .Unique({"name"})
                                .ForeignKey({"account_id"}, "account", {"id"}, "SET NULL")
                                .Build();
  return t;
}

// The smallest table here, and the parent that `event` refers to. Its Uuid key has no
// kAutoIncrement, so an insert must supply `id` itself.
inline const TableDef& EnvelopeTable() {
  static const TableDef t = TableBuilder("envelope")
                                .Column("status", ColumnType::Varchar(255), kNotNull)
                                .Column("id", ColumnType::Uuid(), kNotNull | kPrimaryKey)
                                .Build();
  return t;
}

// Two identifiers live side by side: `id` is the numeric auto-increment key, `event_id` a Uuid
// that is unique only together with `envelope_id`. The same `event_id` may thus appear under two
// envelopes, but not twice under one. `item_count` and `checksum` are the unsigned columns, one
// BigInt and one Int.
inline const TableDef& EventTable() {
  static const TableDef t =
      TableBuilder("event")
          .Column("id", ColumnType::BigInt(), kNotNull | kPrimaryKey | kAutoIncrement)
          .Column("envelope_id", ColumnType::Uuid(), kNotNull)
          .Column("event_id", ColumnType::Uuid(), kNotNull)
          .Column("event_type", ColumnType::Varchar(255), kNotNull)
          .Column("status", ColumnType::Varchar(255), kNotNull)
          .Column("item_count", ColumnType::BigInt().Unsigned(), kNotNull)
          .Column("checksum", ColumnType::Int().Unsigned(), kNotNull)
          .Column("validator", ColumnType::Varchar(255), kNotNull)
          .Unique({"envelope_id", "event_id"})
          .ForeignKey({"envelope_id"}, "envelope", {"id"}, "CASCADE")
          .Build();
  return t;
}

// `event_id` here is a BigInt that refers to `event.id`, not to the Uuid column `event.event_id`;
// the shared name makes the two easy to mix up in a join. The index over `event_id` and `index_`
// is not a unique constraint, so it permits two items with the same pair.
inline const TableDef& ItemTable() {
  static const TableDef t =
      TableBuilder("item")
          .Column("id", ColumnType::BigInt(), kNotNull | kPrimaryKey | kAutoIncrement)
          .Column("event_id", ColumnType::BigInt(), kNotNull)
          .Column("batch", ColumnType::BigInt().Unsigned(), kNotNull)
          .Column("index_", ColumnType::BigInt(), kNotNull)
          .Column("data", ColumnType::Blob(), kNotNull)
          .ForeignKey({"event_id"}, "event", {"id"}, "CASCADE")
          .Index({"event_id", "index_"})
          .Build();
  return t;
}

// Two foreign keys to `account`: a join needs an explicit condition.
inline const TableDef& TransferTable() {
  // Neither foreign key passes the action argument that the other tables give, so these two
  // exercise ForeignKey's default.
  static const TableDef t =
      TableBuilder("transfer")
          .Column("id", ColumnType::BigInt(), kNotNull | kPrimaryKey | kAutoIncrement)
          .Column("from_account", ColumnType::Uuid(), kNotNull)
          .Column("to_account", ColumnType::Uuid(), kNotNull)
          .ForeignKey({"from_account"}, "account", {"id"})
          .ForeignKey({"to_account"}, "account", {"id"})
          .Build();
  return t;
}

// All columns except `id` are nullable, so one row can hold NULL for each of those kinds.
// `secret_col` has the same type as `text_col` and differs only by kSecret, which lets a test tell
// the effect of the flag from that of the type. A column type added here should stay nullable to
// keep that use.
inline const TableDef& AllTypesTable() {
  static const TableDef t =
      TableBuilder("all_types")
          .Column("id", ColumnType::BigInt(), kNotNull | kPrimaryKey | kAutoIncrement)
          .Column("uuid_col", ColumnType::Uuid(), kNull)
          .Column("text_col", ColumnType::Text(), kNull)
          .Column("varchar_col", ColumnType::Varchar(255), kNull)
          .Column("bigint_col", ColumnType::BigInt(), kNull)
          .Column("int_col", ColumnType::Int(), kNull)
          .Column("bool_col", ColumnType::Boolean(), kNull)
          .Column("time_col", ColumnType::Timestamp(), kNull)
          .Column("blob_col", ColumnType::Blob(), kNull)
          .Column("secret_col", ColumnType::Text(), kNull | kSecret)
          .Build();
  return t;
}

}  // namespace sqlbuilder::testing

#endif  // VESK_SQLBUILDER_TESTING_SAMPLE_TABLES_H_
