// Plain log lines on standard error, outside any Logger.
//
// Some lines are written before a Logger exists or by parts that log without one: the fatal
// messages of the logger constructors, for instance. They take the form
//
//   "YYYY/MM/DD HH:MM:SS <text>\n"
//
// (local date and time, no microseconds, no process id), with the newline added only when the
// text does not already end with one. Each line is one write; safe from any thread.

#ifndef VESK_VESK_LOGGER_PLAIN_LINE_H_
#define VESK_VESK_LOGGER_PLAIN_LINE_H_

#include <string_view>

namespace vesk::logger {

// Writes one plain line to standard error.
void WritePlainLine(std::string_view text);

// Writes one plain line to standard error, then ends the process with exit status 1.
// The process ends without running static destructors or atexit handlers (std::_Exit), so a
// call from any thread cannot race other threads that still use process-wide objects; stdio
// buffers are flushed first.
[[noreturn]] void ExitWithPlainLine(std::string_view text);

// Ends the process with status 1 as above, without writing anything.
[[noreturn]] void ExitProcessFatally();

}  // namespace vesk::logger

#endif  // VESK_VESK_LOGGER_PLAIN_LINE_H_
