// Supervisor: keeps a started client connected.
//
// The NATS connection of a client never reconnects by itself. When the current connection
// reports its loss, the supervisor stops the client's services, closes the connection and
// reconnects at once; a failed reconnection, or a failed restart of the services, is retried
// after `retry` (1 s) without limit. After each successful reconnection it restarts the services
// when asked to, and in every case makes the processing-end worker resend its waiting reports at
// once. On Stop it stops the services and closes the connection on its way out.
//
// Log lines (through the client's logger):
//   Errorf  "Got disconnected. Stopping services then reconnect"
//   Errorf  "Error stopping services: %s"
//   Debugf  "Reconnecting"
//   Errorf  "Error reconnecting: %s"
//   Debugf  "Start services"
//   Errorf  "Error starting services: %s"
//
// Threads: one std::jthread, started by Start() and joined by Stop(); it is the only thread that
// calls the Ops. Disconnected() is called from libnats' callback thread: it only records the
// connection's generation and wakes the supervisor (a short lock, never held across anything
// else), so it never blocks that thread. A notification whose generation is not the current
// connection's (our own Close of an older connection, a connection already replaced) is ignored
// by the supervisor thread. Notifications after Stop are dropped.
//
// Ownership: the Ops and the logger must outlive the Supervisor. The sink returned by
// DisconnectSink() holds only a weak reference to the supervisor's mailbox, so a connection that
// outlives its supervisor notifies nobody.

#ifndef VESK_VESK_SUPERVISOR_H_
#define VESK_VESK_SUPERVISOR_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/error.h"
#include "vesk/logger/logger.h"

namespace vesk {

class Supervisor {
 public:
  // What the supervisor does to its client; called on the supervisor's thread only.
  class Ops {
   public:
    virtual ~Ops() = default;
    // The generation of the open connection, or nothing while the client has none.
    virtual std::optional<uint64_t> CurrentGeneration() = 0;
    virtual base::Error StopServices() = 0;
    // Closes the open connection, if any.
    virtual void Close() = 0;
    // Connects with a disconnection handler that reports to this supervisor's sink.
    virtual base::Error Reconnect() = 0;
    virtual base::Error StartServices() = 0;
    // Makes the processing-end worker resend its waiting reports now.
    virtual void ForceRetry() = 0;
  };

  // Reports the loss of the connection of a generation; never blocks.
  using Sink = std::function<void(uint64_t generation)>;

  Supervisor(Ops& ops, std::shared_ptr<Logger> log, bool restart_services,
             std::chrono::nanoseconds retry = std::chrono::seconds(1));
  // Stop().
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // What a connection's disconnection handler calls. Usable before Start(): a loss reported
  // early is handled once the thread runs.
  Sink DisconnectSink() const;

  // Asks for a reconnection `retry` after Start() (the first connection failed). Call before
  // Start().
  void ArmRetry();

  // Starts the supervisor's thread (once).
  void Start();
  // Stops the thread and waits for it: the services are stopped and the connection closed on
  // its way out. Idempotent; safe before Start() (then nothing ran and nothing is stopped).
  void Stop();

 private:
  struct Mailbox;

  void Run(std::stop_token stop);
  // Connects and, when asked, starts the services; false when the step is to be retried.
  bool Reconnect(const std::stop_token& stop);

  Ops& ops_;
  const std::shared_ptr<Logger> log_;
  const bool restart_services_;
  const std::chrono::nanoseconds retry_;
  const std::shared_ptr<Mailbox> mailbox_;
  // Owned by the thread once it runs.
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  bool retry_armed_ = false;
  std::jthread thread_;
};

}  // namespace vesk

#endif  // VESK_VESK_SUPERVISOR_H_
