// SentryLogger: a Logger that forwards every line to the next logger and also reports error
// lines to Sentry.
//
//   auto log = vesk::NewSentryLogger(sentry_client, GetLogger(options));
//   log->Errorf("lost %d rows", n);   // written by the next logger, then reported
//
// Debug, notice, trace and fatal lines only pass to the next logger, format and arguments
// unchanged (a fatal line is not reported; the next logger may end the process). An error line
// is written by the next logger first, then captured as an event whose message is the formatted
// text and whose "logentry" holds the format and the arguments, and handed to the Sentry client.
// Errorf never waits for the send: when the send later fails, the next logger gets, on whichever
// thread the client gives the outcome, the error line
//   "Error sending <event id> to sentry: <error>"
//
// Holds shared references to the client and the next logger, neither of which may be null.
// Immutable after construction; thread-safe as far as the next logger is.

#ifndef VESK_VESK_LOGGER_SENTRY_LOGGER_H_
#define VESK_VESK_LOGGER_SENTRY_LOGGER_H_

#include <functional>
#include <memory>
#include <string_view>

#include "vesk/logger/logger.h"
#include "vesk/logger/sentry_client.h"

namespace vesk {

class SentryLogger final : public Logger {
 public:
  SentryLogger(std::shared_ptr<logger::SentryClient> client, std::shared_ptr<Logger> next);

  // Error lines are always reported, so kError is always enabled; the rest asks the next logger.
  bool Enabled(LogLevel level) const override;
  void Log(LogLevel level, std::string_view format, base::FormatArgs args) override;
  // Passed on to the next logger.
  std::function<void()> SetTest(TestHandle* test) override { return next_->SetTest(test); }

 private:
  const std::shared_ptr<logger::SentryClient> client_;
  const std::shared_ptr<Logger> next_;
};

std::shared_ptr<SentryLogger> NewSentryLogger(std::shared_ptr<logger::SentryClient> client,
                                              std::shared_ptr<Logger> next);

}  // namespace vesk

#endif  // VESK_VESK_LOGGER_SENTRY_LOGGER_H_
