#include "fakebus/serve.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include "base/format.h"
#include "fakebus/output.h"

namespace fakebus {

int Serve(std::string_view program, ServeMode mode) {
  // SIGQUIT would otherwise leave a core file in the work directory.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);

  const bool ignore_int = mode == ServeMode::kIgnoreInt || mode == ServeMode::kIgnoreIntQuit;
  std::signal(SIGINT, ignore_int ? SIG_IGN : SIG_DFL);
  std::signal(SIGQUIT, mode == ServeMode::kIgnoreIntQuit ? SIG_IGN : SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);

  // The signals that end the wait stay blocked and are taken with sigwait; every other signal
  // is unblocked, so that SIGQUIT keeps its default action even if the parent blocked it.
  sigset_t awaited;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGTERM);
  if (!ignore_int) sigaddset(&awaited, SIGINT);
  ::sigprocmask(SIG_SETMASK, &awaited, nullptr);

  // Standard output last: a reader of its line knows both lines are out.
  Print(STDERR_FILENO, base::Format("fakebus %s: waiting for SIGINT or SIGTERM\n", program));
  Print(STDOUT_FILENO,
        base::Format("fakebus %s: serving as pid %d (100%% stand-in)\n", program, ::getpid()));

  int signal = 0;
  if (int err = ::sigwait(&awaited, &signal); err != 0) {
    Print(STDERR_FILENO, base::Format("fakebus %s: sigwait failed: %d\n", program, err));
    return 1;
  }
  if (signal == SIGINT && mode == ServeMode::kFailOnInt) {
    Print(STDERR_FILENO,
          base::Format("fakebus %s: exiting with status 1 on SIGINT, as FAKEBUS_SERVE says\n",
                       program));
    return 1;
  }
  Print(STDOUT_FILENO, base::Format("fakebus %s: stopped by %s", program,
                                    signal == SIGINT ? "SIGINT" : "SIGTERM"));
  return 0;
}

}  // namespace fakebus
