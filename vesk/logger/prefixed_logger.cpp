#include "vesk/logger/prefixed_logger.h"

#include <utility>

namespace vesk {

PrefixedLogger::PrefixedLogger(std::string prefix, std::shared_ptr<Logger> inner)
    : prefix_(std::move(prefix)),
      escaped_prefix_(base::EscapeFormat(prefix_)),
      inner_(std::move(inner)) {}

bool PrefixedLogger::Enabled(LogLevel level) const { return inner_->Enabled(level); }

void PrefixedLogger::Log(LogLevel level, std::string_view format, base::FormatArgs args) {
  std::string joined = escaped_prefix_;
  joined.append(format);
  inner_->Log(level, joined, args);
}

std::shared_ptr<PrefixedLogger> NewPrefixedLogger(std::string prefix,
                                                  std::shared_ptr<Logger> inner) {
  return std::make_shared<PrefixedLogger>(std::move(prefix), std::move(inner));
}

}  // namespace vesk
