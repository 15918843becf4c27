#include "fakebus/serve.h"

#include <sys/resource.h>
#include <unistd.h>

#include <pthread.h>

#include <csignal>

#include "base/format.h"
#include "fakebus/output.h"

namespace fakebus {

int Serve(std::string_view program, ServeMode mode, const BusStarter& start_bus) {
  // SIGQUIT would otherwise leave a core file in the work directory.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);

  const bool ignore_int = mode == ServeMode::kIgnoreInt || mode == ServeMode::kIgnoreIntQuit;
  std::signal(SIGINT, ignore_int ? SIG_IGN : SIG_DFL);
  std::signal(SIGQUIT, mode == ServeMode::kIgnoreIntQuit ? SIG_IGN : SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);

  // The signals that end the wait stay blocked and are taken with sigwait; every other signal
  // is unblocked, so that SIGQUIT keeps its default action even if the parent blocked it.
  // With a bus, SIGQUIT is awaited too, so that the bus is stopped before it ends the program.
  // The mask is set before the bus starts its threads, which inherit it.
  const bool await_quit = start_bus && mode != ServeMode::kIgnoreIntQuit;
  sigset_t awaited;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGTERM);
  if (!ignore_int) sigaddset(&awaited, SIGINT);
  if (await_quit) sigaddset(&awaited, SIGQUIT);
  ::sigprocmask(SIG_SETMASK, &awaited, nullptr);

  std::unique_ptr<Bus> bus;
  if (start_bus) {
    base::Result<std::unique_ptr<Bus>> started = start_bus();
    if (!started.ok()) {
      Print(STDERR_FILENO,
            base::Format("fakebus %s: the bus did not start: %s\n", program, started.error()));
      return 1;
    }
    bus = std::move(*started);
    Print(STDOUT_FILENO, base::Format("fakebus %s: answering on %s (nats-server pid %d)\n", program,
                                      bus->url(), bus->nats_server_pid()));
  }

  // Standard output last: a reader of its line knows both lines are out.
  Print(STDERR_FILENO, base::Format("fakebus %s: waiting for SIGINT or SIGTERM\n", program));
  Print(STDOUT_FILENO,
        base::Format("fakebus %s: serving as pid %d (100%% stand-in)\n", program, ::getpid()));

  int signal = 0;
  if (int err = ::sigwait(&awaited, &signal); err != 0) {
    Print(STDERR_FILENO, base::Format("fakebus %s: sigwait failed: %d\n", program, err));
    return 1;
  }
  bus.reset();
  if (signal == SIGQUIT) {
    std::signal(SIGQUIT, SIG_DFL);
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    ::raise(SIGQUIT);  // pending until unblocked
    ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    return 1;  // not reached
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
