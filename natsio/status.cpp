/*
 * Turns libnats status codes into error values and back. Make() stores the code as a detail beside
 * the text, and StatusOf() reads it from there, so classification doesn't depend on wording.
 * StatusError() serves prebuilt values from a table filled on first use, while LastError() builds
 * a new value when libnats has more to say about the failure.
 */
#include "natsio/status.h"

#include <array>
#include <memory>
#include <string>

#include "base/format.h"

namespace natsio {
namespace {

// One past the highest status code libnats 3.4 defines.
constexpr int kStatusCount = static_cast<int>(NATS_MISSED_HEARTBEAT) + 1;

struct Known {
  natsStatus status;
  std::string_view text;
};

// The texts; the first five are the ones callers and users see most.
constexpr Known kKnown[] = {
    {NATS_TIMEOUT, "nats: timeout"},
    {NATS_CONNECTION_CLOSED, "nats: connection closed"},
    {NATS_NO_SERVER, "nats: no servers available for connection"},
    {NATS_STALE_CONNECTION, "nats: stale connection"},
    {NATS_INVALID_SUBSCRIPTION, "nats: invalid subscription"},
    {NATS_ERR, "nats: error"},
    {NATS_PROTOCOL_ERROR, "nats: protocol error"},
    {NATS_IO_ERROR, "nats: i/o error"},
    {NATS_LINE_TOO_LONG, "nats: protocol line too long"},
    {NATS_SECURE_CONNECTION_WANTED, "nats: secure connection not available"},
    {NATS_SECURE_CONNECTION_REQUIRED, "nats: secure connection required"},
    {NATS_CONNECTION_DISCONNECTED, "nats: connection disconnected"},
    {NATS_CONNECTION_AUTH_FAILED, "nats: authorization violation"},
    {NATS_NOT_PERMITTED, "nats: permissions violation"},
    {NATS_NOT_FOUND, "nats: not found"},
    {NATS_ADDRESS_MISSING, "nats: address missing"},
    {NATS_INVALID_SUBJECT, "nats: invalid subject"},
    {NATS_INVALID_ARG, "nats: invalid argument"},
    {NATS_INVALID_TIMEOUT, "nats: timeout invalid"},
    {NATS_ILLEGAL_STATE, "nats: illegal state"},
    {NATS_SLOW_CONSUMER, "nats: slow consumer, messages dropped"},
    {NATS_MAX_PAYLOAD, "nats: maximum payload exceeded"},
    {NATS_MAX_DELIVERED_MSGS, "nats: maximum messages delivered"},
    {NATS_INSUFFICIENT_BUFFER, "nats: insufficient buffer"},
    {NATS_NO_MEMORY, "nats: out of memory"},
    {NATS_SYS_ERROR, "nats: system error"},
    {NATS_FAILED_TO_INITIALIZE, "nats: failed to initialize"},
    {NATS_NOT_INITIALIZED, "nats: not initialized"},
    {NATS_SSL_ERROR, "nats: tls error"},
    {NATS_NO_SERVER_SUPPORT, "nats: not supported by the server"},
    {NATS_NOT_YET_CONNECTED, "nats: not yet connected"},
    {NATS_DRAINING, "nats: connection draining"},
    {NATS_INVALID_QUEUE_NAME, "nats: invalid queue name"},
    {NATS_NO_RESPONDERS, "nats: no responders available for request"},
    {NATS_MISMATCH, "nats: mismatch"},
    {NATS_MISSED_HEARTBEAT, "nats: missed heartbeat"},
};

// The five codes whose texts are exact: LastError adds nothing to them.
constexpr size_t kExactCount = 5;

base::Error Make(natsStatus s, std::string text) {
  return base::Error::WithDetail(std::move(text), std::make_shared<StatusDetail>(s),
                                 static_cast<int>(s));
}

}  // namespace

// Linear scan; a code without an entry gives an empty view, which StatusError() replaces with a
// numbered text.
std::string_view StatusText(natsStatus s) {
  for (const Known& k : kKnown) {
    if (k.status == s) return k.text;
  }
  return {};
}

const base::Error& StatusError(natsStatus s) {
  // Built once, under the language's thread-safe static initialisation, and never changed
  // afterwards, so returned references stay valid and need no lock.
  static const auto table = [] {
    std::array<base::Error, kStatusCount> t;
    for (int i = 0; i < kStatusCount; ++i) {
      const auto st = static_cast<natsStatus>(i);
      std::string_view text = StatusText(st);
      t[i] = Make(st, text.empty() ? base::Format("nats: status %d", i) : std::string(text));
    }
    return t;
  }();
  const int i = static_cast<int>(s);
  // The range check guards the array index. A code outside it gets the shared unknown error, which
  // carries NATS_ERR and not the code passed in.
  if (i >= 0 && i < kStatusCount) return table[i];
  // A code newer than this table: one shared value per call site is not needed here.
  static const base::Error unknown = Make(NATS_ERR, "nats: unknown status");
  return unknown;
}

base::Error LastError(natsStatus s) {
  // Depends on the order of kKnown: its first kExactCount entries are returned without libnats'
  // explanation, so moving an entry across that boundary changes its error text.
  for (size_t i = 0; i < kExactCount; ++i) {
    if (kKnown[i].status == s) return StatusError(s);
  }
  natsStatus last = NATS_OK;
  const char* detail = nats_GetLastError(&last);
  // The thread's last error may stem from an earlier call; a status different from `s` shows that
  // its text doesn't belong to this failure.
  if (detail == nullptr || *detail == '\0' || last != s) return StatusError(s);
  std::string_view text(detail);
  // libnats prefixes its texts with the source location: "(conn.c:2088): ...".
  if (!text.empty() && text.front() == '(') {
    // Cuts through the first "): ", so with NATS_IO_ERROR "(conn.c:2088): reset" becomes "nats:
    // i/o error: reset". Without that marker the text stays whole.
    if (size_t end = text.find("): "); end != std::string_view::npos) text.remove_prefix(end + 3);
  }
  return Make(s, std::string(StatusError(s).Text()) + ": " + std::string(text));
}

natsStatus StatusOf(const base::Error& err) {
  const auto* d = err.Detail<StatusDetail>();
  return d != nullptr ? d->status : NATS_OK;
}

}  // namespace natsio
