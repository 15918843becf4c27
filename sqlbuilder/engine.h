// Engine: runs statements on a pool of connections of one driver; Tx: a transaction.
//
//   auto engine = sqlbuilder::Engine::Open("postgres", dsn);   // connects nothing yet
//   (*engine)->SetMaxOpenConns(2);
//   auto res = (*engine)->Exec(sqlbuilder::DropTableStmt(table));
//
// Open looks the driver up by name and keeps the DSN; connections are made when a statement
// first needs one, so a bad DSN or a server that is down shows up as that statement's error.
// The pool keeps at most SetMaxOpenConns connections open (0 or less: no limit); a statement
// that finds all of them busy waits until one is released. A connection that broke, or that
// a statement left inside a transaction, is closed rather than reused. An idle connection is
// checked before it is handed out: one that the server ended meanwhile (a restart, an idle
// time-out) is closed and the next taken. A statement that its connection could not even send
// (ErrNotSent) runs once more on another connection; one that may have reached the server is
// never run again.
//
// Before each statement the engine (and each of its transactions) logs it through the
// installed Logger as that logger's LogFlags() ask (see logger.h).
//
// Thread-safety: Engine is safe for concurrent use. A Tx, and the Rows it or the engine
// returns, serve one thread at a time. A Tx keeps its pool alive, so it may outlive the
// Engine object; after Close, statements fail and connections are closed as they come back.

#ifndef VESK_SQLBUILDER_ENGINE_H_
#define VESK_SQLBUILDER_ENGINE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sqlbuilder/dialect.h"
#include "sqlbuilder/driver.h"
#include "sqlbuilder/logger.h"
#include "sqlbuilder/statement.h"

namespace sqlbuilder {

namespace detail {
class Pool;
}  // namespace detail

// What runs statements: the Engine and its transactions.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual base::Result<ExecResult> Exec(const Stmt& statement) = 0;
  // The rows of a query; the caller closes them (or lets them go).
  virtual base::Result<Rows> Query(const Stmt& statement) = 0;
  // The first row of a query (see Row).
  Row QueryRow(const Stmt& statement) { return Row(Query(statement)); }
  virtual const Dialect& GetDialect() const = 0;
};

struct PoolStats {
  int max_open = 0;  // the limit; 0 or less: none
  int open = 0;      // connections open, in use or idle
  int in_use = 0;
  int idle = 0;
  int64_t wait_count = 0;  // how often a statement had to wait for a connection
};

class Tx;

class Engine final : public Executor {
 public:
  // An engine for the named driver ("postgres"); connects nothing. Fails only for an
  // unknown driver.
  static base::Result<std::unique_ptr<Engine>> Open(std::string_view driver, std::string dsn);

  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  base::Result<ExecResult> Exec(const Stmt& statement) override;
  base::Result<Rows> Query(const Stmt& statement) override;
  const Dialect& GetDialect() const override;

  // Starts a transaction on a connection of its own.
  base::Result<std::unique_ptr<Tx>> Begin();

  // Most connections open at once; 0 or less: no limit.
  void SetMaxOpenConns(int n);
  PoolStats Stats() const;

  // Replaces the logger (the builder's own StderrLogger until then).
  void SetLogger(std::shared_ptr<Logger> logger);
  std::shared_ptr<Logger> GetLogger() const;
  // Passes the flags to the current logger's SetLogFlags.
  void SetLogFlags(uint64_t flags);

  // Closes the idle connections and refuses further statements; connections in use are
  // closed when released. A second Close does nothing.
  base::Error Close();

 private:
  friend class Tx;
  explicit Engine(std::shared_ptr<detail::Pool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<detail::Pool> pool_;
};

// A transaction: a connection held from Begin until Commit or Rollback. Destroying a Tx that
// is still open rolls it back. Statements after Commit or Rollback fail with
// "sqlbuilder: transaction has already been committed or rolled back".
class Tx final : public Executor {
 public:
  ~Tx() override;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;

  base::Result<ExecResult> Exec(const Stmt& statement) override;
  base::Result<Rows> Query(const Stmt& statement) override;
  const Dialect& GetDialect() const override;

  // Ends the transaction and releases its connection, also when the database reports an
  // error (which is returned). A commit that the database turned into a rollback (a
  // statement of the transaction had failed) is an error.
  base::Error Commit();
  base::Error Rollback();

 private:
  friend class Engine;
  Tx(std::shared_ptr<detail::Pool> pool, std::unique_ptr<Conn> conn);
  base::Error Finish(bool commit);

  std::shared_ptr<detail::Pool> pool_;
  std::unique_ptr<Conn> conn_;  // null once finished
};

}  // namespace sqlbuilder

#endif  // VESK_SQLBUILDER_ENGINE_H_
