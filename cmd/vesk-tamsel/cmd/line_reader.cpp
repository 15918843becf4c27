/*
 * Splits a byte stream into lines through one buffer and two states that, once set, stay set: end
 * of input and failure. Next serves a line already in buf_, then the unterminated rest at end of
 * input, and calls Fill only when it has neither. Fill blocks in poll and returns after one
 * successful read, so Next scans the buffer again.
 */
#include "cmd/vesk-tamsel/cmd/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "base/process.h"

namespace cmd {
namespace {

void DropCR(std::string* line) {
  if (!line->empty() && line->back() == '\r') line->pop_back();
}

}  // namespace

LineReader::Status LineReader::Next(std::string* line, base::Error* err) {
  for (;;) {
    if (failed_) {
      *err = failed_;
      return Status::kError;
    }
    size_t nl = buf_.find('\n');
    if (nl != std::string::npos) {
      line->assign(buf_, 0, nl);
      buf_.erase(0, nl + 1);
      DropCR(line);
      return Status::kLine;
    }
    if (eof_) {
      if (buf_.empty()) return Status::kEnd;
      line->swap(buf_);
      buf_.clear();
      DropCR(line);
      return Status::kLine;
    }
    // Tested after the newline search, so 65535 bytes plus a newline still pass. It also keeps
    // `room` in Fill above zero; a zero-length read would return 0 and look like end of input.
    if (buf_.size() >= kMaxLineBuffer) {
      failed_ =
          base::Error::New(base::Format("input line longer than %d bytes", kMaxLineBuffer - 1));
      continue;
    }
    Status st = Fill(err);
    if (st != Status::kLine) return st;
  }
}

LineReader::Status LineReader::Fill(base::Error* err) {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int n = ::poll(fds, wake_fd_ >= 0 ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed_ = base::Error::New(base::Format("poll /dev/stdin: %s", base::ErrnoText(errno)));
      *err = failed_;
      return Status::kError;
    }
    // Looked at before the input, so a stop wins when both are ready. The descriptor is not
    // drained, so a later Fill stops too.
    if (wake_fd_ >= 0 && fds[1].revents != 0) return Status::kStopped;
    if (fds[0].revents == 0) continue;
    // Readable, hung up or invalid: read() tells which.
    char chunk[4096];
    size_t room = kMaxLineBuffer - buf_.size();
    ssize_t got = ::read(fd_, chunk, room < sizeof chunk ? room : sizeof chunk);
    if (got > 0) {
      buf_.append(chunk, static_cast<size_t>(got));
      return Status::kLine;
    }
    if (got == 0) {
      eof_ = true;
      return Status::kLine;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    failed_ = base::Error::New(base::Format("read /dev/stdin: %s", base::ErrnoText(errno)));
    *err = failed_;
    return Status::kError;
  }
}

}  // namespace cmd
