// SysLogger: a Logger that writes to a system log service, local or remote.
//
// Every line is formatted without a label and written as one syslog record with the tag
// "gnatsd". The severity replaces the severity of the writer's default priority (the facility
// stays): Noticef notice, Errorf err, Fatalf crit, Debugf debug, Tracef notice. Debugf and
// Tracef are written only when their switch is on (a disabled line is not formatted).
// Fatalf does NOT end the process. Write failures are ignored.
//
// Thread-safe; records go out one at a time.

#ifndef VESK_VESK_LOGGER_SYS_LOGGER_H_
#define VESK_VESK_LOGGER_SYS_LOGGER_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vesk/logger/logger.h"
#include "vesk/logger/syslog_writer.h"

namespace vesk::logger {

// The tag of every record.
inline constexpr std::string_view kSyslogTag = "gnatsd";

class SysLogger final : public Logger {
 public:
  // A logger over an already connected writer, which it owns.
  SysLogger(std::unique_ptr<SyslogWriter> writer, bool debug, bool trace);

  bool Enabled(LogLevel level) const override;
  void Log(LogLevel level, std::string_view format, base::FormatArgs args) override;

 private:
  const std::unique_ptr<SyslogWriter> writer_;
  const bool debug_;
  const bool trace_;
};

// Where a remote system-log address points.
struct SyslogAddress {
  std::string network;  // "udp", "tcp" or "unix"
  std::string address;  // "host:port", or the socket path for "unix"
};

// Reads a system-log address in URL form: "udp://host:port", "tcp://host:port",
// "unix:///path/to/socket". The error text is the one the constructor ends the process with:
// the URL parse error (`parse "<url>": <reason>`) or `error invalid network type: "<scheme>"`.
base::Result<SyslogAddress> ParseSyslogAddress(std::string_view url);

// A logger on the local system log (facility daemon, default severity notice: priority 29).
// When the local service cannot be reached, writes `error connecting to syslog: "<error>"` as a
// plain line on standard error and ends the process with status 1.
std::shared_ptr<Logger> NewSysLogger(bool debug, bool trace);

// A logger on the system log at `url` (see ParseSyslogAddress), priority 7 (facility kern,
// severity debug). An address that does not parse, an unknown scheme or a destination that
// cannot be reached ends the process with status 1 after a plain line on standard error.
std::shared_ptr<Logger> NewRemoteSysLogger(std::string_view url, bool debug, bool trace);

}  // namespace vesk::logger

#endif  // VESK_VESK_LOGGER_SYS_LOGGER_H_
