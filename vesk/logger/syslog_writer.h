// SyslogWriter: a connection to a system log service.
//
// Writes records in the traditional BSD syslog framing, each ending with a newline:
//
//   local service:  "<PRI>Mmm dd hh:mm:ss TAG[PID]: message\n"
//   remote service: "<PRI>Mmm dd hh:mm:ss HOSTNAME TAG[PID]: message\n"
//
// PRI is the facility of the writer's default priority combined with the record's severity.
// Every record goes out with one send (a stream socket may take it in parts). A failed send
// reconnects once and sends again; a second failure is returned.
//
// Descriptors are close-on-exec, and sends never raise SIGPIPE. Thread-safe: records are
// written one at a time under the writer's lock, so a Write may wait on the network and on
// other writes; callers that must not wait write through a queue (see SysLogger).

#ifndef VESK_VESK_LOGGER_SYSLOG_WRITER_H_
#define VESK_VESK_LOGGER_SYSLOG_WRITER_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vesk::logger {

// Severities of the syslog protocol.
inline constexpr int kSeverityCrit = 2;
inline constexpr int kSeverityErr = 3;
inline constexpr int kSeverityNotice = 5;
inline constexpr int kSeverityDebug = 7;
// Facilities (already shifted into place).
inline constexpr int kFacilityKern = 0 << 3;
inline constexpr int kFacilityDaemon = 3 << 3;

class SyslogWriter {
 public:
  // The usual sockets of a local syslog service.
  static std::vector<std::string> DefaultLocalPaths();

  // Connects to the local syslog service: on each of `paths` in turn, a datagram socket,
  // then a stream socket. Fails with "Unix syslog delivery error" when none answers.
  static base::Result<std::unique_ptr<SyslogWriter>> DialLocal(
      int priority, std::string tag, std::vector<std::string> paths = DefaultLocalPaths());

  // Connects to the syslog service at `address`: "host:port" for the networks "udp" and
  // "tcp", a socket path for "unix" (a stream socket, or a datagram socket when the path
  // refuses streams).
  static base::Result<std::unique_ptr<SyslogWriter>> Dial(std::string network, std::string address,
                                                          int priority, std::string tag);

  ~SyslogWriter();
  SyslogWriter(const SyslogWriter&) = delete;
  SyslogWriter& operator=(const SyslogWriter&) = delete;

  // Writes `message` as one record at `severity` (0..7); a newline is added unless the
  // message ends with one.
  base::Error Write(int severity, std::string_view message);

  // Ends the writer's use of the network for good: shuts the connection down, so that a Write
  // blocked on a peer that does not read returns, and makes every later Write fail at once. It
  // does not wait for the writer's lock. (A connect in progress is not cut short.)
  void Interrupt();

 private:
  SyslogWriter(std::string network, std::string address, std::vector<std::string> local_paths,
               int priority, std::string tag);

  // Opens fd_ to the destination. Caller holds mu_ (or is the only user).
  base::Error Connect();
  // Makes `fd` (or -1) the connection, closing the previous one. Caller holds mu_.
  base::Error SetFdLocked(int fd, bool stream);
  void CloseLocked() { base::IgnoreError(SetFdLocked(-1, false), "closing cannot fail"); }
  // Sends one framed record over fd_; returns 0 or an errno value.
  int SendLocked(std::string_view record) const;

  const std::string network_;                   // "" for the local service
  const std::string address_;                   // remote address or socket path
  const std::vector<std::string> local_paths_;  // candidate sockets of the local service
  const int priority_;
  const std::string tag_;
  const std::string hostname_;
  std::mutex mu_;        // serialises writes
  std::mutex fd_mu_;     // taken briefly to change fd_ or to shut it down, never across a send
  int fd_ = -1;          // changed under mu_ and fd_mu_; read under either
  bool stream_ = false;  // guarded by mu_: fd_ is a stream socket
  std::atomic<bool> interrupted_{false};  // set under fd_mu_
};

}  // namespace vesk::logger

#endif  // VESK_VESK_LOGGER_SYSLOG_WRITER_H_
