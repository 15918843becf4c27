// The call journal: a file to which every call of a stand-in appends one line, for tests to
// compare with the command lines they expect.
//
// When FAKEBUS_JOURNAL names a file (an empty value names none), each call appends, before it
// checks anything (so refused and failing calls are journalled too):
//
//   <pid> TAB <program> TAB <working directory> TAB <argument 1> TAB ... TAB <argument n> LF
//
// <program> is the stand-in's name ("veskd", "veskctl", "vesk-client", "vesk-http"), whatever
// path it was started by; the arguments are those after the program path. A field is written
// as it stands unless it is empty or holds a double quote, a backslash or a byte below 0x20 or
// 0x7f; then it is written between double quotes, with \" \\ \t \n \r and \xHH for the others.
// A field that begins with a double quote is therefore always a quoted one.
//
// The file is created with mode 0600 when missing, and each line goes out in one write to a
// descriptor opened with O_APPEND, so lines of concurrent calls never mix.

#ifndef VESK_FAKEBUS_JOURNAL_H_
#define VESK_FAKEBUS_JOURNAL_H_

#include <sys/types.h>

#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fakebus {

// One field of a journal line, quoted when needed.
std::string JournalField(std::string_view text);

// A whole journal line, its line feed included.
std::string JournalLine(pid_t pid, std::string_view program, std::string_view cwd,
                        std::span<const std::string> args);

// Appends `line` to the file at `path` in one write.
base::Error AppendToJournal(const std::string& path, std::string_view line);

}  // namespace fakebus

#endif  // VESK_FAKEBUS_JOURNAL_H_
