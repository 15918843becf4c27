// DB and Tx: the mapper's database handle and transaction.
//
//   std::unique_ptr<zorv::DB> db = zorv::DB::New(metadata, std::move(engine));
//   base::Error err = db->Insert(account);         // callbacks, INSERT, key read back
//   err = db->Update(account, {"Name"});            // only the named record fields (and the key)
//   err = db->Delete(account);
//
// Writes of one record. Insert runs the BeforeInsert callbacks (so that the fields they set are
// written), builds an INSERT of the mapper's SQLValues and, for a table whose key the database
// generates, reads the key back: on PostgreSQL from INSERT ... RETURNING, elsewhere from the
// driver's last inserted id. Update and Delete restrict their statement by the mapper's key
// condition. After-callbacks run only on success; nothing is retried or rolled back, so an
// update or deletion that reports several rows has taken effect. Error texts:
//   "zorv Insert: No row returned by insert"
//   "zorv Insert: Error scanning the returned pkey: <error>"
//   "zorv Insert: RowsAffected() failed with '<error>'"
//   "Update Insert. More than 1 row where affected"      (any count but 1, 0 included)
//   "zorv Update: RowsAffected() failed with '<error>'"
//   "Wrong number of rows affected. Expected 1, got <n>"  (Delete)
//   ErrRecordNotFound, ErrMultipleRecords
// Database errors are returned as the engine reports them. A record type without a mapper is
// a programming error (ProgrammingError).
//
// Callbacks always receive the DB, also for writes inside a Tx.
//
// Ownership and threads: a DB owns its engine (and with it the connection pool) and shares the
// Metadata. Its callback lists are changed only before the handle is shared; then any number
// of threads may use it. A Tx holds one connection and serves one thread at a time; the DB must
// outlive it. Close ends the handle: nothing may use it or its transactions afterwards.

#ifndef VESK_ZORV_DB_H_
#define VESK_ZORV_DB_H_

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "sqlbuilder/engine.h"
#include "zorv/callbacks.h"
#include "zorv/mapper.h"
#include "zorv/metadata.h"
#include "zorv/query.h"

namespace zorv {

// What a DB and a Tx both offer.
class IDB {
 public:
  virtual ~IDB() = default;
  virtual base::Error Delete(MappedStruct& record) = 0;
  // What runs this handle's statements: the engine, or the transaction.
  virtual sqlbuilder::Executor& GetEngine() = 0;
  virtual base::Error Insert(MappedStruct& record) = 0;
  // A query over the provider's table on this handle.
  virtual zorv::Query Query(const MapperProvider& provider) = 0;
  virtual base::Error Update(MappedStruct& record,
                             const std::vector<std::string>& field_names = {}) = 0;
};

class Tx;

class DB final : public IDB {
 public:
  // A handle over `metadata` and `engine`, with a copy of DefaultCallbacks() as it stands now.
  static std::unique_ptr<DB> New(std::shared_ptr<Metadata> metadata,
                                 std::unique_ptr<sqlbuilder::Engine> engine);

  DB(const DB&) = delete;
  DB& operator=(const DB&) = delete;

  base::Error Delete(MappedStruct& record) override;
  sqlbuilder::Executor& GetEngine() override { return *engine_; }
  base::Error Insert(MappedStruct& record) override;
  zorv::Query Query(const MapperProvider& provider) override;
  base::Error Update(MappedStruct& record,
                     const std::vector<std::string>& field_names = {}) override;

  // A transaction on a connection of its own, or the engine's error.
  base::Result<std::unique_ptr<Tx>> Begin();
  // Closes the engine and its pool; the engine's error is returned as is.
  base::Error Close();

  Metadata& metadata() { return *metadata_; }
  const Metadata& metadata() const { return *metadata_; }
  sqlbuilder::Engine& engine() { return *engine_; }
  // This handle's own callback lists.
  Callbacks& callbacks() { return callbacks_; }

 private:
  DB(std::shared_ptr<Metadata> metadata, std::unique_ptr<sqlbuilder::Engine> engine)
      : metadata_(std::move(metadata)),
        engine_(std::move(engine)),
        callbacks_(DefaultCallbacks()) {}

  std::shared_ptr<Metadata> metadata_;
  std::unique_ptr<sqlbuilder::Engine> engine_;
  Callbacks callbacks_;
};

class Tx final : public IDB {
 public:
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  // Rolls back when neither Commit nor Rollback ran.
  ~Tx() override = default;

  base::Error Delete(MappedStruct& record) override;
  sqlbuilder::Executor& GetEngine() override { return *tx_; }
  base::Error Insert(MappedStruct& record) override;
  zorv::Query Query(const MapperProvider& provider) override;
  base::Error Update(MappedStruct& record,
                     const std::vector<std::string>& field_names = {}) override;

  // Passed to the builder's transaction; its error is returned as is.
  base::Error Commit() { return tx_->Commit(); }
  base::Error Rollback() { return tx_->Rollback(); }

  DB& db() { return *db_; }

 private:
  friend class DB;
  Tx(DB* db, std::unique_ptr<sqlbuilder::Tx> tx) : db_(db), tx_(std::move(tx)) {}
  DB* db_;
  std::unique_ptr<sqlbuilder::Tx> tx_;
};

}  // namespace zorv

#endif  // VESK_ZORV_DB_H_
