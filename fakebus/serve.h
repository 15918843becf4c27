// `serve` of the stand-ins: a long-running program that does nothing but wait to be stopped.
//
// Once its signal handling is in place it prints
//   standard error:  "fakebus <program>: waiting for SIGINT or SIGTERM" LF
//   standard output: "fakebus <program>: serving as pid <pid> (100% stand-in)" LF
// in this order (a test may signal it as soon as it has read the standard-output line), then
// waits. When SIGINT or SIGTERM ends it normally, it prints the last line
//   standard output: "fakebus <program>: stopped by SIGINT" (or SIGTERM), with no line feed
// and exits 0. SIGQUIT ends it by the signal, without a core file. ServeMode (injection.h)
// changes what SIGINT and SIGQUIT do; SIGTERM always ends it with status 0.
//
// With a bus to run (bus.h), serve starts it once its signal handling is in place and before
// the two lines above, and prints first on standard output
//   "fakebus <program>: answering on nats://127.0.0.1:<port> (nats-server pid <pid>)" LF
// so that a reader of the "serving as pid" line knows the bus answers; a
// bus that does not start ends serve with status 1. The bus is stopped before serve exits,
// whichever signal ends it (SIGQUIT included: the bus is stopped, then the signal takes its
// default action).

#ifndef VESK_FAKEBUS_SERVE_H_
#define VESK_FAKEBUS_SERVE_H_

#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "fakebus/bus.h"
#include "fakebus/injection.h"

namespace fakebus {

// Runs `serve` for `program` and returns its exit status. Sets the process's signal mask and
// the dispositions of SIGINT, SIGQUIT and SIGTERM, whatever they were inherited as.
// `start_bus`, when given, starts the bus.
using BusStarter = std::function<base::Result<std::unique_ptr<Bus>>()>;
int Serve(std::string_view program, ServeMode mode, const BusStarter& start_bus = {});

}  // namespace fakebus

#endif  // VESK_FAKEBUS_SERVE_H_
