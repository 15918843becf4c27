// The prompt over a stand-in orchestrator: command splitting, replies, line reading limits,
// the panic guard, and how the reader ends.

#include "cmd/vesk-tamsel/cmd/prompt.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/format.h"

namespace cmd {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The transcripts build their expected help from this same constant and so cannot notice an edit;
// this check stops the build when the length changes.
static_assert(kHelpText.size() == 326);

// Accepts every level and marks errors with a prefix, so a test that expects no lines rules out
// messages of any level, not only errors.
class RecordingLogger : public vesk::Logger {
 public:
  bool Enabled(vesk::LogLevel) const override { return true; }
  void Log(vesk::LogLevel level, std::string_view format, base::FormatArgs args) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back((level == vesk::LogLevel::kError ? "[ERR] " : "[---] ") +
                     base::VFormat(format, args));
  }
  // Returns a copy made under the lock, so the caller can look at it while the reader thread may
  // still log.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Answers like the orchestrator with one client "a"; records what it is asked to do.
class FakeTarget : public PromptTarget {
 public:
  std::string WorkDir() const override { return "/wd"; }
  base::Error Startup() override {
    calls.push_back("startup");
    // The call is recorded before the throw, so a test can tell how often startup was reached even
    // when it failed.
    if (throw_on_startup) throw std::runtime_error("boom");
    return startup_error;
  }
  base::Error Shutdown() override {
    calls.push_back("shutdown");
    // Fails each time, so an "OK" reply to shutdown shows that the result is ignored.
    return base::Error::New("ignored");
  }
  base::Result<std::string> ClientConfig(const std::string& name) const override {
    if (name == "a") return std::string("/wd/client-a/vesk-client.yaml");
    return base::Error::New(base::Format("No such client: %s", name));
  }

  // Empty by default, which makes Startup succeed; a test assigns an error to make it fail.
  base::Error startup_error;
  bool throw_on_startup = false;
  std::vector<std::string> calls;  // written by the reader thread, read after it is joined
};

// A file in memory holding `content`, positioned at its start.
base::UniqueFd MemFile(const std::string& content) {
  // Poll reports such a file as ready at once and a read at its end returns 0, so the prompt sees
  // the end of input without a writer having to close anything.
  base::UniqueFd fd(::memfd_create("prompt-test", MFD_CLOEXEC));
  EXPECT_TRUE(fd);
  EXPECT_EQ(::write(fd.get(), content.data(), content.size()),
            static_cast<ssize_t>(content.size()));
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

// Moves the offset that writes through the same descriptor use as well, so call it only once the
// reader is joined.
std::string ReadAll(int fd) {
  ::lseek(fd, 0, SEEK_SET);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

struct Session {
  std::string out;
  std::vector<std::string> log;
};

// Runs the prompt on `input` until it closes `done`, and returns what it wrote.
Session RunPrompt(FakeTarget& target, const std::string& input, bool show_prompt = true) {
  base::UniqueFd in = MemFile(input);
  base::UniqueFd out = MemFile("");
  auto log = std::make_shared<RecordingLogger>();
  base::Event done;
  {
    // Declared in an inner scope so that the thread is joined before the output, the log and the
    // target's calls are read.
    auto reader = InputReader::Start(target, log, done, {in.get(), out.get(), show_prompt});
    EXPECT_TRUE(reader.ok()) << reader.error().Text();
    // Needed before the reader is destroyed: Fill looks at the wake descriptor before the input,
    // so an early wake-up could end the prompt with lines still unread.
    done.Wait();
  }
  return {ReadAll(out.get()), log->Lines()};
}

TEST(ParseCmd, SplitsAtEverySingleBlank) {
  // The edges are blanks without a word next to them: a trailing blank adds one empty argument,
  // and a single blank alone gives an empty word plus an empty argument.
  struct Case {
    std::string line;
    std::string word;
    std::vector<std::string> args;
  } cases[] = {
      {"wd", "wd", {}},
      {"client-config a", "client-config", {"a"}},
      {"client-config  a", "client-config", {"", "a"}},
      {"client-config ", "client-config", {""}},
      {" ", "", {""}},
      {" wd", "", {"wd"}},
      {"a\tb c", "a\tb", {"c"}},
  };
  for (const Case& c : cases) {
    ParsedCmd got = parseCmd(c.line);
    EXPECT_EQ(got.word, c.word) << base::Format("%q", c.line);
    EXPECT_EQ(got.args, c.args) << base::Format("%q", c.line);
  }
}

const std::string kHelp = std::string(kHelpText) + "\n";

TEST(Prompt, Transcripts) {
  // With its newline this is 65536 bytes, exactly what the line reader may hold; one byte more is
  // the error tested further down.
  const std::string long_word(65535, 'x');
  // Input is not echoed, so a prompt and the reply after it stand on one line: "> < OK: /wd". Two
  // empty lines give three prompts in a row, one after the greeting and one for each line.
  struct Case {
    const char* name;
    std::string input;
    bool show_prompt;
    std::string out;
    // Empty unless a case says otherwise, which also checks that the command starts or stops
    // nothing. The target does not record wd and client-config.
    std::vector<std::string> calls = {};  // what the target was asked to do
  } cases[] = {
      {"empty input", "", true, "< OK: /wd\n> "},
      {"empty input, no prompt", "", false, "< OK: /wd\n"},
      {"wd and its arguments", "wd\nwd x y\n", true, "< OK: /wd\n> < OK: /wd\n> < OK: /wd\n> "},
      {"help and ?", "help\n?\n", true, "< OK: /wd\n> " + kHelp + "< OK\n> " + kHelp + "< OK\n> "},
      {"words are case-sensitive", "HELP\n", true,
       "< OK: /wd\n> < ERR: unknown command 'HELP'\n> "},
      {"a blank alone is the empty word", " \n", true,
       "< OK: /wd\n> < ERR: unknown command ''\n> "},
      {"an empty line gets only a prompt", "\n\n", true, "< OK: /wd\n> > > "},
      {"client-config", "client-config a\nclient-config\nclient-config a b\n", true,
       "< OK: /wd\n> < OK: /wd/client-a/vesk-client.yaml\n"
       "> < ERR: expects 1 argument (got 0)\n"
       "> < ERR: expects 1 argument (got 2)\n> "},
      {"client-config with blanks", "client-config \nclient-config  a\n", true,
       "< OK: /wd\n> < ERR: No such client: \n> < ERR: expects 1 argument (got 2)\n> "},
      {"shutdown ignores its result", "shutdown\n", true, "< OK: /wd\n> < OK\n> ", {"shutdown"}},
      {"quit ends the prompt", "quit\nwd\n", true, "< OK: /wd\n> < OK\n"},
      {"no prompt", "wd\n\nquit\n", false, "< OK: /wd\n< OK: /wd\n< OK\n"},
      {"CRLF lines", "wd\r\nquit\r\n", true, "< OK: /wd\n> < OK: /wd\n> < OK\n"},
      {"one CR only is dropped", "wd\r\r\n", true,
       "< OK: /wd\n> < ERR: unknown command 'wd\r'\n> "},
      {"the last line needs no newline", "wd\nquit\r", true, "< OK: /wd\n> < OK: /wd\n> < OK\n"},
      {"the longest line", long_word + "\n", false,
       "< OK: /wd\n< ERR: unknown command '" + long_word + "'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new target for each case, so recorded calls do not carry over.
    FakeTarget target;
    Session s = RunPrompt(target, c.input, c.show_prompt);
    EXPECT_EQ(s.out, c.out);
    // Unknown commands and wrong arguments are answered on the output only, not logged.
    EXPECT_THAT(s.log, IsEmpty());
    EXPECT_EQ(target.calls, c.calls);
  }
}

TEST(Prompt, StartupRepliesWithTheFailureAndLogsIt) {
  FakeTarget target;
  Session ok = RunPrompt(target, "startup\n");
  EXPECT_EQ(ok.out, "< OK: /wd\n> < OK\n> ");
  EXPECT_THAT(ok.log, IsEmpty());

  target.startup_error = base::Error::New("Client 'a' already running");
  // The wd after the failed startup must still be answered: an error reply does not end the
  // prompt.
  Session failed = RunPrompt(target, "startup\nwd\n");
  EXPECT_EQ(failed.out, "< OK: /wd\n> < ERR: Client 'a' already running\n> < OK: /wd\n> ");
  EXPECT_THAT(failed.log, ElementsAre("[ERR] Error calling startup: Client 'a' already running"));
  // One startup from each session, as both ran on the same target.
  EXPECT_THAT(target.calls, ElementsAre("startup", "startup"));
}

TEST(Prompt, OverlongLineIsAReadErrorThatEndsThePrompt) {
  FakeTarget target;
  // The 65536 bytes fill the buffer before a newline is found, so reading stops and the startup
  // behind it is not executed. With the prompt off, only the greeting is left on the output.
  Session s = RunPrompt(target, std::string(65536, 'x') + "\nstartup\n", false);
  EXPECT_EQ(s.out, "< OK: /wd\n");
  EXPECT_THAT(s.log, ElementsAre("[ERR] Error reading input: input line longer than 65535 bytes"));
  EXPECT_THAT(target.calls, IsEmpty());

  // 65535 bytes and a CR do not leave room for the newline either.
  Session crlf = RunPrompt(target, std::string(65535, 'x') + "\r\n", false);
  EXPECT_EQ(crlf.out, "< OK: /wd\n");
  EXPECT_THAT(crlf.log,
              ElementsAre("[ERR] Error reading input: input line longer than 65535 bytes"));
}

TEST(Prompt, FaultInACommandIsCaughtReportedAndEndsThePrompt) {
  FakeTarget target;
  target.throw_on_startup = true;
  // The second startup is there to show that the loop is not resumed after the exception: the
  // target must have recorded just one.
  Session s = RunPrompt(target, "startup\nstartup\n");
  EXPECT_EQ(s.out, "< OK: /wd\n> < FATAL: boom\n");
  ASSERT_EQ(s.log.size(), 1u);
  EXPECT_THAT(s.log[0], StartsWith("[ERR] Caught fatal error: boom\n"));
  // Only the presence of a trace is checked, since its frames differ from build to build.
  EXPECT_GT(s.log[0].size(), std::string("[ERR] Caught fatal error: boom\n").size())
      << "the stack trace is missing";
  EXPECT_THAT(target.calls, ElementsAre("startup"));
}

TEST(Prompt, RunsNothingOnceDoneIsClosed) {
  // The run is closing (a signal closed done): a line that arrives now is not executed.
  FakeTarget target;
  base::UniqueFd in = MemFile("startup\n");
  base::UniqueFd out = MemFile("");
  base::Event done;
  // Closed before the reader starts, so the result does not depend on which thread is faster.
  done.Close();
  {
    auto reader = InputReader::Start(target, std::make_shared<RecordingLogger>(), done,
                                     {in.get(), out.get(), true});
    ASSERT_TRUE(reader.ok());
  }
  // Holds on both paths: the destructor's wake-up may stop the reader before it reads the line, or
  // the line is read and then dropped because done is closed.
  EXPECT_THAT(target.calls, IsEmpty());
  EXPECT_THAT(ReadAll(out.get()), StartsWith("< OK: /wd\n"));
}

TEST(Prompt, DestroyingTheReaderEndsItsWaitForInput) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  // The write end must stay open for the whole test. Closing it would signal end of input, and the
  // reader would end without being woken.
  base::UniqueFd read_end(p[0]), write_end(p[1]);  // nothing is ever written
  FakeTarget target;
  base::UniqueFd out = MemFile("");
  base::Event done;
  {
    auto reader = InputReader::Start(target, std::make_shared<RecordingLogger>(), done,
                                     {read_end.get(), out.get(), true});
    ASSERT_TRUE(reader.ok());
  }  // joins: would hang if the reader stayed blocked on the pipe
  // Being stopped closes done as well, since Run does so after every return from Loop.
  EXPECT_TRUE(done.IsClosed());
  // The greeting and the first prompt are written before the first wait, so they are there even
  // when the wake-up comes at once.
  EXPECT_EQ(ReadAll(out.get()), "< OK: /wd\n> ");
}

}  // namespace
}  // namespace cmd
