/*
 * Sends processing-end reports to the daemon and retries those that fail for a connection reason.
 * The reporting thread makes the first attempt through Try; if the connection fails, Enqueue
 * passes the entry through the one-place slot handed_ to the worker in Run, which keeps it on a
 * list and resends it with Pass, again through Try. mu_ guards the slot, open_ and force_, while
 * the list and the delay are locals of the worker and need no lock. Retries need a worker, so
 * Start has to come first.
 */
#include "vesk/processing_end.h"

#include <nats/nats.h>

#include <utility>

#include "natsio/status.h"
#include "vesk/api/rpc_messages.h"
#include "vesk/api/rpc_stubs.h"

namespace vesk {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// Multiplies before dividing, since 16 / 10 alone is 1 in whole numbers and the delay would never
// grow. From 1 s the default steps are 1.6 s, 2.56 s and so on to about 281.5 s, which is still
// below 300 s and gives about 450.4 s; that value then stays.
std::chrono::nanoseconds NextProcessingEndDelay(std::chrono::nanoseconds delay,
                                                std::chrono::nanoseconds grow_below) {
  if (delay >= grow_below) return delay;
  return std::chrono::nanoseconds(delay.count() * 16 / 10);
}

std::string ProcessingEndKey(const api::UUID& actor_id, const api::ProcessingContext& context) {
  return actor_id.String() + "/" + context.ProcessID.String() + "/" + context.NodeID +
         "/processingend";
}

bool IsConnectionError(const base::Error& err) {
  switch (natsio::StatusOf(err)) {
    case NATS_TIMEOUT:
    case NATS_CONNECTION_CLOSED:
    case NATS_NO_SERVER:
    case NATS_STALE_CONNECTION:
      return true;
    default:
      return false;
  }
}

base::Error RawProcessingEnd(const SessionSource& sessions, const ProcessingEndEntry& entry) {
  // The local shared pointer keeps the session alive during the call. Asking anew for each call
  // lets a retry use the session of a later reconnection.
  std::shared_ptr<const ClientSession> session = sessions ? sessions() : nullptr;
  if (session == nullptr || session->bus == nullptr || !session->bus->Director) {
    return natsio::ErrConnectionClosed();
  }
  api::ActorProcessingState state;
  state.Context = entry.context;
  state.Status = entry.status;
  state.Messages = entry.messages;
  return session->bus->Director->ProcessingEnd(entry.actor_id.String(), state);
}

ProcessingEndDelivery::ProcessingEndDelivery(SessionSource sessions, std::shared_ptr<Logger> log,
                                             std::shared_ptr<PersistentStore> store,
                                             ProcessingEndTimings timings)
    : sessions_(std::move(sessions)),
      log_(std::move(log)),
      store_(std::move(store)),
      timings_(timings) {}

// Needed although a jthread joins by itself: worker_ is declared before mu_ and the condition
// variables, so its own destructor would run after theirs, with the worker still using them.
ProcessingEndDelivery::~ProcessingEndDelivery() { Stop(); }

base::Error ProcessingEndDelivery::Report(const api::UUID& actor_id,
                                          const api::ProcessingContext& context,
                                          api::ActorProcessingState_Status status,
                                          std::vector<api::LogMessage> messages) {
  ProcessingEndEntry entry{actor_id, context, status, std::move(messages)};
  return Try(entry, /*queue=*/true).err;
}

ProcessingEndDelivery::Outcome ProcessingEndDelivery::Try(const ProcessingEndEntry& entry,
                                                          bool queue) {
  const std::string key = ProcessingEndKey(entry.actor_id, entry.context);
  // Written before the call, so a process that ends in between leaves a record. Retries skip it
  // because the first attempt has already been through here.
  if (queue && store_ != nullptr) {
    if (base::Error err = store_->Put(key, api::String(entry.status))) {
      log_->Errorf("Error using persistent store: %s.", err);
    }
  }
  base::Error err = RawProcessingEnd(sessions_, entry);
  if (!err) {
    if (store_ != nullptr) {
      base::IgnoreError(store_->Del(key),
                        "the report was taken; a missing del record only "
                        "leaves a stale put record in the journal");
    }
    return {};
  }
  if (!IsConnectionError(err)) return {false, err};
  // The worker has to pass queue as false: Enqueue may wait for the slot to empty, and the worker
  // is the one that empties it.
  if (queue) Enqueue(entry, err);
  return {true, err};
}

bool ProcessingEndDelivery::Enqueue(ProcessingEndEntry entry, const base::Error& cause) {
  {
    std::unique_lock lock(mu_);
    // Testing open_ as well lets Stop release a reporter that would otherwise wait for a worker
    // that is gone.
    room_.wait(lock, [&] { return !open_ || !handed_.has_value(); });
    if (open_) {
      handed_ = std::move(entry);
      lock.unlock();
      wake_.notify_all();
      return true;
    }
  }
  log_->Errorf("ProcessingEnd %s failed (%s) and cannot be retried: the client is not started",
               ProcessingEndKey(entry.actor_id, entry.context), cause);
  return false;
}

void ProcessingEndDelivery::Start() {
  std::lock_guard lifecycle(lifecycle_mu_);
  if (worker_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    open_ = true;
    handed_.reset();
    // An earlier worker may have been stopped before it acted on this flag; left set, it would
    // force a pass in the new one.
    force_ = false;
  }
  worker_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
}

void ProcessingEndDelivery::Stop() {
  std::lock_guard lifecycle(lifecycle_mu_);
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mu_);
    // Closed before the worker is asked to stop, so no reporter can fill the slot after the
    // worker's last look at it.
    open_ = false;
  }
  room_.notify_all();
  worker_.request_stop();  // wakes the worker's wait through its stop token
  worker_.join();
  worker_ = std::jthread();
}

void ProcessingEndDelivery::ForceRetry() {
  {
    std::lock_guard lock(mu_);
    if (!open_) return;
    // Stays set until the worker takes it, so a call made during a pass is not lost, and several
    // calls merge into one pass.
    force_ = true;
  }
  wake_.notify_all();
}

bool ProcessingEndDelivery::running() const {
  std::lock_guard lock(mu_);
  return open_;
}

void ProcessingEndDelivery::Run(std::stop_token stop) {
  std::vector<ProcessingEndEntry> waiting;
  std::chrono::nanoseconds delay = timings_.first_delay;
  bool armed = false;  // a pass is due at retry_at
  Clock::time_point retry_at{};

  while (true) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return handed_.has_value() || force_; };
    bool woken =
        armed ? wake_.wait_until(lock, stop, retry_at, ready) : wake_.wait(lock, stop, ready);
    if (stop.stop_requested()) {
      if (handed_) waiting.push_back(std::move(*handed_));
      handed_.reset();
      break;
    }
    if (woken && handed_) {
      ProcessingEndEntry entry = std::move(*handed_);
      handed_.reset();
      lock.unlock();
      room_.notify_all();
      // The first entry sets the timer; later ones join the pass already due and do not push it
      // back. With a delay of 1 s, entries at 0 s and 0.9 s both go out in the pass at 1 s.
      if (waiting.empty()) {
        armed = true;
        retry_at = Clock::now() + delay;
      }
      waiting.push_back(std::move(entry));
      // A pending force_ is left set and makes the next wait return at once, so the forced pass
      // includes this entry.
      continue;
    }
    if (woken && force_) {
      force_ = false;
      lock.unlock();
      delay = timings_.first_delay;
    } else if (armed && Clock::now() >= retry_at) {
      lock.unlock();
    } else {
      continue;  // woken without a reason
    }
    armed = false;
    // Runs without mu_, so a reporter can fill the slot meanwhile. The next wait is counted from
    // the end of the pass, with the delay Pass has just set.
    Pass(waiting, delay, stop);
    if (!waiting.empty() && !stop.stop_requested()) {
      armed = true;
      retry_at = Clock::now() + delay;
    }
  }

  if (!waiting.empty()) {
    log_->Errorf("Dropping %d waiting ProcessingEnd(s) at shutdown; their journal records stay",
                 waiting.size());
  }
}

void ProcessingEndDelivery::Pass(std::vector<ProcessingEndEntry>& waiting,
                                 std::chrono::nanoseconds& delay, const std::stop_token& stop) {
  if (waiting.empty()) return;
  log_->Noticef("Attempt to send waiting ProcessingEnd(s)");
  // Counts the entries at the front that leave the list. For A sent, B refused and C failing on
  // the connection, the break skips the increment at C: done is 2, A and B are erased and C stays.
  // With the default timings A sets the delay to 1 s and C grows it to 1.6 s.
  size_t done = 0;
  for (; done < waiting.size(); ++done) {
    if (stop.stop_requested()) break;  // the rest is dropped with the worker
    Outcome out = Try(waiting[done], /*queue=*/false);
    if (!out.err) {
      delay = timings_.first_delay;
      continue;
    }
    log_->Errorf("Error calling ProcessingEnd: %s", out.err);
    if (out.connection_failure) {
      delay = NextProcessingEndDelay(delay, timings_.grow_below);
      break;
    }
  }
  waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(done));
  if (!waiting.empty() && !stop.stop_requested()) {
    log_->Errorf("Will try again in '%f' seconds", std::chrono::duration<double>(delay).count());
  }
}

}  // namespace vesk
