// Processing-end delivery: telling the daemon that an actor has finished a processing step, even
// across a lost connection.
//
// A report goes through three steps on the reporting thread (Report):
//   1. a put record "<actorID>/<processID>/<nodeID>/processingend" -> "SUCCESS" (or the status's
//      name) in the client's journal (a PersistentStore); a journal failure is logged
//      "Error using persistent store: %s." and the report goes on;
//   2. one Director ProcessingEnd call over the client's current session;
//   3. on success a del record of the same key.
// When the call fails for a connection reason (IsConnectionError: time-out, connection closed,
// no servers, stale connection, told apart by their NATS status codes) the report is handed to
// the worker and the error is returned to the reporter. Any other failure is only returned: the
// report is not retried and its put record stays.
//
// The worker keeps the reports it was handed on a waiting list and resends the whole list in a
// pass: first after the current delay, then after every failed pass. A pass logs "Attempt to
// send waiting ProcessingEnd(s)", sends the entries in order (each failure is logged "Error
// calling ProcessingEnd: %s") and stops at the first connection failure: that entry and those
// after it stay, the delay grows, and "Will try again in '%f' seconds" is logged. Entries that
// were sent or refused for another reason leave the list. The delay starts at 1 s, is set back
// to 1 s by every success and by ForceRetry(), and grows to d * 16 / 10 (whole nanoseconds)
// while it is below 300 s, so it settles at about 450 s (NextProcessingEndDelay).
//
// The hand-over holds one report. A reporter waits while one is already waiting to be taken
// (the worker is busy with a pass), but never beyond Stop(): once the worker is stopped, or
// before it was ever started, a report that needs the worker is not queued, the loss is logged,
// and the reporter gets its error back at once.
//
// Lifecycle: the owner (the client) calls Start() when its services start, ForceRetry() after
// each reconnection and Stop() when it shuts down; Start() after Stop() starts a fresh worker.
// Stop() drops the waiting reports (their put records stay in the journal) and joins the worker,
// which ends at the latest after the ProcessingEnd call it is making (one RPC time-out).
//
// Thread-safety: every member may be called from any thread. Start() and Stop() are serialised
// with each other. No lock is held across a call to the daemon, the journal or the logger.

#ifndef VESK_VESK_PROCESSING_END_H_
#define VESK_VESK_PROCESSING_END_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "vesk/api/enums.h"
#include "vesk/api/records.h"
#include "vesk/client_session.h"
#include "vesk/logger/logger.h"
#include "vesk/persistent_store.h"

namespace vesk {

// The worker's timings; the defaults are the documented ones, tests shorten them.
struct ProcessingEndTimings {
  // The first delay, and the delay after a success or a forced retry.
  std::chrono::nanoseconds first_delay = std::chrono::seconds(1);
  // The delay grows after a failed pass only while it is below this.
  std::chrono::nanoseconds grow_below = std::chrono::seconds(300);
};

// The delay after a failed pass that waited `delay`: delay * 16 / 10 in whole nanoseconds while
// `delay` is below `grow_below`, else `delay` unchanged.
std::chrono::nanoseconds NextProcessingEndDelay(
    std::chrono::nanoseconds delay,
    std::chrono::nanoseconds grow_below = ProcessingEndTimings{}.grow_below);

// The journal key of a report: "<actorID>/<processID>/<nodeID>/processingend".
std::string ProcessingEndKey(const api::UUID& actor_id, const api::ProcessingContext& context);

// True when `err` carries one of the NATS status codes of a lost or unusable connection:
// time-out, connection closed, no servers, stale connection.
bool IsConnectionError(const base::Error& err);

// One report waiting for delivery.
struct ProcessingEndEntry {
  api::UUID actor_id;
  api::ProcessingContext context;
  api::ActorProcessingState_Status status = api::ActorProcessingState_Status::PENDING;
  std::vector<api::LogMessage> messages;
};

// One Director ProcessingEnd call for `entry` over the current session of `sessions`: the
// actor identifier's text form and an ActorProcessingState with the entry's context, status and
// messages. Without a session (not connected, or reconnecting) it fails with
// natsio::ErrConnectionClosed(), a connection error.
base::Error RawProcessingEnd(const SessionSource& sessions, const ProcessingEndEntry& entry);

class ProcessingEndDelivery {
 public:
  // `sessions` gives the client's current session; `log` receives the lines described above;
  // `store` is the journal (null: no journal is kept).
  ProcessingEndDelivery(SessionSource sessions, std::shared_ptr<Logger> log,
                        std::shared_ptr<PersistentStore> store, ProcessingEndTimings timings = {});
  // Stops the worker (see Stop()).
  ~ProcessingEndDelivery();
  ProcessingEndDelivery(const ProcessingEndDelivery&) = delete;
  ProcessingEndDelivery& operator=(const ProcessingEndDelivery&) = delete;

  // Reports the end of a processing step (see the file comment); the call's error, if any.
  base::Error Report(const api::UUID& actor_id, const api::ProcessingContext& context,
                     api::ActorProcessingState_Status status,
                     std::vector<api::LogMessage> messages);

  // Starts the worker with an empty waiting list and the first delay. Nothing when it runs.
  void Start();
  // Stops taking reports, ends the worker and joins it; the waiting reports are dropped (logged
  // with their number when there are any). Nothing when it does not run.
  void Stop();
  // Makes the worker set its delay back to the first one and run a pass at once. Nothing when
  // the worker does not run.
  void ForceRetry();

  bool running() const;

 private:
  // One delivery attempt: journal put (when `queue`), call, journal del on success; a
  // connection failure is handed to the worker when `queue`. Whether the failure was a
  // connection failure, and the error.
  struct Outcome {
    bool connection_failure = false;
    base::Error err;
  };
  Outcome Try(const ProcessingEndEntry& entry, bool queue);
  // Hands `entry` to the worker, waiting while the hand-over is full; false (and logged) when no
  // worker runs.
  bool Enqueue(ProcessingEndEntry entry, const base::Error& cause);

  void Run(std::stop_token stop);
  // One pass over `waiting`: sent and refused entries leave it, `delay` follows the outcome.
  void Pass(std::vector<ProcessingEndEntry>& waiting, std::chrono::nanoseconds& delay,
            const std::stop_token& stop);

  const SessionSource sessions_;
  const std::shared_ptr<Logger> log_;
  const std::shared_ptr<PersistentStore> store_;
  const ProcessingEndTimings timings_;

  std::mutex lifecycle_mu_;  // serialises Start and Stop; never taken by the worker
  std::jthread worker_;

  mutable std::mutex mu_;
  std::condition_variable_any wake_;  // the worker waits here: an entry, a forced retry, stop
  std::condition_variable_any room_;  // reporters wait here for the hand-over to empty
  bool open_ = false;                 // a worker runs and takes entries
  std::optional<ProcessingEndEntry> handed_;
  bool force_ = false;
};

}  // namespace vesk

#endif  // VESK_VESK_PROCESSING_END_H_
