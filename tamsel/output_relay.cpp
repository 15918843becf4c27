#include "tamsel/output_relay.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace tamsel {
namespace {

// Once Finish() was called, a stream is read until it is empty, but no further than this: a
// background writer that never pauses cannot hold the relay forever.
constexpr size_t kFinishDrainLimit = size_t{4} << 20;

// Cuts a stream into lines and logs each one.
class LineLogger {
 public:
  LineLogger(std::string prefix, std::shared_ptr<vesk::Logger> log)
      : prefix_(std::move(prefix)), log_(std::move(log)) {}

  void Feed(std::string_view data) {
    for (;;) {
      size_t nl = data.find('\n');
      pending_.append(data.substr(0, nl));
      SplitLong();
      if (nl == std::string_view::npos) return;
      data.remove_prefix(nl + 1);
      EndLine();
    }
  }

  // The stream ended: a last line without "\n" is still a line.
  void Flush() {
    if (!pending_.empty()) EndLine();
  }

 private:
  void EndLine() {
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    Write(pending_);
    pending_.clear();
  }

  // Logs full pieces of an over-long line, keeping at most a line of kMaxLine bytes and its
  // "\r" pending.
  void SplitLong() {
    size_t start = 0;
    while (pending_.size() - start > OutputRelay::kMaxLine + 1) {
      Write(std::string_view(pending_).substr(start, OutputRelay::kMaxLine));
      start += OutputRelay::kMaxLine;
    }
    pending_.erase(0, start);
  }

  void Write(std::string_view line) {
    // The line is an argument, never part of the format.
    std::string text = prefix_;
    text.append(line);
    log_->Noticef("%s", text);
  }

  const std::string prefix_;
  const std::shared_ptr<vesk::Logger> log_;
  std::string pending_;
};

// Relays one stream until it ends, fails, or (after `cancel` turned readable) runs dry.
void Pump(int fd, int cancel, LineLogger lines) {
  std::vector<char> buf(64 * 1024);
  bool finishing = false;
  size_t drained = 0;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n > 0) {
      lines.Feed(std::string_view(buf.data(), static_cast<size_t>(n)));
      if (finishing && (drained += static_cast<size_t>(n)) >= kFinishDrainLimit) break;
      continue;
    }
    if (n == 0) break;  // every writer has gone
    if (errno == EINTR) continue;
    if (errno != EAGAIN) break;  // a read failure ends the relay silently
    if (finishing) break;
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) finishing = true;
  }
  lines.Flush();
}

}  // namespace

OutputRelay::OutputRelay(std::string_view name, base::UniqueFd out, base::UniqueFd err,
                         base::UniqueFd cancel, std::shared_ptr<vesk::Logger> log)
    : cancel_(std::move(cancel)), out_(std::move(out)), err_(std::move(err)) {
  const std::string n(name);
  out_thread_ =
      std::jthread(Pump, out_.get(), cancel_.get(), LineLogger("-- " + n + ":out -- ", log));
  err_thread_ =
      std::jthread(Pump, err_.get(), cancel_.get(), LineLogger("-- " + n + ":err -- ", log));
}

OutputRelay::~OutputRelay() { Finish(); }

void OutputRelay::Finish() {
  if (!out_thread_.joinable() && !err_thread_.joinable()) return;
  const uint64_t one = 1;
  // The eventfd stays readable: both threads see it, whenever they next look.
  while (::write(cancel_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (out_thread_.joinable()) out_thread_.join();
  if (err_thread_.joinable()) err_thread_.join();
  // Only now, with no thread reading them, are the descriptors closed.
  out_.reset();
  err_.reset();
  cancel_.reset();
}

base::Result<std::unique_ptr<OutputRelay>> captureCmdOutputs(std::string_view name,
                                                             base::Process& cmd,
                                                             std::shared_ptr<vesk::Logger> log) {
  base::Result<base::UniqueFd> out = cmd.StdoutPipe();
  if (!out.ok()) return out.error();
  base::Result<base::UniqueFd> err = cmd.StderrPipe();
  if (!err.ok()) return err.error();
  int efd = ::eventfd(0, EFD_CLOEXEC);
  if (efd < 0) return base::Error::New("eventfd: " + base::ErrnoText(errno));
  return std::make_unique<OutputRelay>(name, std::move(*out), std::move(*err), base::UniqueFd(efd),
                                       std::move(log));
}

}  // namespace tamsel
