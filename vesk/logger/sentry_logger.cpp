#include "vesk/logger/sentry_logger.h"

#include <string>
#include <utility>

namespace vesk {

SentryLogger::SentryLogger(std::shared_ptr<logger::SentryClient> client,
                           std::shared_ptr<Logger> next)
    : client_(std::move(client)), next_(std::move(next)) {}

bool SentryLogger::Enabled(LogLevel level) const {
  return level == LogLevel::kError || next_->Enabled(level);
}

void SentryLogger::Log(LogLevel level, std::string_view format, base::FormatArgs args) {
  if (next_->Enabled(level)) next_->Log(level, format, args);
  if (level != LogLevel::kError) return;

  logger::SentryEvent event{base::VFormat(format, args), std::string(format), {}};
  event.params.reserve(args.size());
  for (const base::FormatArg& arg : args) event.params.push_back(logger::SentryParam::From(arg));
  // The outcome holds the next logger, never this one: a failed send is not reported again.
  client_->Capture(std::move(event),
                   [next = next_](const std::string& event_id, const base::Error& err) {
                     if (err) next->Errorf("Error sending %s to sentry: %s", event_id, err.Text());
                   });
}

std::shared_ptr<SentryLogger> NewSentryLogger(std::shared_ptr<logger::SentryClient> client,
                                              std::shared_ptr<Logger> next) {
  return std::make_shared<SentryLogger>(std::move(client), std::move(next));
}

}  // namespace vesk
