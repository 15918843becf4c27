/*
 * Turns a settings record into a working logger in two steps: a choice of kind that opens nothing,
 * then construction of that kind. Sentry is a further layer, put around a logger that already
 * exists. The choice is a chain of early returns, so the order of its tests is the precedence.
 */
#include "vesk/logging.h"

#include <sys/stat.h>
#include <unistd.h>

#include "version/version.h"
#include "vesk/logger/sentry_logger.h"
#include "vesk/logger/std_logger.h"
#include "vesk/logger/sys_logger.h"

namespace vesk {
namespace {

// Colours only for a terminal; a status that cannot be read means no colours.
bool StderrIsCharDevice() {
  struct stat st {};
  if (fstat(STDERR_FILENO, &st) != 0) return false;
  return S_ISCHR(st.st_mode);
}

}  // namespace

LoggerKind LoggerKindFor(const LoggerOptions& options) {
  if (!options.LogFile.empty()) return LoggerKind::kFile;
  if (!options.RemoteSyslog.empty()) return LoggerKind::kRemoteSyslog;
  if (options.Syslog) return LoggerKind::kSyslog;
  return LoggerKind::kConsole;
}

std::shared_ptr<Logger> GetLogger(const LoggerOptions& options) {
  switch (LoggerKindFor(options)) {
    case LoggerKind::kFile:
      return logger::NewFileLogger(options.LogFile, options.Logtime, options.Debug, options.Trace,
                                   /*pid=*/true);
    case LoggerKind::kRemoteSyslog:
      return logger::NewRemoteSysLogger(options.RemoteSyslog, options.Debug, options.Trace);
    case LoggerKind::kSyslog:
      return logger::NewSysLogger(options.Debug, options.Trace);
    case LoggerKind::kConsole:
      break;
  }
  // The console case leaves the switch to end here, so the function returns a logger on every
  // path. Colour is decided once, at construction; redirecting standard error later does not
  // change it.
  return logger::NewStdLogger(options.Logtime, options.Debug, options.Trace, StderrIsCharDevice(),
                              /*pid=*/true);
}

base::Result<SentryLogging> WithSentry(std::shared_ptr<Logger> next, std::string_view sentry_dsn) {
  if (sentry_dsn.empty()) return SentryLogging{std::move(next), nullptr};
  auto reporter = logger::SentryReporter::New(
      sentry_dsn, {.client = "vesk-tamsel/" + std::string(version::Version())});
  if (!reporter.ok()) return reporter.error();
  SentryLogging out;
  // The result and the wrapper share one reporter, so flushing it through the result covers what
  // the logger handed over.
  out.reporter = std::move(*reporter);
  out.log = NewSentryLogger(out.reporter, std::move(next));
  out.log->Noticef("Errors will be sent to sentry");
  return out;
}

}  // namespace vesk
