#include "sqlbuilder/engine.h"

#include <condition_variable>
#include <vector>

namespace sqlbuilder {

namespace detail {

// The connections of one engine. Its lock guards only its own bookkeeping: connecting,
// closing and running statements happen outside it.
class Pool {
 public:
  Pool(std::shared_ptr<Driver> driver, std::string dsn)
      : driver_(std::move(driver)),
        dsn_(std::move(dsn)),
        logger_(std::make_shared<StderrLogger>()) {}

  const Dialect& dialect() const { return driver_->GetDialect(); }

  // An idle connection that is still usable, else a new one (waiting while the limit is
  // reached). Idle connections are checked outside the lock: one the server has ended since
  // it was last used is closed, and the next is tried.
  base::Result<std::unique_ptr<Conn>> Acquire() {
    bool waited = false;
    for (;;) {
      std::unique_ptr<Conn> idle;
      {
        std::unique_lock lock(mu_);
        for (;;) {
          if (closed_) return ErrClosed();
          if (!idle_.empty()) {
            idle = std::move(idle_.back());
            idle_.pop_back();
            break;
          }
          if (max_open_ <= 0 || open_ < max_open_) break;
          if (!waited) {
            ++wait_count_;
            waited = true;
          }
          cv_.wait(lock);
        }
        if (!idle) ++open_;  // reserved while connecting
      }
      if (!idle) break;
      if (idle->StillUsable()) return idle;
      Forget(std::move(idle));
    }
    base::Result<std::unique_ptr<Conn>> conn = driver_->Connect(dsn_);
    if (!conn.ok()) {
      {
        std::lock_guard lock(mu_);
        --open_;
      }
      cv_.notify_one();
    }
    return conn;
  }

  // Closes a connection that counted as open (outside the lock) and frees its place.
  void Forget(std::unique_ptr<Conn> conn) {
    {
      std::lock_guard lock(mu_);
      --open_;
    }
    cv_.notify_one();
    conn.reset();
  }

  void Release(std::unique_ptr<Conn> conn) {
    const bool broken = conn->IsBroken();
    std::unique_ptr<Conn> discard;
    {
      std::lock_guard lock(mu_);
      if (closed_ || broken || (max_open_ > 0 && open_ > max_open_)) {
        --open_;
        discard = std::move(conn);
      } else {
        idle_.push_back(std::move(conn));
      }
    }
    cv_.notify_one();
    // `discard` closes here, outside the lock.
  }

  void SetMaxOpen(int n) {
    std::vector<std::unique_ptr<Conn>> discard;
    {
      std::lock_guard lock(mu_);
      max_open_ = n;
      while (max_open_ > 0 && open_ > max_open_ && !idle_.empty()) {
        discard.push_back(std::move(idle_.back()));
        idle_.pop_back();
        --open_;
      }
    }
    cv_.notify_all();
  }

  PoolStats Stats() const {
    std::lock_guard lock(mu_);
    const int idle = static_cast<int>(idle_.size());
    return PoolStats{max_open_, open_, open_ - idle, idle, wait_count_};
  }

  void Close() {
    std::vector<std::unique_ptr<Conn>> discard;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      discard.swap(idle_);
      open_ -= static_cast<int>(discard.size());
    }
    cv_.notify_all();
  }

  std::shared_ptr<Logger> logger() const {
    std::lock_guard lock(log_mu_);
    return logger_;
  }
  void set_logger(std::shared_ptr<Logger> logger) {
    std::lock_guard lock(log_mu_);
    logger_ = std::move(logger);
  }
  // Logs a statement as the logger's flags ask, without holding any lock.
  void Log(const Compiled& statement) const {
    std::shared_ptr<Logger> l = logger();
    if (l) LogStatement(*l, statement);
  }

  static const base::Error& ErrClosed() {
    static const base::Error err = base::Error::New("sqlbuilder: database is closed");
    return err;
  }

 private:
  const std::shared_ptr<Driver> driver_;
  const std::string dsn_;  // never logged: it may hold a password

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<Conn>> idle_;
  int open_ = 0;
  int max_open_ = 0;
  int64_t wait_count_ = 0;
  bool closed_ = false;

  mutable std::mutex log_mu_;
  std::shared_ptr<Logger> logger_;
};

}  // namespace detail

namespace {

const base::Error& ErrTxDone() {
  static const base::Error err =
      base::Error::New("sqlbuilder: transaction has already been committed or rolled back");
  return err;
}

}  // namespace

base::Result<std::unique_ptr<Engine>> Engine::Open(std::string_view driver, std::string dsn) {
  base::Result<std::shared_ptr<Driver>> d = LookupDriver(driver);
  if (!d.ok()) return d.error();
  return std::unique_ptr<Engine>(
      new Engine(std::make_shared<detail::Pool>(std::move(*d), std::move(dsn))));
}

Engine::~Engine() { pool_->Close(); }

const Dialect& Engine::GetDialect() const { return pool_->dialect(); }

namespace {

// Runs `run` on a pooled connection. A statement that its connection could not even send
// (ErrNotSent: the server had ended it) runs once more, on another connection; one that may
// have reached the server never does.
template <class T, class Run>
base::Result<T> OnPooledConn(detail::Pool& pool, Run run) {
  for (int attempt = 0;; ++attempt) {
    base::Result<std::unique_ptr<Conn>> conn = pool.Acquire();
    if (!conn.ok()) return conn.error();
    base::Result<T> result = run(**conn);
    pool.Release(std::move(*conn));
    if (result.ok() || attempt > 0 || !result.error().Is(ErrNotSent())) return result;
  }
}

}  // namespace

base::Result<ExecResult> Engine::Exec(const Stmt& statement) {
  base::Result<Compiled> compiled = statement.Compile(pool_->dialect());
  if (!compiled.ok()) return compiled.error();
  pool_->Log(*compiled);
  return OnPooledConn<ExecResult>(*pool_, [&](Conn& conn) { return conn.Exec(*compiled); });
}

base::Result<Rows> Engine::Query(const Stmt& statement) {
  base::Result<Compiled> compiled = statement.Compile(pool_->dialect());
  if (!compiled.ok()) return compiled.error();
  pool_->Log(*compiled);
  return OnPooledConn<Rows>(*pool_, [&](Conn& conn) { return conn.Query(*compiled); });
}

base::Result<std::unique_ptr<Tx>> Engine::Begin() {
  for (int attempt = 0;; ++attempt) {
    base::Result<std::unique_ptr<Conn>> conn = pool_->Acquire();
    if (!conn.ok()) return conn.error();
    base::Error err = (*conn)->Begin();
    if (!err) return std::unique_ptr<Tx>(new Tx(pool_, std::move(*conn)));
    pool_->Release(std::move(*conn));
    if (attempt > 0 || !err.Is(ErrNotSent())) return err;
  }
}

void Engine::SetMaxOpenConns(int n) { pool_->SetMaxOpen(n); }

PoolStats Engine::Stats() const { return pool_->Stats(); }

void Engine::SetLogger(std::shared_ptr<Logger> logger) { pool_->set_logger(std::move(logger)); }

std::shared_ptr<Logger> Engine::GetLogger() const { return pool_->logger(); }

void Engine::SetLogFlags(uint64_t flags) {
  if (std::shared_ptr<Logger> l = pool_->logger()) l->SetLogFlags(flags);
}

base::Error Engine::Close() {
  pool_->Close();
  return {};
}

Tx::Tx(std::shared_ptr<detail::Pool> pool, std::unique_ptr<Conn> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

Tx::~Tx() {
  if (conn_) base::IgnoreError(Finish(false), "a destructor has no caller to tell");
}

const Dialect& Tx::GetDialect() const { return pool_->dialect(); }

base::Result<ExecResult> Tx::Exec(const Stmt& statement) {
  if (!conn_) return ErrTxDone();
  base::Result<Compiled> compiled = statement.Compile(pool_->dialect());
  if (!compiled.ok()) return compiled.error();
  pool_->Log(*compiled);
  return conn_->Exec(*compiled);
}

base::Result<Rows> Tx::Query(const Stmt& statement) {
  if (!conn_) return ErrTxDone();
  base::Result<Compiled> compiled = statement.Compile(pool_->dialect());
  if (!compiled.ok()) return compiled.error();
  pool_->Log(*compiled);
  return conn_->Query(*compiled);
}

base::Error Tx::Commit() { return Finish(true); }

base::Error Tx::Rollback() { return Finish(false); }

base::Error Tx::Finish(bool commit) {
  if (!conn_) return ErrTxDone();
  base::Error err = commit ? conn_->Commit() : conn_->Rollback();
  pool_->Release(std::move(conn_));
  conn_.reset();
  return err;
}

}  // namespace sqlbuilder
