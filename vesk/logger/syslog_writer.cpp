/*
 * Frames messages as syslog records and sends them over one connected socket, reconnecting when a
 * send fails. The two dial functions build a writer and run Connect, which picks the destination
 * from network_ and hands the new descriptor to SetFdLocked. Write frames the record, then holds
 * mu_ while SendLocked sends it and, after a failure, while Connect runs and the record is sent
 * again. Interrupt takes only fd_mu_, so it gets through while a Write is blocked; the flag it
 * sets is checked before connecting, when a descriptor is installed and when a send times out.
 */
#include "vesk/logger/syslog_writer.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/fd.h"
#include "base/format.h"
#include "vesk/logger/detail.h"

namespace vesk::logger {
namespace {

// "Mmm dd hh:mm:ss" in local time, the day padded with a blank; month names are fixed so that
// the process locale cannot change the framing.
std::string Rfc3164Stamp() {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  char buf[32];
  snprintf(buf, sizeof buf, "%s %2d %02d:%02d:%02d", kMonths[local.tm_mon], local.tm_mday,
           local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

std::string HostName() {
  char buf[256] = {};
  // The size passed leaves the last byte of the zeroed buffer untouched, so even a truncated name
  // is terminated.
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return buf;
}

const base::Error& ErrInterrupted() {
  static const base::Error e = base::Error::New("syslog writer interrupted");
  return e;
}

// A blocked send wakes this often to see whether the writer was interrupted (shutting a socket
// down does not wake every kind of blocked send).
constexpr timeval kSendWake = {0, 250 * 1000};

struct Connected {
  int fd = -1;
  bool stream = false;
};

// Connects a unix socket of `type` to `path`; returns the descriptor or -1 with errno set.
int ConnectUnix(const std::string& path, int type) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, which the zeroed addr supplies since memcpy
  // copies none. With the 108-byte sun_path of Linux, 107 bytes fit and 108 fail.
  if (path.size() >= sizeof addr.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, and Connect reads it afterwards to choose the socket type and to
    // word its error.
    int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Splits "host:port" (the host possibly in brackets) as a dialer expects it.
bool SplitHostPort(const std::string& address, std::string& host, std::string& port,
                   std::string& problem) {
  // The last colon separates the port, so "[::1]:514" gives "[::1]" and "514"; the brackets are
  // then stripped, leaving "::1".
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) {
    problem = "missing port in address";
    return false;
  }
  host = address.substr(0, colon);
  port = address.substr(colon + 1);
  if (!host.empty() && host.front() == '[') {
    // A lone "[" fails here too, so the substr below has at least two characters to remove.
    if (host.back() != ']') {
      problem = "missing ']' in address";
      return false;
    }
    host = host.substr(1, host.size() - 2);
  }
  return true;
}

base::Result<Connected> DialInet(const std::string& network, const std::string& address) {
  std::string host, port, problem;
  if (!SplitHostPort(address, host, port, problem)) {
    return base::Error::New(
        base::Format("dial %s %s: address %s: %s", network, address, address, problem));
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = network == "tcp" ? SOCK_STREAM : SOCK_DGRAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) {
    return base::Error::New(
        base::Format("dial %s %s: lookup %s: %s", network, address, host, gai_strerror(rc)));
  }
  int err = 0;
  int fd = -1;
  // Tries the resolved addresses in order and keeps the first that connects. Resetting fd to -1
  // after a failure is what lets the check below the loop detect that none did; err then holds the
  // last failure. For UDP, connect only fixes the peer address, so success does not show that a
  // service is listening.
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      err = errno;
      continue;
    }
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) break;
    err = errno;
    close(fd);
    fd = -1;
  }
  freeaddrinfo(list);
  if (fd < 0) {
    return base::Error::New(
        base::Format("dial %s %s: connect: %s", network, address, base::ErrnoText(err)));
  }
  return Connected{fd, hints.ai_socktype == SOCK_STREAM};
}

}  // namespace

std::vector<std::string> SyslogWriter::DefaultLocalPaths() {
  return {"/dev/log", "/var/run/syslog", "/var/run/log"};
}

SyslogWriter::SyslogWriter(std::string network, std::string address,
                           std::vector<std::string> local_paths, int priority, std::string tag)
    : network_(std::move(network)),
      address_(std::move(address)),
      local_paths_(std::move(local_paths)),
      priority_(priority),
      tag_(std::move(tag)),
      hostname_(HostName()) {}

SyslogWriter::~SyslogWriter() { CloseLocked(); }

// Takes ownership of fd, closing it if the writer has been interrupted. That check catches an
// Interrupt that arrived while the connect was under way. Closing and replacing fd_ under fd_mu_
// keeps Interrupt from shutting down a descriptor number that has already been reused.
base::Error SyslogWriter::SetFdLocked(int fd, bool stream) {
  std::lock_guard lock(fd_mu_);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (interrupted_ && fd >= 0) {
    close(fd);
    return ErrInterrupted();
  }
  // The time-out makes a blocked send return EAGAIN, the point where SendLocked looks at
  // interrupted_.
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendWake, sizeof kSendWake);
  fd_ = fd;
  stream_ = stream;
  return {};
}

void SyslogWriter::Interrupt() {
  std::lock_guard lock(fd_mu_);
  interrupted_ = true;
  // The descriptor is shut down but not closed, as a Write may still be inside send with it;
  // SetFdLocked closes it later.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

base::Result<std::unique_ptr<SyslogWriter>> SyslogWriter::DialLocal(
    int priority, std::string tag, std::vector<std::string> paths) {
  std::unique_ptr<SyslogWriter> w(
      new SyslogWriter("", "", std::move(paths), priority, std::move(tag)));
  if (base::Error err = w->Connect()) return err;
  return w;
}

base::Result<std::unique_ptr<SyslogWriter>> SyslogWriter::Dial(std::string network,
                                                               std::string address, int priority,
                                                               std::string tag) {
  std::unique_ptr<SyslogWriter> w(
      new SyslogWriter(std::move(network), std::move(address), {}, priority, std::move(tag)));
  if (base::Error err = w->Connect()) return err;
  return w;
}

base::Error SyslogWriter::Connect() {
  // Closing first means that a failed connect leaves fd_ at -1. The next Write then gets ENOTCONN
  // from SendLocked and tries to connect again.
  CloseLocked();
  {
    // The lock is released before connecting, so a slow lookup or connect does not hold up
    // Interrupt, and because SetFdLocked locks the same non-recursive mutex.
    std::lock_guard lock(fd_mu_);
    if (interrupted_) return ErrInterrupted();
  }
  if (network_.empty()) {
    for (const std::string& path : local_paths_) {
      for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        int fd = ConnectUnix(path, type);
        if (fd >= 0) return SetFdLocked(fd, type == SOCK_STREAM);
      }
    }
    return base::Error::New("Unix syslog delivery error");
  }
  if (network_ == "unix") {
    int type = SOCK_STREAM;
    int fd = ConnectUnix(address_, type);
    if (fd < 0 && errno == EPROTOTYPE) {
      // The socket at that path takes datagrams (as most local syslog sockets do).
      type = SOCK_DGRAM;
      fd = ConnectUnix(address_, type);
    }
    if (fd < 0) {
      return base::Error::New(
          base::Format("dial unix %s: connect: %s", address_, base::ErrnoText(errno)));
    }
    return SetFdLocked(fd, type == SOCK_STREAM);
  }
  base::Result<Connected> c = DialInet(network_, address_);
  if (!c.ok()) return c.error();
  return SetFdLocked(c->fd, c->stream);
}

int SyslogWriter::SendLocked(std::string_view record) const {
  if (fd_ < 0) return ENOTCONN;
  do {
    ssize_t n = send(fd_, record.data(), record.size(), MSG_NOSIGNAL);
    if (n < 0) {
      // In a do-while, continue jumps to the condition; the record is still non-empty there, so
      // the same bytes are sent again.
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (interrupted_) return ECANCELED;
        continue;  // the peer is slow: wait on
      }
      return errno;
    }
    // A datagram goes whole or not at all; a stream may take the record in parts.
    if (!stream_) return 0;
    // Drops what the stream took: if 60 of 100 bytes went out, the next round sends the remaining
    // 40.
    record.remove_prefix(static_cast<size_t>(n));
  } while (!record.empty());
  return 0;
}

base::Error SyslogWriter::Write(int severity, std::string_view message) {
  // Keeps the facility bits and replaces the low three: priority 29 with severity 3 gives 24 | 3 =
  // 27.
  const int pri = (priority_ & ~7) | (severity & 7);
  std::string record = base::Format("<%d>%s ", pri, Rfc3164Stamp());
  if (!network_.empty()) {
    record.append(hostname_);
    record.push_back(' ');
  }
  record.append(base::Format("%s[%d]: ", tag_, static_cast<int64_t>(getpid())));
  record.append(message);
  // The header makes the record non-empty, so back() is valid even for an empty message.
  if (record.back() != '\n') record.push_back('\n');

  // Framing is done before the lock is taken, so the stamp tells when Write was called, not when
  // the record was sent.
  std::lock_guard lock(mu_);
  if (SendLocked(record) == 0) return {};
  // The service may have restarted or dropped us: reconnect once and try again.
  if (base::Error err = Connect()) return err;
  // The whole record is sent again on the new connection, even if the old stream had taken part of
  // it.
  if (int err = SendLocked(record); err != 0) {
    return base::Error::New(base::Format("write: %s", base::ErrnoText(err)));
  }
  return {};
}

}  // namespace vesk::logger
