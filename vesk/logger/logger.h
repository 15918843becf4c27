// Logger: the one logging interface of the system.
//
// Every component writes its lines through a Logger it is handed. Five operations, each taking
// a Go-style format (see base/format.h) and its arguments:
//
//   Debugf  debugging detail; written only when the logger's debug switch is on
//   Errorf  a failure
//   Fatalf  a fatal failure; the console and file loggers end the process after writing it
//   Noticef ordinary progress, the level most of the system uses
//   Tracef  tracing; written only when the logger's trace switch is on
//
// The front-ends ask Enabled() first, so a disabled debug or trace line formats nothing.
// Implementations receive the format and the erased arguments, so wrappers (a prefix, a
// forwarder that also reports errors elsewhere) can pass both on unchanged.
//
// A logger that reports to a running test (the test logger of testutils/) takes the test through
// SetTest; the others ignore it, and wrappers pass it on to the logger they wrap.
//
// Implementations must be safe to call from any thread.

#ifndef VESK_VESK_LOGGER_LOGGER_H_
#define VESK_VESK_LOGGER_LOGGER_H_

#include <functional>
#include <string_view>

#include "base/format.h"

namespace vesk {

class TestHandle;  // test_handle.h

enum class LogLevel { kDebug, kError, kFatal, kNotice, kTrace };

class Logger {
 public:
  virtual ~Logger() = default;

  // Whether a line of `level` would be written at all.
  virtual bool Enabled(LogLevel level) const = 0;

  // Writes one line: `format` filled with `args`. Called only when Enabled(level).
  // For kFatal, the console and file loggers end the process with exit status 1 and do not
  // return (std::_Exit after flushing stdio, so no static destructor runs under the feet of
  // other threads); the system-log logger writes the line and returns.
  virtual void Log(LogLevel level, std::string_view format, base::FormatArgs args) = 0;

  // Attaches `test` (may be null) to a logger that reports to tests, and returns a function
  // that puts back what was attached before. The default ignores the test and returns a
  // function that does nothing. The handle must outlive its attachment.
  virtual std::function<void()> SetTest(TestHandle* /*test*/) {
    return [] {};
  }

  template <class... A>
  void Debugf(std::string_view format, const A&... args) {
    Emit(LogLevel::kDebug, format, args...);
  }
  template <class... A>
  void Errorf(std::string_view format, const A&... args) {
    Emit(LogLevel::kError, format, args...);
  }
  template <class... A>
  void Fatalf(std::string_view format, const A&... args) {
    Emit(LogLevel::kFatal, format, args...);
  }
  template <class... A>
  void Noticef(std::string_view format, const A&... args) {
    Emit(LogLevel::kNotice, format, args...);
  }
  template <class... A>
  void Tracef(std::string_view format, const A&... args) {
    Emit(LogLevel::kTrace, format, args...);
  }

 private:
  template <class... A>
  void Emit(LogLevel level, std::string_view format, const A&... args) {
    if (!Enabled(level)) return;
    if constexpr (sizeof...(A) == 0) {
      Log(level, format, {});
    } else {
      const base::FormatArg erased[] = {base::FormatArg(args)...};
      Log(level, format, erased);
    }
  }
};

}  // namespace vesk

#endif  // VESK_VESK_LOGGER_LOGGER_H_
