// Logger: where the engine writes its statement log.
//
// Before each statement it runs, the engine reads LogFlags(): with kLogSql set it calls
// Println("SQL:", <sql text>), with kLogBindings set Println("Bindings:", <bound values>).
// The bound values print as "[v1 v2 ...]"; a value bound to a secret column prints as
// kSecretMask (an empty text stays empty), so keys and certificates never reach a log line.
//
// The eleven operations follow the classic print/fatal/panic logger: the plain and line forms
// take values of any kind (type-erased, see base/format.h), the f forms a Go-style format and
// values. Sprint and Sprintln give the joining rules for implementations.
//
// Implementations are called from every thread that runs a statement, possibly at once, and
// must be safe for that. SetLogFlags is called while the engine is being set up.

#ifndef VESK_SQLBUILDER_LOGGER_H_
#define VESK_SQLBUILDER_LOGGER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/format.h"
#include "sqlbuilder/expr.h"

namespace sqlbuilder {

// Log flags.
inline constexpr uint64_t kLogSql = 2;       // each statement's SQL text
inline constexpr uint64_t kLogBindings = 4;  // each statement's bound values

// What stands in a log line for a secret value.
inline constexpr std::string_view kSecretMask = "<masked>";

class Logger {
 public:
  virtual ~Logger() = default;

  virtual void Fatal(base::FormatArgs values) = 0;
  virtual void Fatalf(std::string_view format, base::FormatArgs values) = 0;
  virtual void Fatalln(base::FormatArgs values) = 0;
  virtual uint64_t LogFlags() const = 0;
  virtual void Panic(base::FormatArgs values) = 0;
  virtual void Panicf(std::string_view format, base::FormatArgs values) = 0;
  virtual void Panicln(base::FormatArgs values) = 0;
  virtual void Print(base::FormatArgs values) = 0;
  virtual void Printf(std::string_view format, base::FormatArgs values) = 0;
  virtual void Println(base::FormatArgs values) = 0;
  virtual void SetLogFlags(uint64_t flags) = 0;
};

// The values' default text forms one after the other, with a blank between two neighbours
// when neither of them is a text: Sprint(1, 2) is "1 2", Sprint("a", "b") is "ab".
std::string Sprint(base::FormatArgs values);
// The values' default text forms separated by single blanks, then a line end.
std::string Sprintln(base::FormatArgs values);

// The builder's own logger, used until another is installed: lines go to standard error;
// Fatal* end the process with status 1 after writing; Panic* write the line and then throw
// std::runtime_error with it.
class StderrLogger final : public Logger {
 public:
  void Fatal(base::FormatArgs values) override;
  void Fatalf(std::string_view format, base::FormatArgs values) override;
  void Fatalln(base::FormatArgs values) override;
  uint64_t LogFlags() const override { return flags_.load(std::memory_order_relaxed); }
  void Panic(base::FormatArgs values) override;
  void Panicf(std::string_view format, base::FormatArgs values) override;
  void Panicln(base::FormatArgs values) override;
  void Print(base::FormatArgs values) override;
  void Printf(std::string_view format, base::FormatArgs values) override;
  void Println(base::FormatArgs values) override;
  void SetLogFlags(uint64_t flags) override { flags_.store(flags, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> flags_{0};
};

// The bound values of a compiled statement, as the "Bindings:" line prints them.
struct Bindings {
  const Compiled* statement;
  std::string String() const;
};

// Writes the statement log lines that `logger`'s flags ask for.
void LogStatement(Logger& logger, const Compiled& statement);

}  // namespace sqlbuilder

#endif  // VESK_SQLBUILDER_LOGGER_H_
