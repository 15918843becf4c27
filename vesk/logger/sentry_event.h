// The pieces of a Sentry report: the DSN that names the server and project, the event a logger
// reports, and the request that carries it to the server's store endpoint.
//
// DSN form: <scheme>://<public key>[:<secret>]@<host>[:<port>][/<path>]/<project id>, with the
// scheme http or https. The event is POSTed as JSON to
//   <scheme>://<host>[:<port>][/<path>]/api/<project id>/store/
// with the headers
//   Content-Type: application/json
//   X-Sentry-Auth: Sentry sentry_version=7, sentry_client=<client>, sentry_key=<public key>
//                  (and ", sentry_secret=<secret>" when the DSN has one)
//   User-Agent: <client>
// An answer other than HTTP 200 is a failure; nothing is retried.
//
// Pure functions and value types, except SentryTransport; see its comment.

#ifndef VESK_VESK_LOGGER_SENTRY_EVENT_H_
#define VESK_VESK_LOGGER_SENTRY_EVENT_H_

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/format.h"

namespace vesk::logger {

struct SentryDSN {
  std::string scheme;      // "http" or "https"
  std::string public_key;  // never empty
  std::string secret;      // may be empty
  std::string host;        // host, with ":port" when given
  std::string path;        // "" or "/a/b", the part before the project id
  std::string project_id;  // never empty

  // Errors read "Invalid Sentry DSN: <reason>"; the DSN itself is not repeated.
  static base::Result<SentryDSN> Parse(std::string_view text);

  std::string StoreURL() const;
  std::string AuthHeader(std::string_view client) const;
};

// One argument of a reported line, as JSON will hold it.
struct SentryParam {
  enum class Kind { kString, kNumber, kBool };
  Kind kind;
  std::string text;  // the value's default text form ("%v")

  // Integers and floating-point numbers become numbers, bools booleans, the rest strings.
  static SentryParam From(const base::FormatArg& arg);
};

// What a logger reports: the formatted text and the line before formatting.
struct SentryEvent {
  std::string message;
  std::string format;
  std::vector<SentryParam> params;
};

// Event fields that come from the client rather than the line.
struct SentryEventContext {
  std::string server_name;  // the host name
  std::string release;      // omitted when empty
  std::string environment;  // omitted when empty
};

// A new event identifier: a random version-4 UUID as 32 lower-case hexadecimal digits.
std::string NewSentryEventID();

// The event's JSON:
//   {"event_id", "timestamp" (RFC 3339, UTC), "level": "error", "logger": "root",
//    "platform": "native", "server_name", ["release"], ["environment"], "message",
//    "logentry": {"message": <format>, "params": [...]}, "tags": {}}
// Text that is not valid UTF-8 is carried with U+FFFD in place of the bad bytes.
std::string SentryEventJSON(const SentryEvent& event, const std::string& event_id,
                            std::chrono::system_clock::time_point when,
                            const SentryEventContext& context);

// Sends event bodies to one DSN's store endpoint over HTTP(S) with libcurl. One connection is
// kept and reused between sends. Only http and https are spoken and redirects are not
// followed. Each send is bounded by `timeout` and abandoned as soon as `stop` is requested.
// Not thread-safe: one thread (the reporter's sender) owns it.
class SentryTransport {
 public:
  SentryTransport(SentryDSN dsn, std::string client, std::chrono::milliseconds timeout);
  ~SentryTransport();
  SentryTransport(const SentryTransport&) = delete;
  SentryTransport& operator=(const SentryTransport&) = delete;

  // POSTs `body`. Errors: the transfer's failure ("Couldn't connect to server: ..."), or
  // "unexpected HTTP status <code>".
  base::Error Send(const std::string& body, std::stop_token stop = {});

 private:
  struct Curl;
  const SentryDSN dsn_;
  const std::string client_;
  const std::chrono::milliseconds timeout_;
  std::unique_ptr<Curl> curl_;
};

}  // namespace vesk::logger

#endif  // VESK_VESK_LOGGER_SENTRY_EVENT_H_
