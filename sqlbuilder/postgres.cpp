#include "sqlbuilder/postgres.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/format.h"

namespace sqlbuilder {

namespace {

// Type OIDs of the built-in types that are decoded into their own kinds.
constexpr Oid kBoolOid = 16;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kOidOid = 26;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kTimestampTzOid = 1184;

constexpr const char* kSessionSettings =
    "SET DateStyle = 'ISO, YMD'; SET TimeZone = 'UTC'; SET bytea_output = 'hex'; "
    "SET client_encoding = 'UTF8'";

// How many prepared statements a connection keeps. Past it, the one used least recently is
// deallocated.
constexpr size_t kMaxPrepared = 64;

// "cached plan must not change result type": a prepared statement whose tables changed under
// it. Nothing ran; the statement is prepared anew and run once more. (Other refusals share the
// code; they are refused again.)
constexpr const char* kPlanChanged = "0A000";

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using ResultPtr = std::unique_ptr<PGresult, ResultDeleter>;

// libpq's error text as one line. It may hold several messages, one a line (the server's
// "FATAL:  terminating connection ...", then libpq's own "server closed the connection
// unexpectedly"), each perhaps followed by a hint on indented lines. Every message and every
// hint becomes one part, the parts joined by "; "; runs of blanks become one.
std::string OneLine(std::string_view text) {
  std::string out;
  bool in_hint = false;  // the last part came from indented lines
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    const bool indented = !line.empty() && (line.front() == ' ' || line.front() == '\t');
    std::string words;
    bool blank = false;
    for (char c : line) {
      if (c == ' ' || c == '\t' || c == '\r') {
        blank = true;
        continue;
      }
      if (blank && !words.empty()) words.push_back(' ');
      blank = false;
      words.push_back(c);
    }
    if (words.empty()) continue;
    if (!out.empty()) out.append(indented && in_hint ? " " : "; ");
    out.append(words);
    in_hint = indented;
  }
  return out;
}

base::Result<SqlValue> DecodeBytea(std::string_view text) {
  const auto bad = [&] {
    return base::Error::New("sqlbuilder: cannot read bytea value (not in hex output form)");
  };
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) return bad();
  Bytes out;
  out.reserve((text.size() - 2) / 2);
  const auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 2; i < text.size(); i += 2) {
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return bad();
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return SqlValue::Blob(std::move(out));
}

base::Result<SqlValue> Decode(Oid type, std::string_view text) {
  switch (type) {
    case kBoolOid:
      return SqlValue::Bool(text == "t");
    case kInt2Oid:
    case kInt4Oid:
    case kInt8Oid:
    case kOidOid: {
      int64_t v = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc() || end != text.data() + text.size()) {
        return base::Error::New(base::Format("sqlbuilder: cannot read integer %q", text));
      }
      return SqlValue::Int64(v);
    }
    case kFloat4Oid:
    case kFloat8Oid: {
      if (text == "NaN") return SqlValue::Double(std::nan(""));
      if (text == "Infinity") return SqlValue::Double(HUGE_VAL);
      if (text == "-Infinity") return SqlValue::Double(-HUGE_VAL);
      double v = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc() || end != text.data() + text.size()) {
        return base::Error::New(base::Format("sqlbuilder: cannot read number %q", text));
      }
      return SqlValue::Double(v);
    }
    case kTimestampOid:
    case kTimestampTzOid: {
      // "infinity" and "-infinity" are no instant: they arrive as their text, which a time
      // destination refuses and a nullable time reads as not valid.
      base::Result<Timestamp> t = ParseIsoTimestamp(text);
      if (!t.ok()) return SqlValue::Text(std::string(text));
      return SqlValue::Time(*t);
    }
    case kByteaOid:
      return DecodeBytea(text);
    default:
      return SqlValue::Text(std::string(text));
  }
}

class PgRows final : public RowSource {
 public:
  explicit PgRows(ResultPtr result) : result_(std::move(result)) {}
  size_t NumRows() const override { return static_cast<size_t>(PQntuples(result_.get())); }
  size_t NumColumns() const override { return static_cast<size_t>(PQnfields(result_.get())); }
  std::string ColumnName(size_t column) const override {
    return PQfname(result_.get(), static_cast<int>(column));
  }
  base::Result<SqlValue> Value(size_t row, size_t column) const override {
    const int r = static_cast<int>(row);
    const int c = static_cast<int>(column);
    if (PQgetisnull(result_.get(), r, c)) return SqlValue();
    return Decode(PQftype(result_.get(), c),
                  std::string_view(PQgetvalue(result_.get(), r, c),
                                   static_cast<size_t>(PQgetlength(result_.get(), r, c))));
  }

 private:
  ResultPtr result_;
};

std::string DoubleText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

class PgConn final : public Conn {
 public:
  explicit PgConn(PGconn* conn) : conn_(conn) {}
  ~PgConn() override { PQfinish(conn_); }
  PgConn(const PgConn&) = delete;
  PgConn& operator=(const PgConn&) = delete;

  base::Result<ExecResult> Exec(const Compiled& statement) override {
    base::Result<ResultPtr> res = Run(statement);
    if (!res.ok()) return res.error();
    return ExecResult(RowsAffected(res->get()), LastInsertIdUnsupported());
  }

  base::Result<Rows> Query(const Compiled& statement) override {
    base::Result<ResultPtr> res = Run(statement);
    if (!res.ok()) return res.error();
    return Rows(std::make_unique<PgRows>(std::move(*res)));
  }

  base::Error Begin() override { return Simple("BEGIN").error(); }

  base::Error Commit() override {
    base::Result<ResultPtr> res = Simple("COMMIT");
    if (!res.ok()) return res.error();
    // COMMIT of a transaction in which a statement failed succeeds as a rollback.
    if (std::strcmp(PQcmdStatus(res->get()), "ROLLBACK") == 0) {
      return base::Error::New(
          "sqlbuilder: the transaction was rolled back: a statement in it had failed");
    }
    return {};
  }

  base::Error Rollback() override { return Simple("ROLLBACK").error(); }

  bool IsBroken() const override {
    return PQstatus(conn_) != CONNECTION_OK || PQtransactionStatus(conn_) != PQTRANS_IDLE;
  }

  // The server never speaks to an idle connection unasked (we listen for no notifications):
  // anything to read is its farewell ("terminating connection ..." and the end of the
  // stream, after a restart or an idle time-out). Read it, and give the connection up.
  bool StillUsable() override {
    if (IsBroken()) return false;
    pollfd p{PQsocket(conn_), POLLIN, 0};
    int ready = 0;
    do {
      ready = poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return true;
    (void)PQconsumeInput(conn_);
    return false;
  }

 private:
  static base::Result<int64_t> RowsAffected(const PGresult* res) {
    const char* text = PQcmdTuples(const_cast<PGresult*>(res));
    int64_t n = 0;
    if (text[0] != '\0') std::from_chars(text, text + std::strlen(text), n);
    return n;
  }

  static base::Result<int64_t> LastInsertIdUnsupported() {
    static const base::Error err = base::Error::New(
        "sqlbuilder: LastInsertId is not supported by the postgres driver (use RETURNING)");
    return err;
  }

  base::Result<ResultPtr> Simple(const char* sql) {
    if (!Sendable() || PQsendQuery(conn_, sql) == 0) return NotSent();
    return Collect();
  }

  base::Result<ResultPtr> Run(const Compiled& statement) {
    const auto& args = statement.args();
    if (args.empty()) return Simple(statement.sql().c_str());

    // The parameter arrays live in the connection and keep their capacity from one statement
    // to the next: a statement allocates nothing here once the connection has warmed up.
    const size_t n = args.size();
    Params& p = params_;
    p.Reset(n);
    for (size_t i = 0; i < n; ++i) {
      const SqlValue& v = args[i];
      switch (v.kind()) {
        case SqlValue::Kind::kNull:
          continue;
        case SqlValue::Kind::kBool:
          p.values[i] = v.bool_value() ? "true" : "false";
          continue;
        case SqlValue::Kind::kInt64:
          p.values[i] = p.Number(i, v.int64_value());
          continue;
        case SqlValue::Kind::kUint64:
          p.values[i] = p.Number(i, v.uint64_value());
          continue;
        case SqlValue::Kind::kDouble:
          p.texts[i] = DoubleText(v.double_value());
          break;
        case SqlValue::Kind::kText:
          // libpq measures a text with strlen into an int: the size is checked first.
          if (base::Error err = PostgresDialect::CheckValueSize("text", v.text().size())) {
            return err;
          }
          p.values[i] = v.text().c_str();
          continue;
        case SqlValue::Kind::kBytes:
          if (base::Error err = PostgresDialect::CheckValueSize("byte string", v.bytes().size())) {
            return err;
          }
          // Binary, so that no escaping is needed; an empty string still needs a pointer.
          p.values[i] = v.bytes().empty() ? "" : reinterpret_cast<const char*>(v.bytes().data());
          p.lengths[i] = static_cast<int>(v.bytes().size());
          p.formats[i] = 1;
          p.types[i] = kByteaOid;
          continue;
        case SqlValue::Kind::kTimestamp:
          p.texts[i] = v.time().IsoText();
          break;
      }
      p.values[i] = p.texts[i].c_str();
    }
    if (!Sendable()) return NotSent();
    // In a failed transaction every statement fails: it is sent as it is, and nothing is
    // prepared or deallocated there.
    if (PQtransactionStatus(conn_) == PQTRANS_INERROR) {
      if (PQsendQueryParams(conn_, statement.sql().c_str(), static_cast<int>(n), p.types.data(),
                            p.values.data(), p.lengths.data(), p.formats.data(), 0) == 0) {
        return NotSent();
      }
      return Collect();
    }

    // The key: the text and which parameters are sent typed (byte strings), as a prepared
    // statement keeps the types it was prepared with.
    std::string& key = key_;
    key.assign(statement.sql());
    key.push_back('\0');
    for (Oid t : p.types) key.push_back(t == kByteaOid ? 'b' : '-');
    for (int attempt = 0;; ++attempt) {
      base::Result<const std::string*> name = Prepared(key, statement.sql(), p.types);
      if (!name.ok()) return name.error();
      if (PQsendQueryPrepared(conn_, (*name)->c_str(), static_cast<int>(n), p.values.data(),
                              p.lengths.data(), p.formats.data(), 0) == 0) {
        return NotSent();
      }
      base::Result<ResultPtr> res = Collect();
      if (res.ok() || attempt > 0) return res;
      const auto* detail = res.error().Detail<PgErrorDetail>();
      if (detail == nullptr || detail->sqlstate != kPlanChanged) return res;
      Unprepare(key);
      // Inside a transaction the failure has ended it: the next use prepares anew.
      if (PQtransactionStatus(conn_) != PQTRANS_IDLE) return res;
    }
  }

  // The name of the statement prepared for `key`, preparing it (and deallocating what is due)
  // first when needed. The name stays valid until the statement is unprepared.
  base::Result<const std::string*> Prepared(const std::string& key, const std::string& sql,
                                            const std::vector<Oid>& types) {
    ++uses_;
    if (auto it = prepared_.find(key); it != prepared_.end()) {
      it->second.last_use = uses_;
      return &it->second.name;
    }
    if (prepared_.size() >= kMaxPrepared) {
      auto oldest = prepared_.begin();
      for (auto it = prepared_.begin(); it != prepared_.end(); ++it) {
        if (it->second.last_use < oldest->second.last_use) oldest = it;
      }
      Unprepare(oldest->first);
    }
    if (!stale_.empty()) {
      std::string deallocate;
      for (const std::string& name : stale_) deallocate += "DEALLOCATE " + name + ";";
      base::Result<ResultPtr> res = Simple(deallocate.c_str());
      if (!res.ok()) return res.error();
      stale_.clear();
    }
    std::string name = "vt_" + std::to_string(++prepared_count_);
    if (PQsendPrepare(conn_, name.c_str(), sql.c_str(), static_cast<int>(types.size()),
                      types.data()) == 0) {
      return NotSent();
    }
    base::Result<ResultPtr> res = Collect();
    if (!res.ok()) return res.error();
    auto [it, inserted] = prepared_.emplace(key, PreparedStatement{std::move(name), uses_});
    return &it->second.name;
  }

  // Forgets a prepared statement; the server's copy is deallocated before the next one is
  // prepared.
  void Unprepare(const std::string& key) {
    auto it = prepared_.find(key);
    if (it == prepared_.end()) return;
    stale_.push_back(std::move(it->second.name));
    prepared_.erase(it);
  }

  bool Sendable() const { return PQstatus(conn_) == CONNECTION_OK; }

  // libpq refused the statement before any of it could reach the server (the connection was
  // already lost): running it again elsewhere is safe.
  base::Error NotSent() const {
    return base::Error::Wrap(
        "sqlbuilder: the statement was not sent: " + OneLine(PQerrorMessage(conn_)), ErrNotSent());
  }

  // The results of the statement just sent, as PQexec gathers them: the first failure, else
  // the last result.
  base::Result<ResultPtr> Collect() {
    ResultPtr last;
    ResultPtr failed;
    while (PGresult* r = PQgetResult(conn_)) {
      ResultPtr res(r);
      const ExecStatusType status = PQresultStatus(r);
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        last = std::move(res);
      } else if (!failed) {
        failed = std::move(res);
      }
    }
    return Check(failed ? std::move(failed) : std::move(last));
  }

  base::Result<ResultPtr> Check(ResultPtr res) {
    if (!res) {
      return base::Error::New("sqlbuilder: " + OneLine(PQerrorMessage(conn_)));
    }
    const ExecStatusType status = PQresultStatus(res.get());
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return res;
    return ErrorOf(res.get());
  }

  base::Error ErrorOf(const PGresult* res) {
    const auto field = [&](int code) {
      const char* v = PQresultErrorField(res, code);
      return v ? std::string(v) : std::string();
    };
    auto detail = std::make_shared<PgErrorDetail>();
    detail->severity = field(PG_DIAG_SEVERITY_NONLOCALIZED);
    detail->sqlstate = field(PG_DIAG_SQLSTATE);
    detail->message = field(PG_DIAG_MESSAGE_PRIMARY);
    detail->detail = field(PG_DIAG_MESSAGE_DETAIL);
    detail->constraint = field(PG_DIAG_CONSTRAINT_NAME);
    std::string text;
    if (detail->message.empty()) {
      // No server error (the connection broke): libpq's own message.
      text = "sqlbuilder: " + OneLine(PQerrorMessage(conn_));
    } else {
      text = base::Format("%s: %s (SQLSTATE %s)",
                          detail->severity.empty() ? "ERROR" : detail->severity, detail->message,
                          detail->sqlstate);
    }
    return base::Error::WithDetail(std::move(text), std::move(detail));
  }

  struct PreparedStatement {
    std::string name;
    uint64_t last_use = 0;
  };

  // The parameters of the statement being sent, in libpq's form.
  struct Params {
    std::vector<std::string> texts;  // the text forms that are made here (numbers, times)
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<Oid> types;
    // Digits of integers, written in place: no text form of a number needs an allocation.
    std::vector<std::array<char, 24>> numbers;

    void Reset(size_t n) {
      if (texts.size() < n) texts.resize(n);
      if (numbers.size() < n) numbers.resize(n);
      values.assign(n, nullptr);
      lengths.assign(n, 0);
      formats.assign(n, 0);
      types.assign(n, 0);
    }
    // The decimal digits of `v`, as parameter i's NUL-terminated text.
    template <class Int>
    const char* Number(size_t i, Int v) {
      std::array<char, 24>& buf = numbers[i];
      const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size() - 1, v);
      *end = '\0';
      return buf.data();
    }
  };

  PGconn* conn_;
  Params params_;
  std::string key_;  // the cache key of the statement being sent (see Run)
  // The statements prepared on this connection, by key (see Run); they go with it.
  std::unordered_map<std::string, PreparedStatement> prepared_;
  std::vector<std::string> stale_;  // names still to deallocate on the server
  uint64_t uses_ = 0;
  uint64_t prepared_count_ = 0;
};

class PgDriver final : public Driver {
 public:
  const Dialect& GetDialect() const override { return Postgres(); }

  base::Result<std::unique_ptr<Conn>> Connect(const std::string& dsn) override {
    // libpq's parse errors quote pieces of the string, which may hold a password.
    char* parse_error = nullptr;
    PQconninfoOption* options = PQconninfoParse(dsn.c_str(), &parse_error);
    if (parse_error != nullptr) PQfreemem(parse_error);
    if (options == nullptr) {
      return base::Error::New("sqlbuilder: cannot connect: the connection string is malformed");
    }
    PQconninfoFree(options);

    PGconn* raw = PQconnectdb(dsn.c_str());
    if (raw == nullptr) return base::Error::New("sqlbuilder: cannot connect: out of memory");
    auto conn = std::make_unique<PgConn>(raw);
    if (PQstatus(raw) != CONNECTION_OK) {
      return base::Error::New("sqlbuilder: cannot connect: " + OneLine(PQerrorMessage(raw)));
    }
    PQsetNoticeProcessor(
        raw, [](void*, const char*) {}, nullptr);
    ResultPtr res(PQexec(raw, kSessionSettings));
    if (!res || PQresultStatus(res.get()) != PGRES_COMMAND_OK) {
      return base::Error::New("sqlbuilder: cannot set up the session: " +
                              OneLine(PQerrorMessage(raw)));
    }
    return std::unique_ptr<Conn>(std::move(conn));
  }
};

}  // namespace

std::shared_ptr<Driver> NewPostgresDriver() { return std::make_shared<PgDriver>(); }

}  // namespace sqlbuilder
