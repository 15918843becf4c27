/*
 * Runs one thread that answers a lost connection by stopping the services, closing and
 * reconnecting, and that repeats failed attempts on a timer. The sink leaves a generation in the
 * mailbox under its mutex; Run takes it out and then calls the Ops without holding that lock.
 * retry_at_ is the timer: it is cleared before an attempt and set again if the attempt fails.
 */
#include "vesk/supervisor.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace vesk {

struct Supervisor::Mailbox {
  std::mutex mu;
  // The _any variant is needed for waits that a stop token can interrupt.
  std::condition_variable_any cv;
  // The latest generation reported lost; older reports are stale anyway.
  std::optional<uint64_t> disconnected;
  bool closed = false;
};

Supervisor::Supervisor(Ops& ops, std::shared_ptr<Logger> log, bool restart_services,
                       std::chrono::nanoseconds retry)
    : ops_(ops),
      log_(std::move(log)),
      restart_services_(restart_services),
      retry_(retry),
      mailbox_(std::make_shared<Mailbox>()) {}

Supervisor::~Supervisor() { Stop(); }

Supervisor::Sink Supervisor::DisconnectSink() const {
  return [weak = std::weak_ptr<Mailbox>(mailbox_)](uint64_t generation) noexcept {
    // Runs on libnats' callback thread: nothing may escape, nothing may wait for long.
    try {
      std::shared_ptr<Mailbox> box = weak.lock();
      if (!box) return;
      {
        std::lock_guard lock(box->mu);
        if (box->closed) return;
        // If 5 is waiting, a late 4 is discarded and a 6 replaces it.
        if (!box->disconnected || *box->disconnected < generation) {
          box->disconnected = generation;
        }
      }
      box->cv.notify_all();
    } catch (...) {
    }
  };
}

void Supervisor::ArmRetry() { retry_armed_ = true; }

void Supervisor::Start() {
  if (thread_.joinable()) return;
  if (retry_armed_) retry_at_ = std::chrono::steady_clock::now() + retry_;
  thread_ = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
}

void Supervisor::Stop() {
  {
    std::lock_guard lock(mailbox_->mu);
    mailbox_->closed = true;
  }
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void Supervisor::Run(std::stop_token stop) {
  for (;;) {
    std::optional<uint64_t> lost;
    {
      std::unique_lock lock(mailbox_->mu);
      auto ready = [&] {
        return mailbox_->disconnected.has_value() ||
               (retry_at_ && std::chrono::steady_clock::now() >= *retry_at_);
      };
      if (retry_at_) {
        mailbox_->cv.wait_until(lock, stop, *retry_at_, ready);
      } else {
        mailbox_->cv.wait(lock, stop, ready);
      }
      // Stop wins over a loss that is also waiting, so no reconnection begins during shutdown.
      if (stop.stop_requested()) break;
      // Emptying the slot handles a loss once; one reported during the reconnection waits for the
      // next round.
      lost = std::exchange(mailbox_->disconnected, std::nullopt);
    }

    if (lost) {
      // This also skips a loss when no connection is open. retry_at_ is left alone, so a pending
      // retry still takes place.
      if (ops_.CurrentGeneration() != lost) continue;  // not the open connection: ignore
      log_->Errorf("Got disconnected. Stopping services then reconnect");
      if (base::Error err = ops_.StopServices()) log_->Errorf("Error stopping services: %s", err);
      ops_.Close();
      retry_at_.reset();
    } else if (retry_at_ && std::chrono::steady_clock::now() >= *retry_at_) {
      retry_at_.reset();
    } else {
      continue;
    }

    if (!Reconnect(stop)) retry_at_ = std::chrono::steady_clock::now() + retry_;
  }

  if (base::Error err = ops_.StopServices()) log_->Errorf("Error stopping services: %s", err);
  ops_.Close();
}

bool Supervisor::Reconnect(const std::stop_token& stop) {
  log_->Debugf("Reconnecting");
  if (base::Error err = ops_.Reconnect()) {
    log_->Errorf("Error reconnecting: %s", err);
    return false;
  }
  bool started = true;
  // A stop requested while connecting skips the services, and Run then closes the new connection.
  if (restart_services_ && !stop.stop_requested()) {
    log_->Debugf("Start services");
    if (base::Error err = ops_.StartServices()) {
      log_->Errorf("Error starting services: %s", err);
      // The retry repeats the whole connection, not just the start, so this one is closed first.
      ops_.Close();
      started = false;
    }
  }
  ops_.ForceRetry();
  return started;
}

}  // namespace vesk
