// OneShotGroup: the one-shot commands an orchestrator runs, so that an interrupt of its set-up
// stops the one in flight.
//
// Every one-shot command of the orchestrator (CmdRunner, the program runners' Run) runs
// through Run(), which is base::RunCombined() with the child known to the group while it runs.
// Interrupt() marks the group interrupted, after which Run() starts nothing and fails with
// ErrInterrupted(), and stops the children in flight: SIGINT at once, a kill when a child has
// not ended `grace` later. It returns once they have ended (or, should a kill not end one, a
// further `grace` later).
//
//   auto one_shots = std::make_shared<OneShotGroup>();
//   CmdRunner ctl{dir, path, args, log, one_shots};
//   ... on another thread, when the user interrupts:  one_shots->Interrupt();
//
// Thread-safety: every member function may be called from any thread; Interrupt() is meant for
// a thread other than the ones in Run() (the signal watcher).

#ifndef VESK_TAMSEL_ONE_SHOT_GROUP_H_
#define VESK_TAMSEL_ONE_SHOT_GROUP_H_

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "base/error.h"
#include "base/process.h"

namespace tamsel {

// "interrupted": the set-up was interrupted.
const base::Error& ErrInterrupted();

class OneShotGroup {
 public:
  explicit OneShotGroup(std::chrono::nanoseconds grace = std::chrono::seconds(1));
  OneShotGroup(const OneShotGroup&) = delete;
  OneShotGroup& operator=(const OneShotGroup&) = delete;

  // Runs the prepared `process` as base::RunCombined() does; after Interrupt() it starts
  // nothing and returns ErrInterrupted().
  base::CombinedOutput Run(base::Process& process);

  // See above. Idempotent.
  void Interrupt();
  bool Interrupted() const;

 private:
  const std::chrono::nanoseconds grace_;
  mutable std::mutex mu_;
  std::condition_variable ended_;  // a run left running_
  bool interrupted_ = false;
  std::vector<base::Process*> running_;
};

// `group` may be null: base::RunCombined() then.
base::CombinedOutput RunOneShot(OneShotGroup* group, base::Process& process);

}  // namespace tamsel

#endif  // VESK_TAMSEL_ONE_SHOT_GROUP_H_
