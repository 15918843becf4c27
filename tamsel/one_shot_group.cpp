/*
 * Runs child processes while keeping pointers to them in running_, so that another thread can stop
 * them. Run() adds and removes its process under mu_ but waits for the child unlocked. Interrupt()
 * sets interrupted_ under the same mutex, signals what is listed and sleeps on ended_ until the
 * list empties or time runs out.
 */
#include "tamsel/one_shot_group.h"

#include <csignal>
#include <set>

namespace tamsel {
namespace {

// How often Interrupt() tries again to signal a child that was not started yet.
constexpr auto kRetry = std::chrono::milliseconds(10);

}  // namespace

const base::Error& ErrInterrupted() {
  static const base::Error err = base::Error::New("interrupted");
  return err;
}

OneShotGroup::OneShotGroup(std::chrono::nanoseconds grace) : grace_(grace) {}

base::CombinedOutput OneShotGroup::Run(base::Process& process) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checking and registering under one lock leaves no gap: a run is either refused here or
    // listed before Interrupt() looks.
    if (interrupted_) return {"", ErrInterrupted()};
    running_.push_back(&process);
  }
  base::CombinedOutput out = base::RunCombined(process);
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase(running_, &process);
  }
  ended_.notify_all();
  return out;
}

void OneShotGroup::Interrupt() {
  std::unique_lock<std::mutex> lock(mu_);
  interrupted_ = true;
  const auto kill_at = std::chrono::steady_clock::now() + grace_;
  // With a grace of 1 s, SIGINT goes out at 0 s, kills from 1 s, and waiting stops at 2 s.
  const auto give_up = kill_at + grace_;
  std::set<base::Process*> signalled, killed;
  while (!running_.empty() && std::chrono::steady_clock::now() < give_up) {
    const bool kill = std::chrono::steady_clock::now() >= kill_at;
    bool waiting_for_start = false;
    // mu_ is held while signalling, so Run() cannot return and leave p dangling.
    for (base::Process* p : running_) {
      std::set<base::Process*>& done = kill ? killed : signalled;
      if (done.contains(p)) continue;
      // Fails only for a child that is not started yet (try again) or already reaped.
      base::Error err = kill ? p->Kill() : p->Signal(SIGINT);
      if (!err || err.Is(base::ErrProcessDone())) {
        done.insert(p);
      } else {
        waiting_for_start = true;
      }
    }
    auto until = kill ? give_up : kill_at;
    if (waiting_for_start) until = std::min(until, std::chrono::steady_clock::now() + kRetry);
    ended_.wait_until(lock, until);
  }
}

bool OneShotGroup::Interrupted() const {
  std::lock_guard<std::mutex> lock(mu_);
  return interrupted_;
}

base::CombinedOutput RunOneShot(OneShotGroup* group, base::Process& process) {
  return group ? group->Run(process) : base::RunCombined(process);
}

}  // namespace tamsel
