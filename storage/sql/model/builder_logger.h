// BuilderLogger: routes the SQL builder's log output into the program's vesk::Logger.
//
// The builder's eleven operations map as follows: the print operations write one debug line
// (Debugf), the fatal ones call Fatalf (whatever that logger then does), and the panic ones
// write an error line (Errorf) and then throw std::runtime_error with the same text (line end
// included for Panicln). Texts the adapter produces (Print, Println, Panic*, Fatal, Fatalln)
// reach the Logger as finished text: a '%' in a statement or a value is never read as a
// directive. Printf and Fatalf pass their format and values through.
//
// The engine reads LogFlags() before every statement: 2 logs "SQL: <text>", 4 logs
// "Bindings: [<values>]" with secret values masked (see sqlbuilder/logger.h).
//
// Called from every thread that runs a statement; holds no lock of its own and relies on the
// Logger being thread-safe. The flags are atomic.

#ifndef VESK_STORAGE_SQL_MODEL_BUILDER_LOGGER_H_
#define VESK_STORAGE_SQL_MODEL_BUILDER_LOGGER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "sqlbuilder/logger.h"
#include "vesk/logger/logger.h"

namespace storage::sql::model {

class BuilderLogger final : public sqlbuilder::Logger {
 public:
  // Flags start at 0.
  explicit BuilderLogger(std::shared_ptr<vesk::Logger> logger) : logger_(std::move(logger)) {}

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
  void Text(vesk::LogLevel level, const std::string& text);
  [[noreturn]] void PanicWith(const std::string& text);

  std::shared_ptr<vesk::Logger> logger_;
  std::atomic<uint64_t> flags_{0};
};

}  // namespace storage::sql::model

#endif  // VESK_STORAGE_SQL_MODEL_BUILDER_LOGGER_H_
