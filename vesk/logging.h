// LoggerOptions and GetLogger: how a program picks its Logger.
//
// GetLogger builds the first logger that applies:
//   1. LogFile not empty       a file logger appending to that file (pid on)
//   2. RemoteSyslog not empty  a system-log logger on that address
//   3. Syslog                  a system-log logger on the local service
//   4. otherwise               a console logger on standard error (pid on), with coloured
//                              labels only when standard error is a character device
// Logtime, Debug and Trace are passed on (the system-log loggers carry no time of their own).
// An unusable destination ends the process (see vesk/logger/std_logger.h, sys_logger.h).
//
// A client whose options name a Sentry DSN logs through WithSentry's wrapper around the logger
// it was given (see vesk/logger/sentry_logger.h), and keeps the reporter to flush it.

#ifndef VESK_VESK_LOGGING_H_
#define VESK_VESK_LOGGING_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vesk/logger/logger.h"
#include "vesk/logger/sentry_reporter.h"

namespace vesk {

// A logger's settings. The zero value gives the console logger without time stamps, debug or
// trace lines.
struct LoggerOptions {
  std::string LogFile;       // path of a log file
  std::string RemoteSyslog;  // system-log address in URL form ("udp://host:514")
  bool Syslog = false;       // log to the local system log
  bool Logtime = false;      // date and time on every line (console and file)
  bool Debug = false;        // write Debugf lines
  bool Trace = false;        // write Tracef lines
};

// The kinds of logger GetLogger can build.
enum class LoggerKind { kFile, kRemoteSyslog, kSyslog, kConsole };

// The kind GetLogger builds for `options` (the first rule that applies).
LoggerKind LoggerKindFor(const LoggerOptions& options);

// Builds the logger `options` ask for. Thread-safe.
std::shared_ptr<Logger> GetLogger(const LoggerOptions& options);

// The logger of a client and the Sentry reporter behind it.
struct SentryLogging {
  std::shared_ptr<Logger> log;
  std::shared_ptr<logger::SentryReporter> reporter;  // null without a DSN
};

// For a client: with `sentry_dsn` empty, `next` itself and no reporter. Otherwise a reporter for
// the DSN (client "vesk-tamsel/<version>", default settings) and `next` wrapped in a SentryLogger
// over it, through which the notice "Errors will be sent to sentry" is then logged.
// Errors: the DSN's ("Invalid Sentry DSN: ..."); nothing is logged then.
base::Result<SentryLogging> WithSentry(std::shared_ptr<Logger> next, std::string_view sentry_dsn);

}  // namespace vesk

#endif  // VESK_VESK_LOGGING_H_
