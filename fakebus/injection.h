// Failure injection: environment variables that make a stand-in misbehave on purpose, so that
// the orchestrator's failure paths and stop escalation can be tested.
//
//   FAKEBUS_FAIL   entries separated by ';', each "<program> [<word>...]" (blank-separated):
//                  a call of that program whose command words begin with those words prints a
//                  message on standard error and exits 1. "veskd init" fails the daemon's
//                  init; "veskctl account accept ctl" fails only that acceptance; "vesk-http"
//                  fails every call of the gateway.
//   FAKEBUS_SERVE  entries separated by ';', each "<program>=<mode>": how that program's
//                  `serve` treats signals (see ServeMode).
//   FAKEBUS_HANG   entries as for FAKEBUS_FAIL: a matching call prints a message on standard
//                  error and then waits until a signal ends it (a one-shot command that never
//                  returns, to test interrupts of the set-up).
//
// Empty entries are skipped. An entry that names no known program, an unknown mode, or two
// modes for one program is an error, so that a mistyped test set-up fails loudly.

#ifndef VESK_FAKEBUS_INJECTION_H_
#define VESK_FAKEBUS_INJECTION_H_

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fakebus {

enum class ServeMode {
  kNormal,         // SIGINT or SIGTERM: exit 0
  kIgnoreInt,      // "ignore-int": SIGINT ignored; SIGQUIT ends it; SIGTERM: exit 0
  kIgnoreIntQuit,  // "ignore-int-quit": SIGINT and SIGQUIT ignored; SIGTERM: exit 0
  kFailOnInt,      // "fail-on-int": SIGINT: exit 1; SIGTERM: exit 0
};

class Injections {
 public:
  // Reads the variables' values; null or empty means no entries.
  static base::Result<Injections> Parse(const char* fail, const char* serve,
                                        const char* hang = nullptr);
  // Parse() of FAKEBUS_FAIL, FAKEBUS_SERVE and FAKEBUS_HANG.
  static base::Result<Injections> FromEnvironment();

  // The FAKEBUS_FAIL entry that the call of `program` with these command words matches, as
  // it was written; empty when none does.
  std::string FailureFor(std::string_view program, std::span<const std::string> words) const;
  // The same for FAKEBUS_HANG.
  std::string HangFor(std::string_view program, std::span<const std::string> words) const;
  ServeMode ServeModeFor(std::string_view program) const;

 private:
  // One entry of FAKEBUS_FAIL or FAKEBUS_HANG.
  struct Call {
    std::string program;
    std::vector<std::string> words;
    std::string text;
  };
  static base::Error ParseCalls(std::string_view variable, const char* value,
                                std::vector<Call>& calls);
  static std::string Match(const std::vector<Call>& calls, std::string_view program,
                           std::span<const std::string> words);

  std::vector<Call> failures_;
  std::vector<Call> hangs_;
  std::map<std::string, ServeMode, std::less<>> serve_modes_;
};

}  // namespace fakebus

#endif  // VESK_FAKEBUS_INJECTION_H_
