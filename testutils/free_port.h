// FreePort: a loopback TCP port that nothing listens on at the moment of the call, for tests
// that start a server of their own on a port they must name in advance.
//
// The port lies below the kernel's range of ephemeral ports (32768 and up by default), where the
// local ends of outgoing connections and servers started on port 0 land: a port taken from that
// range can be in use again by the time the server binds it. Each process starts its search at
// its own place (from its process id), so tests running at once do not pick the same port.
// Another process may still take it before the server binds it.

#ifndef VESK_TESTUTILS_FREE_PORT_H_
#define VESK_TESTUTILS_FREE_PORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace testutils {

// Whether a listening socket could be bound to 127.0.0.1:`port` now.
inline bool LoopbackPortFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

// A port in 20000..31999; 0 when none of the ports tried was free.
inline int FreePort() {
  constexpr int kLow = 20000;
  constexpr int kSpan = 12000;
  constexpr int kStride = 4999;  // the next call's port, far from the next process's
  static std::atomic<int> calls{0};
  const int start = static_cast<int>(::getpid() % kSpan);
  for (int attempt = 0; attempt < 64; ++attempt) {
    const int port = kLow + (start + (calls++ % kSpan) * kStride) % kSpan;
    if (LoopbackPortFree(port)) return port;
  }
  return 0;
}

}  // namespace testutils

#endif  // VESK_TESTUTILS_FREE_PORT_H_
