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

#ifndef VESK_FAKEBUS_SERVE_H_
#define VESK_FAKEBUS_SERVE_H_

#include <string_view>

#include "fakebus/injection.h"

namespace fakebus {

// Runs `serve` for `program` and returns its exit status. Sets the process's signal mask and
// the dispositions of SIGINT, SIGQUIT and SIGTERM, whatever they were inherited as.
int Serve(std::string_view program, ServeMode mode);

}  // namespace fakebus

#endif  // VESK_FAKEBUS_SERVE_H_
