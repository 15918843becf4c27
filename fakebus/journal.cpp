/*
 * Builds journal lines and appends them to a file. JournalLine passes each text field through
 * JournalField, which escapes tabs and line feeds, so in a finished line a raw tab is a separator
 * and the raw line feed is the end. AppendToJournal does not look at the format; it writes the
 * bytes it is given.
 */
#include "fakebus/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/format.h"

namespace fakebus {
namespace {

bool NeedsQuotes(unsigned char c) { return c < 0x20 || c == 0x7f || c == '"' || c == '\\'; }

}  // namespace

std::string JournalField(std::string_view text) {
  if (!text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
        return NeedsQuotes(static_cast<unsigned char>(c));
      })) {
    return std::string(text);
  }
  std::string quoted = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      default:
        // Quotes and backslashes have their own cases, so what is escaped here is a control byte
        // or 0x7f: byte 7 becomes \x07. Bytes from 0x80 up, as in UTF-8 text, pass unchanged.
        if (NeedsQuotes(static_cast<unsigned char>(c))) {
          quoted += base::Format("\\x%02x", static_cast<int>(static_cast<unsigned char>(c)));
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

std::string JournalLine(pid_t pid, std::string_view program, std::string_view cwd,
                        std::span<const std::string> args) {
  std::string line = base::Format("%d\t%s\t%s", pid, JournalField(program), JournalField(cwd));
  for (const std::string& arg : args) {
    line += '\t';
    line += JournalField(arg);
  }
  line += '\n';
  return line;
}

base::Error AppendToJournal(const std::string& path, std::string_view line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return base::Error::New(base::Format("journal '%s': %s", path, std::strerror(errno)));
  }
  ssize_t written = ::write(fd, line.data(), line.size());
  // close may change errno, so the value left by write is kept for the message.
  int write_errno = errno;
  ::close(fd);
  // A short write is not continued, since a second write could land behind another process's line.
  if (written != static_cast<ssize_t>(line.size())) {
    return base::Error::New(
        base::Format("journal '%s': %s", path,
                     written < 0 ? std::strerror(write_errno) : "line written in part"));
  }
  return {};
}

}  // namespace fakebus
