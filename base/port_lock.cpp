/*
 * Takes a lock by opening a listening socket and keeping its descriptor in ln_, where -1 means not
 * held. TryLock and Lock both go through Attempt, which calls Listen and stores the descriptor on
 * success. The in_use flag set on the way decides whether Lock waits and tries again or returns
 * the error.
 */
#include "base/port_lock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/format.h"

namespace base {
namespace {

constexpr std::chrono::nanoseconds kFirstWait = std::chrono::seconds(1);

}  // namespace

PortLock::PortLock(int port, ExpBackoff::SleepFunc sleep, ExpBackoff::RandomFunc random)
    : port_(port),
      hostport_(Format("127.0.0.1:%d", port)),
      sleep_(std::move(sleep)),
      random_(std::move(random)) {}

PortLock::~PortLock() {
  if (ln_ >= 0) ::close(ln_);
}

int PortLock::Listen(Error& err, bool& in_use) const {
  in_use = false;
  // Checked before the cast to uint16_t below, which would turn 70000 into 4464. in_use is still
  // false here, so Lock returns this error without waiting.
  if (port_ < 0 || port_ > 65535) {
    err = Error::New(Format("listen tcp %s: invalid port", hostport_));
    return -1;
  }
  // Takes errno as an argument and is called before the descriptor is closed, since close may
  // overwrite errno.
  auto fail = [&](std::string_view step, int errnum) {
    in_use = errnum == EADDRINUSE;
    err = Error::New(Format("listen tcp %s: %s: %s", hostport_, step, ErrnoText(errnum)));
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket", errno);
    return -1;
  }
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    fail("setsockopt", errno);
    ::close(fd);
    return -1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port_));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    fail("bind", errno);
    ::close(fd);
    return -1;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    fail("listen", errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

bool PortLock::Attempt(Error& err, bool& in_use) {
  int fd = Listen(err, in_use);
  if (fd < 0) return false;
  if (ln_ >= 0) {
    // Cannot happen while the held socket listens; never let a second socket replace it.
    ::close(fd);
    // err is still empty on this path. With in_use false, Lock would return that empty error and
    // report success.
    in_use = true;
    return false;
  }
  ln_ = fd;
  return true;
}

std::pair<bool, Error> PortLock::TryLock() {
  Error err;
  bool in_use = false;
  // err is dropped on purpose: the caller sees just true or false.
  return {Attempt(err, in_use), Error()};
}

Error PortLock::Lock() {
  // A fresh back-off per call, so waits grown in an earlier Lock do not carry over.
  ExpBackoff backoff(kFirstWait, sleep_, random_);
  for (;;) {
    Error err;
    bool in_use = false;
    if (Attempt(err, in_use)) return Error();
    if (!in_use) return err;
    backoff.Sleep();
  }
}

Error PortLock::Unlock() {
  if (ln_ < 0) return Error();
  const int fd = ln_;
  // Forgotten before the close, so that neither a second Unlock nor the destructor closes the same
  // number again, even if this close fails.
  ln_ = -1;
  if (::close(fd) != 0) {
    return Error::New(Format("close tcp %s: %s", hostport_, ErrnoText(errno)));
  }
  return Error();
}

std::unique_ptr<PortLock> NewPortLock(int port) { return std::make_unique<PortLock>(port); }

}  // namespace base
