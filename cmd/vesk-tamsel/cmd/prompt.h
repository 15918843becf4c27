// The interactive prompt of `vesk-tamsel run`: a line protocol on standard input and output.
//
// An InputReader runs the prompt on a thread of its own:
//   1. it prints the greeting "< OK: <work directory>\n", then the prompt "> " (no newline)
//      unless the prompt is switched off;
//   2. for each input line (see LineReader): an empty line gets no reply; any other line is
//      split with parseCmd, executed with applyCmd, and answered with "< <reply>\n"; after
//      `quit` nothing more is printed; otherwise the prompt follows (also after an empty line);
//   3. at the end of input, after `quit` or a read error ("Error reading input: %s", logged)
//      it closes `done`.
// Commands run one at a time: `startup` and `shutdown` hold the prompt until they return.
//
// A fault while a line is handled (an exception out of a command) prints "< FATAL: <what>\n",
// logs "Caught fatal error: %s\n%s" with the fault and the reader's stack trace, and closes
// `done`; the process goes on and closes the environment.
//
// Once `done` is closed (by a signal, say) the reader executes no further line: the run is
// closing the environment, and a `startup` now would start programs nobody stops. The owner
// ends the reader by destroying it, which wakes it from its wait for input and joins it (a
// command under way finishes first).
//
// Everything written to the output goes through one Console, one write(2) per text, so replies
// are never buffered and a reader on a pipe sees the prompt at once.

#ifndef VESK_CMD_VESK_TAMSEL_CMD_PROMPT_H_
#define VESK_CMD_VESK_TAMSEL_CMD_PROMPT_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/event.h"
#include "base/process.h"
#include "tamsel/tamsel.h"
#include "vesk/logger/logger.h"

namespace cmd {

// The exact help text of `help` and `?` (printed with a newline).
inline constexpr std::string_view kHelpText =
    "Valid commands are:\n"
    "    client-config <name> returns the configuration path of a client\n"
    "\twd                   returns the environment work directory\n"
    "    startup              start the clients\n"
    "    shutdown             shutdown the clients\n"
    "    quit                 shutdown everything and quit\n"
    "    help, ?              this help";

// What the prompt drives: the orchestrator (TamselTarget), or a stand-in in tests. Calls come
// from the reader thread only.
class PromptTarget {
 public:
  virtual ~PromptTarget() = default;
  virtual std::string WorkDir() const = 0;
  virtual base::Error Startup() = 0;
  virtual base::Error Shutdown() = 0;
  virtual base::Result<std::string> ClientConfig(const std::string& name) const = 0;
};

// The orchestrator as a prompt target. `t` must outlive it.
class TamselTarget final : public PromptTarget {
 public:
  explicit TamselTarget(tamsel::Tamsel& t) : t_(t) {}
  std::string WorkDir() const override { return t_.WorkDir(); }
  base::Error Startup() override { return t_.Startup(); }
  base::Error Shutdown() override { return t_.Shutdown(); }
  base::Result<std::string> ClientConfig(const std::string& name) const override {
    return t_.ClientConfig(name);
  }

 private:
  tamsel::Tamsel& t_;
};

// An output shared by threads: each Write is one complete, unbuffered write. Does not own the
// descriptor.
class Console {
 public:
  explicit Console(int fd) : fd_(fd) {}
  void Write(std::string_view text);

 private:
  std::mutex mu_;
  const int fd_;
};

// A command line: the line split at every single blank. Two blanks in a row give an empty
// argument, a leading blank an empty command word; tabs are part of a word.
struct ParsedCmd {
  std::string word;
  std::vector<std::string> args;
};
ParsedCmd parseCmd(std::string_view line);

struct Reply {
  std::string text;  // printed as "< <text>"
  bool quit = false;
};

// Executes one command; `help` and `?` print the help text on `out` first. The command word
// is matched exactly. Exceptions of the target pass through.
Reply applyCmd(PromptTarget& target, vesk::Logger& log, Console& out, const std::string& word,
               const std::vector<std::string>& args);

struct PromptOptions {
  int in_fd = 0;   // standard input
  int out_fd = 1;  // standard output
  bool show_prompt = true;
};

// The prompt's input reader thread (see the top of this file).
// Ownership: `target`, `done` and the descriptors must outlive the reader.
class InputReader {
 public:
  // Starts the thread. Fails only when the wake eventfd cannot be made.
  static base::Result<std::unique_ptr<InputReader>> Start(PromptTarget& target,
                                                          std::shared_ptr<vesk::Logger> log,
                                                          base::Event& done, PromptOptions options);
  // Wakes the thread if it waits for input and joins it.
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

 private:
  InputReader(PromptTarget& target, std::shared_ptr<vesk::Logger> log, base::Event& done,
              PromptOptions options, base::UniqueFd wake);
  void Run();
  void Loop();
  void Fatal(const std::string& what);

  PromptTarget& target_;
  const std::shared_ptr<vesk::Logger> log_;
  base::Event& done_;
  const PromptOptions options_;
  Console out_;
  base::UniqueFd wake_;
  std::jthread thread_;  // last: joined before the fields it reads go
};

}  // namespace cmd

#endif  // VESK_CMD_VESK_TAMSEL_CMD_PROMPT_H_
