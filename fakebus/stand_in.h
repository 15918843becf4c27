// The body shared by the four stand-in programs veskd, veskctl, vesk-client and vesk-http:
// test doubles of the bus programs that accept the command lines the orchestrator runs.
//
// One call: append it to the journal (journal.h); read the failure injection (injection.h);
// check the command line and the files it names (commands.h); fail if FAKEBUS_FAIL says so;
// then act. Most commands only print; the key and certificate commands write a placeholder
// file; `serve` runs until it is stopped (serve.h).
//
// A one-shot command that succeeds prints
//   standard output: "fakebus <program>: <command words joined by blanks>" LF
//   standard error:  "fakebus <program>: ok" LF, or "fakebus <program>: wrote <path>" LF
// The words are echoed as given, the key of `account set-apikey` included: a caller that
// logs the output has to mask it. Every failure prints "fakebus <program>: <reason>" on
// standard error (a refused command line also lists the program's commands).

#ifndef VESK_FAKEBUS_STAND_IN_H_
#define VESK_FAKEBUS_STAND_IN_H_

#include <string_view>

namespace fakebus {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a missing file, an injected failure, ...
inline constexpr int kExitUsage = 64;   // a command line that matches no command

// Runs one call of the stand-in `program` with main()'s arguments; returns the exit status.
// `program` must be one of the four names.
int RunStandIn(std::string_view program, int argc, char** argv);

}  // namespace fakebus

#endif  // VESK_FAKEBUS_STAND_IN_H_
