/*
 * Runs a command loop on a thread of its own. Start makes the wake descriptor and then the reader,
 * whose thread enters Run; Loop takes lines from a LineReader, splits them with parseCmd, lets
 * applyCmd drive the target and writes the reply through the Console. Run closes done_ however
 * Loop ends, which releases whoever waits for it, and the destructor wakes and joins the thread.
 */
#include "cmd/vesk-tamsel/cmd/prompt.h"

#include <execinfo.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <utility>

#include "base/format.h"
#include "cmd/vesk-tamsel/cmd/line_reader.h"

namespace cmd {
namespace {

// The calling thread's stack, one frame a line (as far as the symbols go).
std::string StackTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  if (symbols == nullptr) return "(no stack trace)";
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += '\n';
    out += symbols[i];
  }
  // backtrace_symbols returns a single allocation that holds the pointers and the strings, so one
  // free releases it all, and only after the last string is copied.
  std::free(symbols);
  return out;
}

}  // namespace

void Console::Write(std::string_view text) {
  // Held over the whole loop, so a text that takes several writes is not mixed with another
  // thread's.
  std::lock_guard<std::mutex> lock(mu_);
  while (!text.empty()) {
    ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the output is gone: the reply is lost, the commands still run
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

ParsedCmd parseCmd(std::string_view line) {
  ParsedCmd cmd;
  bool first = true;
  for (;;) {
    size_t blank = line.find(' ');
    // Without a further blank the count is npos and the part is the whole rest. "client-config  a"
    // gives the word, then "" from the second blank, then "a".
    std::string part(line.substr(0, blank));
    if (first) {
      cmd.word = std::move(part);
      first = false;
    } else {
      cmd.args.push_back(std::move(part));
    }
    // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would not end.
    if (blank == std::string_view::npos) break;
    line.remove_prefix(blank + 1);
  }
  return cmd;
}

Reply applyCmd(PromptTarget& target, vesk::Logger& log, Console& out, const std::string& word,
               const std::vector<std::string>& args) {
  if (word == "help" || word == "?") {
    out.Write(std::string(kHelpText) + "\n");
    return {"OK"};
  }
  if (word == "wd") return {"OK: " + target.WorkDir()};
  if (word == "startup") {
    // An error tests true when it holds a failure. This one is both logged and answered; a failure
    // of client-config is only answered.
    if (base::Error err = target.Startup()) {
      log.Errorf("Error calling startup: %s", err);
      return {"ERR: " + err.Text()};
    }
    return {"OK"};
  }
  if (word == "shutdown") {
    base::IgnoreError(target.Shutdown(), "shutdown answers OK whatever the programs' ends");
    return {"OK"};
  }
  if (word == "client-config") {
    if (args.size() != 1) {
      return {base::Format("ERR: expects 1 argument (got %d)", args.size())};
    }
    base::Result<std::string> path = target.ClientConfig(args[0]);
    if (!path.ok()) return {"ERR: " + path.error().Text()};
    return {"OK: " + *path};
  }
  if (word == "quit") return {"OK", true};
  return {base::Format("ERR: unknown command '%s'", word)};
}

base::Result<std::unique_ptr<InputReader>> InputReader::Start(PromptTarget& target,
                                                              std::shared_ptr<vesk::Logger> log,
                                                              base::Event& done,
                                                              PromptOptions options) {
  // Made before the reader exists, so a failure here leaves no thread to end.
  base::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return base::Error::New(base::Format("eventfd: %s", base::ErrnoText(errno)));
  return std::unique_ptr<InputReader>(
      new InputReader(target, std::move(log), done, options, std::move(wake)));
}

InputReader::InputReader(PromptTarget& target, std::shared_ptr<vesk::Logger> log, base::Event& done,
                         PromptOptions options, base::UniqueFd wake)
    : target_(target),
      log_(std::move(log)),
      done_(done),
      options_(options),
      out_(options.out_fd),
      wake_(std::move(wake)),
      thread_([this] { Run(); }) {}

InputReader::~InputReader() {
  const uint64_t one = 1;
  // The reader thread does not reset the counter, so the wake-up also works when it is written
  // before the thread gets to its poll.
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void InputReader::Run() {
  // An exception that left the thread's function would terminate the process, so both handlers are
  // needed.
  try {
    Loop();
  } catch (const std::exception& e) {
    Fatal(e.what());
  } catch (...) {
    Fatal("unknown exception");
  }
  done_.Close();
}

void InputReader::Loop() {
  out_.Write("< OK: " + target_.WorkDir() + "\n");
  if (options_.show_prompt) out_.Write("> ");
  LineReader reader(options_.in_fd, wake_.get());
  std::string line;
  for (;;) {
    base::Error err;
    switch (reader.Next(&line, &err)) {
      case LineReader::Status::kLine:
        break;
      case LineReader::Status::kError:
        log_->Errorf("Error reading input: %s", err);
        return;
      case LineReader::Status::kEnd:
      case LineReader::Status::kStopped:
        return;
    }
    // Checked after Next and not before it, because done_ may be closed during the long wait for a
    // line.
    if (done_.IsClosed()) return;
    if (!line.empty()) {
      ParsedCmd cmd = parseCmd(line);
      Reply reply = applyCmd(target_, *log_, out_, cmd.word, cmd.args);
      out_.Write("< " + reply.text + "\n");
      // Leaves after the reply is written but before the next prompt.
      if (reply.quit) return;
    }
    if (options_.show_prompt) out_.Write("> ");
  }
}

void InputReader::Fatal(const std::string& what) {
  out_.Write(base::Format("< FATAL: %s\n", what));
  log_->Errorf("Caught fatal error: %s\n%s", what, StackTrace());
}

}  // namespace cmd
