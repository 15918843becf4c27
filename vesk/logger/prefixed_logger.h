// PrefixedLogger: a Logger that puts a fixed text in front of every line of another logger.
//
//   auto log = vesk::NewPrefixedLogger("[actor/" + name + "] ", client_log);
//   log->Noticef("started %d workers", n);   // inner: "[actor/x] started 3 workers"
//
// The prefix is plain text, never part of the format: a '%' in it is printed as it stands and
// consumes no argument (prefixes hold outside text such as actor names). The arguments pass to
// the inner logger unchanged, and so does the level, so the inner logger's switches decide
// whether a line is written at all.
//
// Holds a shared reference to the inner logger, which must not be null. Immutable after
// construction; thread-safe as far as the inner logger is.

#ifndef VESK_VESK_LOGGER_PREFIXED_LOGGER_H_
#define VESK_VESK_LOGGER_PREFIXED_LOGGER_H_

#include <memory>
#include <string>
#include <string_view>

#include "vesk/logger/logger.h"

namespace vesk {

class PrefixedLogger final : public Logger {
 public:
  PrefixedLogger(std::string prefix, std::shared_ptr<Logger> inner);

  const std::string& prefix() const { return prefix_; }

  bool Enabled(LogLevel level) const override;
  void Log(LogLevel level, std::string_view format, base::FormatArgs args) override;
  // Passed on to the inner logger.
  std::function<void()> SetTest(TestHandle* test) override { return inner_->SetTest(test); }

 private:
  const std::string prefix_;
  const std::string escaped_prefix_;  // prefix_ with '%' doubled, ready to join to a format
  const std::shared_ptr<Logger> inner_;
};

std::shared_ptr<PrefixedLogger> NewPrefixedLogger(std::string prefix,
                                                  std::shared_ptr<Logger> inner);

}  // namespace vesk

#endif  // VESK_VESK_LOGGER_PREFIXED_LOGGER_H_
