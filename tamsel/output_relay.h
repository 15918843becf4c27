// Output relay: the lines a long-running child writes, copied into the log as they come.
//
// captureCmdOutputs() is called with a prepared child that has not started yet. It attaches a
// pipe to the child's standard output and one to its standard error, and starts one relay
// thread per stream (standard output first). The caller then starts the child and keeps both
// the child and the returned OutputRelay:
//
//   base::Process veskd(path, args);
//   auto relay = tamsel::captureCmdOutputs("veskd", veskd, log);
//   if (!relay.ok()) return relay.error();
//   if (base::Error err = veskd.Start()) return err;
//   ...
//   veskd.Signal(SIGINT); veskd.Wait(); (*relay)->Finish();
//
// Each line is logged with Noticef as exactly "-- <name>:out -- <line>" (":err -- " for
// standard error). The name and the line are text, never a format: "100% done" stays as it is.
// A line ends at "\n"; one "\r" before it is removed; empty lines are logged; a last line
// without "\n" is logged when the stream ends. A line longer than kMaxLine bytes is logged in
// pieces of kMaxLine bytes, so that nothing is lost and the child never blocks on a full pipe.
// A read failure ends that stream's relay silently.
//
// Ownership and threads: the OutputRelay owns both threads and both read ends. Finish() (also
// run by the destructor) ends the relay: each thread logs what its stream still holds at that
// moment, then stops; the threads are joined before the read ends are closed, so no
// descriptor is closed under a thread that reads it. Call it after the child was reaped: by
// then everything the child wrote is in the pipes. A stream whose writers have all gone ends
// its thread by itself earlier. If the child fails to start, both streams end at once and
// nothing is logged. An owner that holds both declares the relay before the child, so that
// the child is killed and reaped (base::Process's destructor) before the relay finishes.
//
// The logger is called from the relay threads; it must accept concurrent calls.

#ifndef VESK_TAMSEL_OUTPUT_RELAY_H_
#define VESK_TAMSEL_OUTPUT_RELAY_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "base/error.h"
#include "base/process.h"
#include "vesk/logger/logger.h"

namespace tamsel {

class OutputRelay {
 public:
  // The longest line logged in one piece, in bytes (without its line break).
  static constexpr size_t kMaxLine = 65535;

  // Use captureCmdOutputs(). `out` and `err` are the read ends; `cancel` an eventfd that
  // Finish() makes readable.
  OutputRelay(std::string_view name, base::UniqueFd out, base::UniqueFd err, base::UniqueFd cancel,
              std::shared_ptr<vesk::Logger> log);
  OutputRelay(const OutputRelay&) = delete;
  OutputRelay& operator=(const OutputRelay&) = delete;
  ~OutputRelay();

  // Ends the relay as described above and joins both threads. Idempotent.
  void Finish();

 private:
  base::UniqueFd cancel_;  // an eventfd: readable once Finish() was called
  base::UniqueFd out_, err_;
  std::jthread out_thread_, err_thread_;
};

// Attaches pipes to `cmd`'s standard output and standard error and starts the relay threads.
// A pipe that cannot be attached is returned as the error, and no thread is started.
base::Result<std::unique_ptr<OutputRelay>> captureCmdOutputs(std::string_view name,
                                                             base::Process& cmd,
                                                             std::shared_ptr<vesk::Logger> log);

}  // namespace tamsel

#endif  // VESK_TAMSEL_OUTPUT_RELAY_H_
