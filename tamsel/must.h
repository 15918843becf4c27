// must, MustRun and catcher: set-up steps that stop at their first failure.
//
// A multi-step set-up routine is written as a plain sequence of commands, without testing each
// result. A failing step raises its error; catcher(), wrapped around the routine, turns the
// raised error back into the routine's result:
//
//   base::Error Tamsel::SetupCtl() {
//     return tamsel::catcher([&] {
//       veskctl.MustRun({"key", "generate"});
//       veskctl.MustRun({"register"});
//       tamsel::must(veskd.Run({"account", "accept", "ctl"}));
//       veskctl.MustRun({"register"});
//     });
//   }
//
// The raise is an exception of type MustError. catcher() stops every exception that carries
// an error (base::ErrorException, which MustError is) and returns its error; any other
// exception (a logic_error for a programming fault, ...) passes through unchanged.
//
// Thread-safety: these are plain functions; a raise unwinds only the calling thread.

#ifndef VESK_TAMSEL_MUST_H_
#define VESK_TAMSEL_MUST_H_

#include <type_traits>
#include <utility>

#include "base/error.h"
#include "tamsel/cmd_runner.h"

namespace tamsel {

// The exception raised by must() and CmdRunner::MustRun(); only catcher() should see it.
class MustError : public base::ErrorException {
 public:
  using base::ErrorException::ErrorException;
};

// Raises `err` as it is.
[[noreturn]] void Raise(base::Error err);

// Does nothing when `err` is empty; otherwise raises a new error "%s: %s" with the joined
// words (secret words masked) and the error's text, wrapping `err`. With no words the text
// starts with ": ".
void must(const base::Error& err, const Words& words = {});

// Runs `step` (returning base::Error, or void for success) and returns its result, or the
// error raised inside it.
template <class Step>
base::Error catcher(Step&& step) {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Step>>) {
      std::forward<Step>(step)();
      return base::Error();
    } else {
      return std::forward<Step>(step)();
    }
  } catch (const base::ErrorException& raised) {
    return raised.error();
  }
}

}  // namespace tamsel

#endif  // VESK_TAMSEL_MUST_H_
