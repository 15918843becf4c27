/*
 * Uses a listening socket on a loopback TCP port as a lock: whoever holds the socket holds the
 * lock, and the kernel turns away a second listener. Lock and TryLock both go through Attempt,
 * which stores the descriptor from Listen in ln_, where -1 means not held. Lock also waits between
 * tries with an ExpBackoff built from the sleep and random functions given to the constructor.
 * Closing the socket, by Unlock or the destructor, frees the port.
 */
#include "testutils/port_lock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "base/format.h"

namespace testutils {
namespace {

constexpr std::chrono::nanoseconds kFirstWait = std::chrono::seconds(1);

// The system's text for `errnum` in the lower-case form the rest of our errors use
// ("address already in use").
std::string ErrnoText(int errnum) {
  std::string text = std::error_code(errnum, std::generic_category()).message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

ExpBackoff::ExpBackoff(std::chrono::nanoseconds start, SleepFunc sleep, RandomFunc random)
    : d_(start), sleep_(std::move(sleep)), random_(std::move(random)) {}

// Sleeps first and grows the wait afterwards, so the first sleep lasts exactly the start value.
// With 1 s and a random value of 0.5 the waits run 1 s, 1.5 s, 2.25 s.
void ExpBackoff::Sleep() {
  sleep_(d_);
  const float grown = static_cast<float>(d_.count()) * random_();
  d_ += std::chrono::nanoseconds(static_cast<int64_t>(std::trunc(grown)));
}

void SleepFor(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

float RandomFraction() {
  static std::mutex mu;
  static std::mt19937_64 gen{std::random_device{}()};
  uint64_t bits;
  {
    std::lock_guard<std::mutex> lock(mu);
    bits = gen();
  }
  // The top 24 bits fill a float's mantissa exactly: uniform in [0, 1), never 1.
  return static_cast<float>(bits >> 40) * 0x1p-24f;
}

PortLock::PortLock(int port, ExpBackoff::SleepFunc sleep, ExpBackoff::RandomFunc random)
    : port_(port),
      hostport_(base::Format("127.0.0.1:%d", port)),
      sleep_(std::move(sleep)),
      random_(std::move(random)) {}

PortLock::~PortLock() {
  if (ln_ >= 0) ::close(ln_);
}

// On success the caller owns the returned descriptor. On failure the result is -1 and err is set;
// in_use is true only when the failure was EADDRINUSE.
int PortLock::Listen(base::Error& err, bool& in_use) const {
  in_use = false;
  if (port_ < 0 || port_ > 65535) {
    err = base::Error::New(base::Format("listen tcp %s: invalid port", hostport_));
    return -1;
  }
  auto fail = [&](std::string_view step, int errnum) {
    in_use = errnum == EADDRINUSE;
    err =
        base::Error::New(base::Format("listen tcp %s: %s: %s", hostport_, step, ErrnoText(errnum)));
  };
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket", errno);
    return -1;
  }
  const int on = 1;
  // Without this, connections of an earlier holder still in TIME_WAIT could make bind fail
  // although nobody listens any more.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    // errno is passed on before close, which may overwrite it.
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

bool PortLock::Attempt(base::Error& err, bool& in_use) {
  int fd = Listen(err, in_use);
  if (fd < 0) return false;
  if (ln_ >= 0) {
    // Cannot happen while the held socket listens; never let a second socket replace it.
    ::close(fd);
    // Listen succeeded and left in_use false, so without this Lock would return the empty error,
    // which means success.
    in_use = true;
    return false;
  }
  ln_ = fd;
  return true;
}

std::pair<bool, base::Error> PortLock::TryLock() {
  base::Error err;
  bool in_use = false;
  return {Attempt(err, in_use), base::Error()};
}

base::Error PortLock::Lock() {
  ExpBackoff backoff(kFirstWait, sleep_, random_);
  for (;;) {
    base::Error err;
    bool in_use = false;
    if (Attempt(err, in_use)) return base::Error();
    // Only a busy port is worth waiting for; other failures go to the caller at once.
    if (!in_use) return err;
    backoff.Sleep();
  }
}

base::Error PortLock::Unlock() {
  if (ln_ < 0) return base::Error();
  const int fd = ln_;
  // Cleared before close, so that even after a failed close the destructor does not close the same
  // number again.
  ln_ = -1;
  if (::close(fd) != 0) {
    return base::Error::New(base::Format("close tcp %s: %s", hostport_, ErrnoText(errno)));
  }
  return base::Error();
}

std::unique_ptr<PortLock> NewPortLock(int port) { return std::make_unique<PortLock>(port); }

}  // namespace testutils
