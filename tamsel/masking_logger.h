// MaskingLogger: a Logger that hides secret texts (API keys) in every line it passes on.
//
// The orchestrator hands API keys to the administration tool on its command line. The words it
// quotes are masked where it builds them (see Secret() in cmd_runner.h), but a child may echo
// the key in its own output, which the command runner and the output relay log. Everything the
// orchestrator logs therefore goes through one MaskingLogger, which replaces each occurrence of
// a registered secret in the formatted line by base::kSecretMask.
//
//   auto secrets = std::make_shared<tamsel::SecretTexts>();
//   auto log = std::make_shared<tamsel::MaskingLogger>(secrets, inner);
//   secrets->Add(apikey);            // from now on no line of `log` shows it
//
// A line that holds no secret reaches the inner logger with its format and arguments
// unchanged; a line that does is formatted here and passed on as plain text.
//
// Thread-safety: SecretTexts and MaskingLogger may be used from any thread.

#ifndef VESK_TAMSEL_MASKING_LOGGER_H_
#define VESK_TAMSEL_MASKING_LOGGER_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/logger/logger.h"

namespace tamsel {

// The secrets to hide. Shared by the loggers that hide them; only grows.
class SecretTexts {
 public:
  // Registers `secret`; the empty text is ignored.
  void Add(std::string secret);
  // `text` with every occurrence of a registered secret replaced by base::kSecretMask (the longest
  // secrets first, so a secret that holds another is hidden whole).
  std::string Mask(std::string_view text) const;
  // Whether any secret is registered.
  bool Empty() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> secrets_;  // longest first
};

class MaskingLogger final : public vesk::Logger {
 public:
  // Neither pointer may be null.
  MaskingLogger(std::shared_ptr<const SecretTexts> secrets, std::shared_ptr<vesk::Logger> inner);

  bool Enabled(vesk::LogLevel level) const override;
  void Log(vesk::LogLevel level, std::string_view format, base::FormatArgs args) override;
  // Passed on to the inner logger.
  std::function<void()> SetTest(vesk::TestHandle* test) override { return inner_->SetTest(test); }

 private:
  const std::shared_ptr<const SecretTexts> secrets_;
  const std::shared_ptr<vesk::Logger> inner_;
};

}  // namespace tamsel

#endif  // VESK_TAMSEL_MASKING_LOGGER_H_
