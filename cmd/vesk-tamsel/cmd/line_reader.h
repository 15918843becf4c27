// LineReader: reads the prompt's input lines from a file descriptor.
//
// A line ends at a newline; one carriage return right before the newline is dropped, and the
// last line may lack its newline (its carriage return is dropped too). The reader holds at
// most kMaxLineBuffer bytes at a time, so a line may hold at most 65535 bytes plus its
// newline; a longer one is a read error ("input line longer than 65535 bytes") and reading
// stops there.
//
// While it waits for input the reader also watches a wake descriptor (an eventfd, say): once
// that turns readable, Next() reports kStopped, so the thread that reads can be joined even
// though no input comes.
//
// Ownership: the descriptors are not owned and must stay open while the reader is used.
// Thread-safety: one thread at a time.

#ifndef VESK_CMD_VESK_TAMSEL_CMD_LINE_READER_H_
#define VESK_CMD_VESK_TAMSEL_CMD_LINE_READER_H_

#include <cstddef>
#include <string>

#include "base/error.h"

namespace cmd {

class LineReader {
 public:
  static constexpr size_t kMaxLineBuffer = 65536;

  enum class Status {
    kLine,     // *line holds the next line
    kEnd,      // the input has ended
    kError,    // reading failed; *err says why; nothing more is read
    kStopped,  // the wake descriptor turned readable
  };

  // `wake_fd` may be -1 (never woken).
  LineReader(int fd, int wake_fd) : fd_(fd), wake_fd_(wake_fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  Status Next(std::string* line, base::Error* err);

 private:
  // Reads more input into buf_. Returns kLine when bytes (or the end of input) arrived.
  Status Fill(base::Error* err);

  const int fd_;
  const int wake_fd_;
  std::string buf_;
  bool eof_ = false;
  base::Error failed_;
};

}  // namespace cmd

#endif  // VESK_CMD_VESK_TAMSEL_CMD_LINE_READER_H_
