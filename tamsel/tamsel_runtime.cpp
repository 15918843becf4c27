// Tamsel's run time: Startup, Shutdown, the daemon's start and stop, Close.

#include <thread>

#include "base/format.h"
#include "tamsel/tamsel.h"

namespace tamsel {

base::Error Tamsel::Startup() {
  std::lock_guard<std::mutex> op(op_mu_);
  return DoStartup();
}

base::Error Tamsel::DoStartup() {
  // The table only changes under the operation guard, which the caller holds.
  std::map<int, std::vector<NamedProgram>> by_priority;
  for (const auto& [name, program] : programs_) {
    by_priority[program->Settings().Priority].emplace_back(name, program);
  }
  for (const auto& [priority, group] : by_priority) {
    for (const NamedProgram& named : group) {
      if (!named.second->Settings().Autostart) continue;
      if (base::Error err = named.second->Start()) return err;
      std::lock_guard<std::mutex> state(state_mu_);
      // A recorded program that had ended on its own was just started again: it is recorded
      // once, at its new place in the start order.
      std::erase_if(running_programs_,
                    [&](const NamedProgram& p) { return p.second == named.second; });
      running_programs_.push_back(named);
    }
  }
  return base::Error();
}

base::Error Tamsel::Shutdown() {
  std::lock_guard<std::mutex> op(op_mu_);
  DoShutdown();
  return base::Error();
}

void Tamsel::DoShutdown() {
  for (;;) {
    std::shared_ptr<Program> last;
    {
      std::lock_guard<std::mutex> state(state_mu_);
      if (running_programs_.empty()) return;
      last = running_programs_.back().second;
    }
    base::IgnoreError(last->Stop(), "how it ended does not matter here");
    std::lock_guard<std::mutex> state(state_mu_);
    running_programs_.pop_back();
  }
}

base::Error Tamsel::StartVeskd() {
  std::lock_guard<std::mutex> op(op_mu_);
  return DoStartVeskd();
}

base::Error Tamsel::DoStartVeskd() {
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
  std::lock_guard<std::mutex> op(op_mu_);
  return DoStopVeskd();
}

base::Error Tamsel::DoStopVeskd() {
  if (!veskd_) return base::Error();
  base::Error end = veskd_->Stop({timing_.veskd_quit_after, timing_.veskd_kill_after,
                                  "Veskd still running (deadlocked ?). Attempting a SIGQUIT",
                                  "Veskd still running. Killing it"},
                                 *log_);
  // An unclean end keeps the daemon recorded; it is reaped already and never signalled again.
  if (end) return end;
  veskd_.reset();
  return base::Error();
}

base::Error Tamsel::Close() {
  std::lock_guard<std::mutex> op(op_mu_);
  DoClose();
  return base::Error();
}

void Tamsel::DoClose() {
  DoShutdown();
  // Programs started with StartClient are not recorded by Startup: stop them too.
  for (const auto& [name, program] : programs_) {
    if (program->Running()) {
      base::IgnoreError(program->Stop(), "Close ends everything it can, whatever the failures");
    }
    program->Release();
  }
  base::IgnoreError(DoStopVeskd(), "Close ends everything it can, whatever the failures");
  if (dblock_ && dblock_->held()) {
    if (base::Error err = dblock_->Unlock()) log_->Errorf("Error releasing lock: %s", err);
  }
  for (const std::string& name : actor_services_) vesk::UnregisterActorService(name);
  actor_services_.clear();

  vesk::TestHandle* test;
  {
    std::lock_guard<std::mutex> state(state_mu_);
    test = t_;
  }
  if (test != nullptr && test->Failed()) {
    test->Log(base::Format("Test failed. All the files can be found in %s", dirname_));
  }
}

}  // namespace tamsel
