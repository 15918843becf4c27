/*
 * Tests the lock against a plain listener, against other PortLock objects in this process and
 * against a forked child. Tests that need a port take one the kernel has just handed out and
 * released. Lock's waits are observed through sleep functions that return at once, and these also
 * free the port from inside a chosen wait, so the order of events does not depend on timing. An
 * Error tests true when it holds a failure, so EXPECT_FALSE on Lock or Unlock means success.
 */
#include "base/port_lock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace base {
namespace {

using std::chrono::nanoseconds;

// A loopback listener on a port the kernel picks; closing it frees the port.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is zero, which lets the kernel choose; getsockname then writes the chosen
    // one back into addr. The || chain stops at the first failing step.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 1) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on the loopback address";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { Close(); }
  // May be called twice: the destructor calls it again after an explicit Close and then finds -1.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port that was free a moment ago.
int FreePort() { return Listener().port(); }

TEST(PortLockTest, PortOfAnotherListenerIsTakenWithoutError) {
  Listener other;
  PortLock lock(other.port());
  EXPECT_EQ(lock.hostport(), "127.0.0.1:" + std::to_string(other.port()));
  auto [got, err] = lock.TryLock();
  EXPECT_FALSE(got);
  EXPECT_FALSE(err);
  other.Close();
  std::tie(got, err) = lock.TryLock();
  EXPECT_TRUE(got);
  EXPECT_FALSE(err);
}

TEST(PortLockTest, HoldRetryAndUnlock) {
  const int port = FreePort();
  PortLock a(port);
  auto b = NewPortLock(port);
  ASSERT_TRUE(a.TryLock().first);
  EXPECT_TRUE(a.held());
  EXPECT_FALSE(b->TryLock().first) << "two objects of one process must exclude each other";
  EXPECT_FALSE(a.TryLock().first) << "a held lock cannot be taken again";
  EXPECT_TRUE(a.held()) << "a failed TryLock must keep the held socket";
  EXPECT_FALSE(b->TryLock().first);

  EXPECT_FALSE(a.Unlock());
  EXPECT_FALSE(a.held());
  EXPECT_FALSE(a.Unlock()) << "a second Unlock does nothing";
  EXPECT_TRUE(b->TryLock().first);

  // b holds the port now, so a is the one shut out.
  EXPECT_FALSE(a.TryLock().first);
  b.reset();  // destroying the holder releases the lock
  EXPECT_TRUE(a.TryLock().first);
}

TEST(PortLockTest, SocketIsCloseOnExecAndNeverSharesItsPort) {
  PortLock lock(FreePort());
  ASSERT_TRUE(lock.TryLock().first);
  int found = 0;
  // The lock does not expose its descriptor, so the test looks for it by asking numbers below 4096
  // for their local address. Closed numbers and files that are not sockets make getsockname fail
  // and are skipped.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
        addr.sin_family != AF_INET ||
        "127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) != lock.hostport()) {
      continue;
    }
    ++found;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "children would keep the port bound";
    int reuse_port = -1;
    len = sizeof reuse_port;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &reuse_port, &len), 0);
    EXPECT_EQ(reuse_port, 0) << "SO_REUSEPORT would let a second holder in";
  }
  // Zero would mean the checks in the loop never ran.
  EXPECT_EQ(found, 1);
}

TEST(PortLockTest, InvalidPortFailsTryLockQuietlyAndLockLoudly) {
  // Above 65535, so Listen fails before it opens a socket. TryLock discards the message and Lock
  // returns it.
  PortLock lock(70000,
                [](nanoseconds) { FAIL() << "Lock must not wait for a port it can never get"; });
  auto [got, err] = lock.TryLock();
  EXPECT_FALSE(got);
  EXPECT_FALSE(err);
  base::Error lock_err = lock.Lock();
  ASSERT_TRUE(lock_err);
  EXPECT_EQ(lock_err.Text(), "listen tcp 127.0.0.1:70000: invalid port");
  EXPECT_FALSE(lock.held());
}

TEST(PortLockTest, WaitsGrowBySingleFloatFractions) {
  const int port = FreePort();
  PortLock holder(port);
  ASSERT_TRUE(holder.TryLock().first);
  std::vector<nanoseconds> waits;
  const std::vector<float> fractions = {0.5f, 0.0f, 0.25f, 0.75f, 0.5f};
  size_t next = 0;
  PortLock waiter(
      port,
      [&](nanoseconds d) {
        waits.push_back(d);
        // Attempts one to five fail and are followed by a wait. The holder lets go inside the
        // fifth wait, so the sixth attempt succeeds and exactly five waits are recorded.
        if (waits.size() == 5) {
          EXPECT_FALSE(holder.Unlock());
        }
      },
      [&] { return fractions.at(next++); });
  EXPECT_FALSE(waiter.Lock());
  EXPECT_TRUE(waiter.held());
  // 1 s, then each wait plus trunc(float(wait) * r). The last step is computed in single
  // precision: 1875000000 is 1875000064 as a float, and the product rounds to 1406249984
  // (double precision would give 3281250000).
  EXPECT_EQ(waits, (std::vector<nanoseconds>{nanoseconds(1'000'000'000), nanoseconds(1'500'000'000),
                                             nanoseconds(1'500'000'000), nanoseconds(1'875'000'000),
                                             nanoseconds(3'281'249'984)}));
}

TEST(PortLockTest, DefaultRandomWaitsStayWithinOneToTwoTimes) {
  const int port = FreePort();
  PortLock holder(port);
  ASSERT_TRUE(holder.TryLock().first);
  std::vector<nanoseconds> waits;
  PortLock waiter(port, [&](nanoseconds d) {
    waits.push_back(d);
    // Even if the wait doubled each time, the 30th would be 2^29 seconds, about 5.4e17
    // nanoseconds, which still fits in 64 bits.
    if (waits.size() == 30) {
      EXPECT_FALSE(holder.Unlock());
    }
  });
  EXPECT_FALSE(waiter.Lock());
  ASSERT_EQ(waits.size(), 30u);
  EXPECT_EQ(waits[0], std::chrono::seconds(1));
  for (size_t i = 1; i < waits.size(); ++i) {
    EXPECT_GE(waits[i], waits[i - 1]) << i;
    EXPECT_LE(waits[i], 2 * waits[i - 1]) << i;
  }
  EXPECT_GT(waits.back(), waits.front()) << "30 draws of zero are not a random source";
}

// A child process that takes the lock, then on the parent's word either unlocks and stays alive
// or exits without unlocking.
class ChildHolder {
 public:
  // Parent and child talk in single bytes over two pipes. The child reports 'L' once it holds the
  // lock or 'F' if it failed, and the constructor blocks until that byte arrives, so holding() is
  // settled when it returns.
  ChildHolder(int port, bool exit_instead_of_unlock) {
    if (::pipe2(to_child_, O_CLOEXEC) != 0 || ::pipe2(to_parent_, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child: only plain system calls and the code under test, then _exit.
      PortLock lock(port, [](nanoseconds) { ::_exit(3); });
      char c = lock.TryLock().first ? 'L' : 'F';
      // The exit codes differ by step, so a failed child shows where it stopped.
      if (::write(to_parent_[1], &c, 1) != 1 || c != 'L') ::_exit(2);
      if (::read(to_child_[0], &c, 1) != 1) ::_exit(4);
      // _exit runs no destructors, so here the kernel frees the port, not ~PortLock.
      if (exit_instead_of_unlock) ::_exit(0);
      c = lock.Unlock() ? 'E' : 'U';
      if (::write(to_parent_[1], &c, 1) != 1) ::_exit(5);
      // Stays alive after Unlock until Finish writes its byte. This shows that Unlock freed the
      // port and not the end of the process.
      if (::read(to_child_[0], &c, 1) != 1) ::_exit(6);
      ::_exit(0);
    }
    char c = 0;
    holding_ = pid_ > 0 && ::read(to_parent_[0], &c, 1) == 1 && c == 'L';
  }
  ~ChildHolder() {
    // Ends the child first, as Finish still needs the pipes. Entries left at -1 by a failed pipe2
    // are skipped below.
    Finish();
    for (int fd : {to_child_[0], to_child_[1], to_parent_[0], to_parent_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool holding() const { return holding_; }

  // Tells the child to let go and returns once it has: after its Unlock, or after it ended.
  void Release(bool exits) {
    char c = 'r';
    ASSERT_EQ(::write(to_child_[1], &c, 1), 1);
    if (exits) {
      // waitpid returns after the child has ended, so its descriptors are closed by then.
      Finish();
    } else {
      ASSERT_EQ(::read(to_parent_[0], &c, 1), 1);
      ASSERT_EQ(c, 'U');
    }
    released_ = true;
  }
  bool released() const { return released_; }

  // Ends the child (if not yet) and returns its exit status.
  int Finish() {
    if (pid_ > 0) {
      // The child may be gone already. The parent still has the read end to_child_[0] open, so the
      // write raises no SIGPIPE.
      char c = 'q';
      (void)!::write(to_child_[1], &c, 1);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      // Makes a later Finish return the stored status instead of waiting again.
      pid_ = -1;
      // Death by a signal is reported as 128 plus its number, for example 137 for signal 9.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return status_;
  }

 private:
  int to_child_[2] = {-1, -1};
  int to_parent_[2] = {-1, -1};
  pid_t pid_ = -1;
  int status_ = -1;
  bool holding_ = false;
  bool released_ = false;
};

TEST(PortLockTest, LockWaitsForAnotherProcess) {
  for (bool exits : {false, true}) {
    SCOPED_TRACE(exits ? "holder exits" : "holder unlocks");
    const int port = FreePort();
    ChildHolder child(port, exits);
    ASSERT_TRUE(child.holding());
    int sleeps = 0;
    PortLock lock(port, [&](nanoseconds) {
      // Lock found the port taken; only now let the child go.
      ++sleeps;
      // Release returns after the port is free, so the next attempt succeeds and one sleep is
      // expected below.
      if (!child.released()) child.Release(exits);
    });
    EXPECT_FALSE(lock.Lock());
    EXPECT_TRUE(lock.held());
    EXPECT_TRUE(child.released());
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(child.Finish(), 0);
  }
}

}  // namespace
}  // namespace base
