// SentryReporter: sends error events to one Sentry DSN in the background.
//
//   auto reporter = SentryReporter::New(dsn, {.client = "vesk-tamsel/0.1.0"});
//   if (!reporter.ok()) return reporter.error();   // "Invalid Sentry DSN: ..."
//   std::string id = (*reporter)->Capture(event, [](const std::string& id, const base::Error& err)
//   {
//     ...  // later, on the sender thread
//   });
//
// Capture never waits for the network: it stamps the event with its identifier and time,
// queues it and returns the identifier. One sender thread, owned by the reporter, builds each
// event's body and POSTs it (sentry_event.h), one at a time, in the order captured. When the
// queue already holds `capacity` events, the new one is dropped and counted (Dropped()), and its
// outcome is given at once, on the caller's thread, as the error "Sentry report queue is full".
// Nothing is retried.
//
// Destruction abandons the send in progress and drops what is still queued; their outcomes are
// not given. Call Flush first to let the queued reports go out.
//
// Thread-safe. Outcome callbacks run without any of the reporter's locks held; they must not
// destroy the reporter.

#ifndef VESK_VESK_LOGGER_SENTRY_REPORTER_H_
#define VESK_VESK_LOGGER_SENTRY_REPORTER_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vesk/logger/sentry_client.h"
#include "vesk/logger/sentry_event.h"

namespace vesk::logger {

class SentryReporter final : public SentryClient {
 public:
  struct Options {
    // The sentry_client of the auth header and the User-Agent: "<name>/<version>".
    std::string client = "vesk-tamsel";
    // Release and environment of every event; the server name, when empty, is the host name.
    SentryEventContext context;
    // Bound of one send, connection included.
    std::chrono::milliseconds send_timeout{5000};
    // Events waiting to be sent at most.
    size_t capacity = 100;
  };

  // A reporter for `dsn`; the error of SentryDSN::Parse when the DSN is refused.
  static base::Result<std::unique_ptr<SentryReporter>> New(std::string_view dsn, Options options);

  ~SentryReporter();
  SentryReporter(const SentryReporter&) = delete;
  SentryReporter& operator=(const SentryReporter&) = delete;

  // Queues `event` and returns its identifier (32 lower-case hex digits). `outcome` (may be
  // empty) is called once with the send's outcome.
  std::string Capture(SentryEvent event, Outcome outcome) override;

  // Waits until every report captured before the call has been sent or has failed, at most
  // `timeout`; false when the time ran out first.
  bool Flush(std::chrono::milliseconds timeout);

  // Reports dropped so far because the queue was full.
  uint64_t Dropped() const;

 private:
  struct Impl;
  explicit SentryReporter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::logger

#endif  // VESK_VESK_LOGGER_SENTRY_REPORTER_H_
