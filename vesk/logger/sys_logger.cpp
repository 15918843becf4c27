/*
 * Sends log records to a local or remote system log through a queue, so that a caller formats its
 * text but does not wait for the writer, except for a limited time on a fatal record. Log turns
 * the level into a severity and pushes the record; the queue's thread passes it to the
 * SyslogWriter. The factories connect the writer first and end the process with a plain line if
 * that fails. For a remote log, the address is first taken from a URL by the small parser in this
 * file.
 */
#include "vesk/logger/sys_logger.h"

#include <cctype>
#include <utility>

#include "base/format.h"
#include "vesk/logger/detail.h"
#include "vesk/logger/plain_line.h"

namespace vesk::logger {
namespace {

// The facility sits above the three severity bits: daemon is 24 and notice 5, together 29.
constexpr int kLocalPriority = kFacilityDaemon | kSeverityNotice;  // 29
constexpr int kRemotePriority = kFacilityKern | kSeverityDebug;    // 7

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes a URL path; false with `problem` set on a malformed escape.
bool Unescape(std::string_view in, std::string& out, std::string& problem) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // An escape cut off by the end of the input counts as a bad digit, so "%4" at the end is
    // refused and not read past. For "%2F" the digits are 2 and 15, giving 2 * 16 + 15 = 47, the
    // '/' character.
    int hi = i + 1 < in.size() ? HexValue(in[i + 1]) : -1;
    int lo = i + 2 < in.size() ? HexValue(in[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      problem = base::Format("invalid URL escape %q", in.substr(i, 3));
      return false;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own step passes the last of the three characters.
    i += 2;
  }
  return true;
}

// Checks the host part of an authority: a bracketed IPv6 literal must close, and a port must
// be digits.
bool CheckHost(std::string_view host, std::string& problem) {
  // From here on this is the part checked as a port: empty, or starting with its colon.
  std::string_view after = host;
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) {
      problem = "missing ']' in host";
      return false;
    }
    // The colons inside the brackets belong to the address, so the port is looked for only behind
    // them: "[::1]:514" leaves ":514".
    after = host.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      problem = base::Format("invalid port %q after host", after);
      return false;
    }
  } else {
    size_t colon = host.rfind(':');
    after = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  }
  // Starts behind the colon. An empty port, as in "host:", passes, and the size of the number is
  // not checked.
  for (size_t i = 1; i < after.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(after[i]))) {
      problem = base::Format("invalid port %q after host", after);
      return false;
    }
  }
  return true;
}

struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::string path;
};

// A small URL reader covering what a system-log address needs: scheme, authority and path.
bool ParseUrl(std::string_view raw, ParsedUrl& url, std::string& problem) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      problem = "net/url: invalid control character in URL";
      return false;
    }
  }
  std::string_view rest = raw;
  // The fragment goes first, so that a ':' or '?' inside it cannot be taken for part of the
  // address.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  // Scheme: a letter, then letters, digits, '+', '-', '.', up to ':'.
  for (size_t i = 0; i < rest.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(rest[i]);
    if (std::isalpha(c)) continue;
    if (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.')) continue;
    if (c == ':') {
      if (i == 0) {
        problem = "missing protocol scheme";
        return false;
      }
      for (char s : rest.substr(0, i)) {
        url.scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s))));
      }
      rest = rest.substr(i + 1);
    }
    // Reached after a scheme was taken or at a character that cannot belong to one. "/dev/log"
    // stops at its first character and keeps an empty scheme.
    break;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);

  if (!url.scheme.empty() && !rest.starts_with('/')) return true;  // opaque: no host, no path
  if (url.scheme.empty()) {
    std::string_view first = rest.substr(0, rest.find('/'));
    if (first.find(':') != std::string_view::npos) {
      problem = "first path segment in URL cannot contain colon";
      return false;
    }
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' ends the user information, which is dropped.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      authority.remove_prefix(at + 1);
    }
    if (!CheckHost(authority, problem)) return false;
    url.host = std::string(authority);
  }
  return Unescape(rest, url.path, problem);
}

}  // namespace

// The queue's function holds a plain pointer to the writer, so the queue's thread must have ended
// before writer_ is destroyed.
SysLogger::SysLogger(std::unique_ptr<SyslogWriter> writer, bool debug, bool trace,
                     size_t queue_capacity)
    : writer_(std::move(writer)),
      debug_(debug),
      trace_(trace),
      queue_(queue_capacity, [w = writer_.get()](Record& record, std::stop_token) {
        // The destructor interrupts the writer before it stops this thread.
        base::IgnoreError(w->Write(record.severity, record.text),
                          "there is nowhere better to report a failed log write");
      }) {}

SysLogger::~SysLogger() {
  // Sends what is queued while the network allows, then cuts short a send still stuck, so that
  // the queue's thread (joined when queue_ is destroyed) can end.
  Flush(Clock::now() + kSysLogCloseFlush);
  writer_->Interrupt();
}

bool SysLogger::Flush(Clock::time_point deadline) { return queue_.Flush(deadline); }

bool SysLogger::Enabled(LogLevel level) const {
  return detail::LevelEnabled(level, debug_, trace_);
}

void SysLogger::Log(LogLevel level, std::string_view format, base::FormatArgs args) {
  if (!Enabled(level)) return;
  int severity = kSeverityNotice;
  switch (level) {
    case LogLevel::kDebug:
      severity = kSeverityDebug;
      break;
    case LogLevel::kError:
      severity = kSeverityErr;
      break;
    case LogLevel::kFatal:
      severity = kSeverityCrit;
      break;
    // Trace records go out as notices, so their severity does not tell the two apart.
    case LogLevel::kNotice:
    case LogLevel::kTrace:
      severity = kSeverityNotice;
      break;
  }
  // A full queue drops the record and counts it: there is nowhere better to report that.
  const bool queued = queue_.Push(Record{severity, base::VFormat(format, args)});
  // Gives a fatal record limited time to go out. One that was refused has nothing to wait for.
  if (queued && level == LogLevel::kFatal) Flush(Clock::now() + kSysLogFatalFlush);
}

base::Result<SyslogAddress> ParseSyslogAddress(std::string_view url) {
  ParsedUrl parsed;
  std::string problem;
  if (!ParseUrl(url, parsed, problem)) {
    return base::Error::New(base::Format("parse %q: %s", url, problem));
  }
  if (parsed.scheme == "udp" || parsed.scheme == "tcp") {
    return SyslogAddress{parsed.scheme, parsed.host};
  }
  if (parsed.scheme == "unix") return SyslogAddress{"unix", parsed.path};
  // This also catches a missing scheme, which is shown as an empty quoted string.
  return base::Error::New(base::Format("error invalid network type: %q", parsed.scheme));
}

std::shared_ptr<Logger> NewSysLogger(bool debug, bool trace) {
  auto writer = SyslogWriter::DialLocal(kLocalPriority, std::string(kSyslogTag));
  if (!writer.ok()) {
    ExitWithPlainLine(base::Format("error connecting to syslog: %q", writer.error().Text()));
  }
  return std::make_shared<SysLogger>(std::move(writer).value(), debug, trace);
}

std::shared_ptr<Logger> NewRemoteSysLogger(std::string_view url, bool debug, bool trace) {
  base::Result<SyslogAddress> where = ParseSyslogAddress(url);
  // The lines below use the address unchecked, relying on this call not to return.
  if (!where.ok()) ExitWithPlainLine(where.error().Text());
  auto writer =
      SyslogWriter::Dial(where->network, where->address, kRemotePriority, std::string(kSyslogTag));
  if (!writer.ok()) {
    ExitWithPlainLine(base::Format("error connecting to syslog: %q", writer.error().Text()));
  }
  return std::make_shared<SysLogger>(std::move(writer).value(), debug, trace);
}

}  // namespace vesk::logger
