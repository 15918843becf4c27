// SysLogger: a Logger that writes to a system log service, local or remote.
//
// Every line is formatted without a label and written as one syslog record with the tag
// "gnatsd". The severity replaces the severity of the writer's default priority (the facility
// stays): Noticef notice, Errorf err, Fatalf crit, Debugf debug, Tracef notice. Debugf and
// Tracef are written only when their switch is on (a disabled line is not formatted).
// Fatalf does NOT end the process. Write failures are ignored.
//
// Callers never wait for the network: a record is queued (kSysLogQueueCapacity records at most;
// further records are dropped and counted in Dropped()) and the logger's own thread sends the
// records one at a time, reconnecting when needed. A Fatalf line waits up to kSysLogFatalFlush
// for the queue to be sent, as the caller is likely to end the process next. The destructor
// sends what is queued (waiting up to kSysLogCloseFlush), then interrupts a send that is still
// stuck and joins the thread.
//
// Thread-safe.

#ifndef VESK_VESK_LOGGER_SYS_LOGGER_H_
#define VESK_VESK_LOGGER_SYS_LOGGER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/drain_queue.h"
#include "base/error.h"
#include "vesk/logger/logger.h"
#include "vesk/logger/syslog_writer.h"

namespace vesk::logger {

// The tag of every record.
inline constexpr std::string_view kSyslogTag = "gnatsd";

// Records waiting to be sent, at most.
inline constexpr size_t kSysLogQueueCapacity = 4096;
// How long a Fatalf line and the destructor wait for the queue to be sent.
inline constexpr std::chrono::seconds kSysLogFatalFlush{1};
inline constexpr std::chrono::seconds kSysLogCloseFlush{2};

class SysLogger final : public Logger {
 public:
  using Clock = std::chrono::steady_clock;

  // A logger over an already connected writer, which it owns; its thread starts here.
  SysLogger(std::unique_ptr<SyslogWriter> writer, bool debug, bool trace,
            size_t queue_capacity = kSysLogQueueCapacity);
  ~SysLogger() override;

  bool Enabled(LogLevel level) const override;
  void Log(LogLevel level, std::string_view format, base::FormatArgs args) override;

  // Waits until the records logged so far have been sent (or their send failed): true, or
  // false at `deadline`.
  bool Flush(Clock::time_point deadline);
  // The records dropped so far because the queue was full.
  uint64_t Dropped() const { return queue_.Dropped(); }

 private:
  struct Record {
    int severity;
    std::string text;
  };

  const std::unique_ptr<SyslogWriter> writer_;
  const bool debug_;
  const bool trace_;
  base::DrainQueue<Record> queue_;  // last: its thread writes through writer_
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
