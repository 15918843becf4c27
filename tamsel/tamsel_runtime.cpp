// Tamsel's run time: Startup, Shutdown, the daemon's start and stop, Close.

#include <thread>

#include "base/format.h"
#include "tamsel/tamsel.h"

namespace tamsel {

base::Error Tamsel::Startup() {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  std::map<int, std::vector<std::pair<std::string, std::shared_ptr<Program>>>> by_priority;
  for (const auto& [name, program] : programs_) {
    by_priority[program->Settings().Priority].emplace_back(name, program);
  }
  for (const auto& [priority, group] : by_priority) {
    for (const auto& [name, program] : group) {
      if (!program->Settings().Autostart) continue;
      if (base::Error err = program->Start()) return err;
      runningPrograms_.emplace_back(name, program);
    }
  }
  return base::Error();
}

base::Error Tamsel::Shutdown() {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  return shutdownLocked();
}

base::Error Tamsel::shutdownLocked() {
  while (!runningPrograms_.empty()) {
    runningPrograms_.back().second->Stop();  // how it ended does not matter here
    runningPrograms_.pop_back();
  }
  return base::Error();
}

base::Error Tamsel::StartVeskd() {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  auto child = std::make_unique<ServedChild>();
  std::vector<std::string> args = {"--config", wd("veskd.yaml"), "--cert-dir", wd("certs/veskd"),
                                   "serve"};
  if (base::Error err = child->Start(BinPath("veskd"), std::move(args), dirname_, "veskd", log_)) {
    return err;
  }
  veskd_ = std::move(child);
  log_->Noticef("veskd started");
  // The daemon's only readiness rule: the steps that follow expect it to answer by then.
  std::this_thread::sleep_for(timing_.veskd_ready);
  return base::Error();
}

base::Error Tamsel::StopVeskd() {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  return stopVeskdLocked();
}

base::Error Tamsel::stopVeskdLocked() {
  if (!veskd_) return base::Error();
  base::Error end = veskd_->Stop({timing_.veskd_quit_after, timing_.veskd_kill_after,
                                  "Veskd still running (deadlocked ?). Attempting a SIGQUIT",
                                  "Veskd still running. Killing it", ""},
                                 *log_);
  // An unclean end keeps the daemon recorded; it is reaped already and never signalled again.
  if (end) return end;
  veskd_.reset();
  return base::Error();
}

base::Error Tamsel::Close() {
  std::lock_guard<std::recursive_mutex> lock(run_mu_);
  return closeLocked();
}

base::Error Tamsel::closeLocked() {
  shutdownLocked();
  // Programs started with StartClient are not recorded by Startup: stop them too.
  for (const auto& [name, program] : programs_) {
    if (program->Running()) program->Stop();
  }
  stopVeskdLocked();
  if (dblock_ && dblock_->held()) {
    if (base::Error err = dblock_->Unlock()) log_->Errorf("Error releasing lock: %s", err);
  }
  for (const std::string& name : actorServices_) vesk::UnregisterActorService(name);
  actorServices_.clear();

  testutils::TestHandle* test;
  {
    std::lock_guard<std::mutex> lock(test_mu_);
    test = t_;
  }
  if (test != nullptr && test->Failed()) {
    test->Log(base::Format("Test failed. All the files can be found in %s", dirname_));
  }
  return base::Error();
}

}  // namespace tamsel
