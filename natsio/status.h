// Errors of the NATS client as base::Error values.
//
// Every status code of libnats maps to one fixed text in the wording the bus programs use
// ("nats: timeout", "nats: connection closed", "nats: no servers available for connection",
// "nats: stale connection", "nats: invalid subscription", ...). The code itself travels inside
// the error, so callers classify by code, never by text:
//
//   if (natsio::StatusOf(err) == NATS_TIMEOUT) ...      // or err.Is(natsio::ErrTimeout())
//
// StatusError() hands out one shared value per code (compare with Is()); LastError() adds
// libnats' own explanation of the failure on the calling thread for the codes whose fixed
// text says little (an SSL or I/O failure), keeping the fixed texts of the five well-known
// codes exact.
//
// Everything here is thread-safe.

#ifndef VESK_NATSIO_STATUS_H_
#define VESK_NATSIO_STATUS_H_

#include <nats/nats.h>

#include <string_view>

#include "base/error.h"

namespace natsio {

// The detail carried by every error of this layer: the libnats status code.
struct StatusDetail : base::ErrorDetail {
  explicit StatusDetail(natsStatus s) : status(s) {}
  natsStatus status;
};

// The fixed text of a status code ("nats: timeout" for NATS_TIMEOUT).
std::string_view StatusText(natsStatus s);

// The shared error value of `s` (never empty: NATS_OK gives "nats: status 0").
const base::Error& StatusError(natsStatus s);

// The error of a call that just failed with `s` on this thread: StatusError(s) for the codes
// with an exact documented text, else the fixed text followed by ": " and libnats' last error
// text of this thread (when it has one).
base::Error LastError(natsStatus s);

// The status code an error of this layer carries (looking through wrapping errors), or NATS_OK
// for any other error and for the empty error.
natsStatus StatusOf(const base::Error& err);

// The well-known errors.
inline const base::Error& ErrTimeout() { return StatusError(NATS_TIMEOUT); }
inline const base::Error& ErrConnectionClosed() { return StatusError(NATS_CONNECTION_CLOSED); }
inline const base::Error& ErrNoServers() { return StatusError(NATS_NO_SERVER); }
inline const base::Error& ErrStaleConnection() { return StatusError(NATS_STALE_CONNECTION); }
inline const base::Error& ErrInvalidSubscription() {
  return StatusError(NATS_INVALID_SUBSCRIPTION);
}
inline const base::Error& ErrSlowConsumer() { return StatusError(NATS_SLOW_CONSUMER); }

}  // namespace natsio

#endif  // VESK_NATSIO_STATUS_H_
