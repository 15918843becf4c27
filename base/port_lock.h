// PortLock: a lock shared by all processes of one machine, held by listening on a TCP port of
// the IPv4 loopback address.
//
// Only one socket at a time can listen on "127.0.0.1:<port>", and the kernel frees the port when
// its holder closes it or ends, however it ends; so the lock excludes other processes and other
// PortLock objects of this process alike, and is never left behind by a crashed holder. The
// orchestrator uses it (on its own port) to keep two orchestrators from resetting the shared test
// database at once.
//
// The socket is close-on-exec, so children started while the lock is held do not keep the port
// bound after Unlock. SO_REUSEADDR is set (it only lets a port in TIME_WAIT be reused);
// SO_REUSEPORT never is, as it would let a second holder in.
//
// Lock waits with a growing back-off (backoff.h) that starts at 1 s. There is no limit on the
// number of attempts.
//
// Ownership: the object owns the listening socket while the lock is held; destroying it releases
// the lock. Thread-safety: one object is used by one thread at a time.

#ifndef VESK_BASE_PORT_LOCK_H_
#define VESK_BASE_PORT_LOCK_H_

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "base/backoff.h"
#include "base/error.h"

namespace base {

class PortLock {
 public:
  // A lock on "127.0.0.1:<port>", not held. `sleep` and `random` drive Lock's back-off (tests
  // pass their own to observe the waits without waiting).
  explicit PortLock(int port, ExpBackoff::SleepFunc sleep = SleepFor,
                    ExpBackoff::RandomFunc random = RandomFraction);
  ~PortLock();
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  // Tries once to take the lock. Every failure to listen, the port being taken or any other,
  // answers (false, no error); the error is always empty. While this object holds the lock the
  // attempt fails too and the held socket stays.
  std::pair<bool, Error> TryLock();

  // Takes the lock, waiting as long as another holder keeps the port. A failure other than
  // "address already in use" (an invalid port, no loopback, no permission, out of descriptors)
  // would never go away by waiting, so it is returned, e.g.
  // "listen tcp 127.0.0.1:1764: bind: permission denied". Like a plain mutex, Lock on an object
  // that already holds the lock waits for ever.
  Error Lock();

  // Releases the lock: closes the socket and returns the close's failure, the socket being
  // forgotten in any case. Without a held lock it does nothing and succeeds.
  Error Unlock();

  // Whether this object holds the lock.
  bool held() const { return ln_ >= 0; }
  // "127.0.0.1:<port>".
  const std::string& hostport() const { return hostport_; }

 private:
  // Opens the listening socket: the descriptor, or -1 and the failure with `in_use` telling
  // whether the port is taken.
  int Listen(Error& err, bool& in_use) const;
  // One attempt to take the lock; on failure `err` and `in_use` as for Listen.
  bool Attempt(Error& err, bool& in_use);

  const int port_;
  const std::string hostport_;
  int ln_ = -1;  // the listening socket while held
  ExpBackoff::SleepFunc sleep_;
  ExpBackoff::RandomFunc random_;
};

// A new PortLock on `port`, not held.
std::unique_ptr<PortLock> NewPortLock(int port);

}  // namespace base

#endif  // VESK_BASE_PORT_LOCK_H_
