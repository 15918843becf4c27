// SentryClient: what a SentryLogger hands its error events to.
//
// A client sends events for one Sentry DSN. Capture gives the event's identifier at once and
// never waits for the network; the send's outcome arrives later through a callback.
//
// Implementations must be safe to call from any thread.

#ifndef VESK_VESK_LOGGER_SENTRY_CLIENT_H_
#define VESK_VESK_LOGGER_SENTRY_CLIENT_H_

#include <functional>
#include <string>

#include "base/error.h"
#include "vesk/logger/sentry_event.h"

namespace vesk::logger {

class SentryClient {
 public:
  // The outcome of one report: a null Error once the server accepted it, else the failure.
  using Outcome = std::function<void(const std::string& event_id, const base::Error& err)>;

  virtual ~SentryClient() = default;

  // Takes `event` for sending and returns its identifier (32 lower-case hex digits). `outcome`
  // (may be empty) is called once, later or at once, from any thread, with no lock of the
  // client held.
  virtual std::string Capture(SentryEvent event, Outcome outcome) = 0;
};

}  // namespace vesk::logger

#endif  // VESK_VESK_LOGGER_SENTRY_CLIENT_H_
