/*
 * Checks the command runner and the must/catcher pair against real /bin/sh children, with no fake
 * process layer. A Fixture pairs a runner for a given script with a logger that records formatted
 * lines, so a test can compare the returned value or error and the exact log it left behind.
 * Tables of cases build a new Fixture for each case, which keeps the log of one case out of the
 * next. The expected texts are spelled out in full, so a change of wording in the runner shows up
 * here.
 */
#include "tamsel/cmd_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/process.h"
#include "tamsel/must.h"

namespace tamsel {
namespace {

namespace fs = std::filesystem;

// Records every line, formatted, with its level.
class RecordingLogger : public vesk::Logger {
 public:
  struct Line {
    vesk::LogLevel level;
    std::string text;
    bool operator==(const Line&) const = default;
  };
  bool Enabled(vesk::LogLevel) const override { return true; }
  // Formats at once under the lock, so a recorded line holds its own text and does not depend on
  // the arguments living on after the call.
  void Log(vesk::LogLevel level, std::string_view format, base::FormatArgs args) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back({level, base::VFormat(format, args)});
  }
  // Returns a copy, so the caller can compare it after the lock is released.
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<Line> lines_;
};

using L = vesk::LogLevel;
using Line = RecordingLogger::Line;

// A runner whose program is a shell script: the words arrive as "$@".
struct Fixture {
  std::shared_ptr<RecordingLogger> log = std::make_shared<RecordingLogger>();
  // With "sh -c script", the argument after the script becomes $0. The extra "sh" fills that
  // place, so the first word of a call arrives as $1 and "$@" holds the words alone.
  CmdRunner Shell(const std::string& script) const {
    return CmdRunner{"", "/bin/sh", {"-c", script, "sh"}, log};
  }
};

// Covers output from both streams in the order written, empty output, output without a final line
// break, a non-zero exit and death by signal. The "100%" case shows that a percent sign in the
// output is not read as part of a format.
TEST(CmdRunnerTest, RunLogsWordsAndOutput) {
  struct Case {
    std::string script;
    Words words;
    std::vector<Line> log;
    std::string error;
  } cases[] = {
      {"echo \"$@\"; echo err >&2; echo end",
       {"pipeline", "status", "p1"},
       {{L::kNotice, "pipeline status p1: pipeline status p1\nerr\nend\n"}},
       ""},
      {"true", {"key", "generate"}, {{L::kNotice, "key generate: "}}, ""},
      {"printf 'no newline'", {}, {{L::kNotice, ": no newline"}}, ""},
      {"echo 100%; echo oops >&2; exit 3",
       {"account", "accept", "ctl"},
       {{L::kError, "'account accept ctl': 100%\noops\n"}},
       "Could not run 'account accept ctl': exit status 3"},
      {"kill -TERM $$",
       {"serve"},
       {{L::kError, "'serve': "}},
       "Could not run 'serve': signal: terminated"},
  };
  for (const auto& c : cases) {
    Fixture f;
    base::Error err = f.Shell(c.script).Run(c.words);
    EXPECT_EQ(err.Text(), c.error) << c.script;
    EXPECT_EQ(f.log->Lines(), c.log) << c.script;
  }
}

// The wrapped error must still carry the exit status as data, so that callers can read the code 4
// without parsing the message.
TEST(CmdRunnerTest, FailureKeepsTheProcessError) {
  Fixture f;
  base::Error err = f.Shell("exit 4").Run({"x"});
  ASSERT_NE(err.Detail<base::ExitError>(), nullptr);
  EXPECT_EQ(err.Detail<base::ExitError>()->status.ExitCode(), 4);
}

// A path with a slash fails when it is executed, while a bare name fails earlier, in the search of
// $PATH; the two messages differ accordingly. In both cases the child wrote nothing, so the logged
// output is empty, and the base arguments "--config c.yaml" do not appear.
TEST(CmdRunnerTest, StartFailureIsReportedWithTheWords) {
  Fixture f;
  CmdRunner missing{"", "/nonexistent/veskctl", {"--config", "c.yaml"}, f.log};
  EXPECT_EQ(missing.Run({"register"}).Text(),
            "Could not run 'register': fork/exec /nonexistent/veskctl: no such file or directory");
  CmdRunner unknown{"", "vt-no-such-veskctl", {}, f.log};
  EXPECT_EQ(unknown.Run({"register"}).Text(),
            "Could not run 'register': exec: \"vt-no-such-veskctl\": executable file not found in "
            "$PATH");
  EXPECT_EQ(f.log->Lines(),
            (std::vector<Line>{{L::kError, "'register': "}, {L::kError, "'register': "}}));
}

TEST(CmdRunnerTest, RunsInDirWithArgsBeforeWordsAndNullInput) {
  Fixture f;
  // pwd may print the resolved directory, so the path is made canonical first; a temporary
  // directory behind a symbolic link would otherwise not compare equal.
  fs::path dir = fs::canonical(fs::temp_directory_path());
  // The closing cat returns at once only because standard input is the null device; with an
  // inherited terminal it would wait for input.
  CmdRunner r{
      dir.string(), "/bin/sh", {"-c", "pwd; echo \"$@\"; cat", "sh", "--config", "c.yaml"}, f.log};
  RunOutput out = r.RunReadOutput({"account", "list"});
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.output, dir.string() + "\n--config c.yaml account list\n");
  EXPECT_TRUE(f.log->Lines().empty());
}

TEST(CmdRunnerTest, SecretWordsReachTheChildButNoText) {
  Fixture f;
  Words words = {"account", "set-apikey", "acme", Secret("s3cr3t-key")};
  // The key is the fourth word, so "got-it" proves that the child received it unmasked. The exit
  // status 1 then forces both a log line and an error, the two texts that must show the mask
  // instead.
  base::Error err = f.Shell("[ \"$4\" = s3cr3t-key ] && echo got-it; exit 1").Run(words);
  EXPECT_EQ(err.Text(), "Could not run 'account set-apikey acme ********': exit status 1");
  EXPECT_EQ(f.log->Lines(),
            (std::vector<Line>{{L::kError, "'account set-apikey acme ********': got-it\n"}}));
  // must quotes words as well, through its own message, so the mask is checked there too.
  try {
    must(base::Error::New("boom"), words);
    FAIL() << "must did not raise";
  } catch (const MustError& e) {
    EXPECT_EQ(e.error().Text(), "account set-apikey acme ********: boom");
  }
}

TEST(CmdRunnerTest, RunReadOutputReturnsOutputEvenOnFailure) {
  Fixture f;
  RunOutput ok = f.Shell("echo a; echo b >&2; echo c").RunReadOutput({"w"});
  EXPECT_FALSE(ok.error);
  EXPECT_EQ(ok.output, "a\nb\nc\n");
  EXPECT_TRUE(f.log->Lines().empty());

  RunOutput bad = f.Shell("echo partial; exit 2").RunReadOutput({"w"});
  EXPECT_EQ(bad.output, "partial\n");
  EXPECT_EQ(bad.error.Text(), "Could not run 'w': exit status 2");
  EXPECT_EQ(f.log->Lines(), (std::vector<Line>{{L::kError, "'w': partial\n"}}));
}

// Two million bytes are far more than a pipe usually holds. A runner that waited for the child
// before reading would hang here, since the child could not finish writing.
TEST(CmdRunnerTest, LargeOutputDoesNotDeadlock) {
  Fixture f;
  RunOutput out =
      f.Shell("head -c 2000000 /dev/zero | tr '\\0' x; echo; echo done >&2").RunReadOutput({});
  EXPECT_FALSE(out.error);
  // The 6 extra bytes are the line break from the plain echo and the five of "done\n".
  EXPECT_EQ(out.output.size(), 2000000u + 6u);
  EXPECT_EQ(out.output.substr(2000000), "\ndone\n");
}

// Pieces are split at "\n" only: "l\r\n" gives "l\r" and "", and the last non-empty one keeps its
// "\r". For "\n\n" all pieces are empty, which gives the empty text and no error.
TEST(CmdRunnerTest, RunReadLastLine) {
  struct Case {
    std::string output, want;
  } cases[] = {
      {"a\nb\n\n", "b"}, {"x", "x"}, {"", ""}, {"l\r\n", "l\r"}, {"\n\n", ""}, {" b \n", " b "},
  };
  for (const auto& c : cases) {
    Fixture f;
    // The wanted output travels as the word $1 and is printed with '%s', so the shell does not
    // interpret its backslashes or percent signs.
    base::Result<std::string> got = f.Shell("printf '%s' \"$1\"").RunReadLastLine({c.output});
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want) << base::Quote(c.output);
    EXPECT_TRUE(f.log->Lines().empty());
  }

  Fixture f;
  base::Result<std::string> failed = f.Shell("echo line; exit 1").RunReadLastLine({"id"});
  EXPECT_EQ(failed.error().Text(), "Could not run 'id': exit status 1");
  EXPECT_EQ(f.log->Lines(), (std::vector<Line>{{L::kError, "'id': line\n"}}));
}

// In the second case the optional group takes no part on "id=1" and yields "" so that each entry
// has the same length. A pattern without groups gives an empty entry per matching line, which
// still tells how many lines matched.
TEST(CmdRunnerTest, RunReadAndFindSubmatchListsLastLineFirst) {
  using Matches = std::vector<std::vector<std::string>>;
  struct Case {
    std::string pattern, script;
    Matches want;
    std::string error;
  } cases[] = {
      {R"(id=(\d+))", "printf 'id=1\\nnone\\nid=33\\n'", {{"33"}, {"1"}}, ""},
      {R"(id=(\d+)(x)?)", "printf 'id=1\\nid=2x'", {{"2", "x"}, {"1", ""}}, ""},
      {R"(id)", "printf 'id\\nno\\nid\\n'", {{}, {}}, ""},
      {R"(id=(\d+))", "echo id=7; exit 5", {{"7"}}, "Could not run 'show': exit status 5"},
  };
  for (const auto& c : cases) {
    Fixture f;
    testing::internal::CaptureStdout();
    Submatches got = f.Shell(c.script).RunReadAndFindSubmatch(std::regex(c.pattern), {"show"});
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(got.matches, c.want) << c.script;
    EXPECT_EQ(got.error.Text(), c.error) << c.script;
    // This check has to come before the plain run below, which uses the same logger and does log
    // an error line for the script that exits with 5.
    EXPECT_TRUE(f.log->Lines().empty()) << c.script;
    // The whole output and one line break.
    RunOutput plain = f.Shell(c.script).RunReadOutput({});
    EXPECT_EQ(printed, plain.output + "\n");
  }
}

TEST(MustTest, MustRaisesOnlyErrors) {
  must(base::Error());  // nothing happens
  base::Error cause = base::Error::New("boom");
  struct Case {
    Words words;
    std::string want;
  } cases[] = {{{}, ": boom"}, {{"account", "accept", "ctl"}, "account accept ctl: boom"}};
  // The raised error gets the joined words in front and still wraps its cause. Without words the
  // prefix is empty, which leaves ": boom".
  for (const auto& c : cases) {
    base::Error got = catcher([&] { must(cause, c.words); });
    EXPECT_EQ(got.Text(), c.want);
    EXPECT_TRUE(got.Is(cause));
  }
}

// The third command must leave no trace: the log ends with the failure of the second, and the
// error is that of the failed run, with no further prefix.
TEST(MustTest, CatcherStopsTheStepAtTheFirstRaise) {
  Fixture f;
  CmdRunner ok = f.Shell("echo ran");
  CmdRunner bad = f.Shell("exit 1");
  base::Error got = catcher([&] {
    ok.MustRun({"key", "generate"});
    bad.MustRun({"account", "accept", "ctl"});
    ok.MustRun({"register"});  // never reached
  });
  EXPECT_EQ(got.Text(), "Could not run 'account accept ctl': exit status 1");
  EXPECT_EQ(f.log->Lines(), (std::vector<Line>{{L::kNotice, "key generate: ran\n"},
                                               {L::kError, "'account accept ctl': "}}));

  // A step that returns normally keeps its own result.
  EXPECT_FALSE(catcher([] {}));
  base::Error own = base::Error::New("own");
  EXPECT_EQ(catcher([&] { return own; }), own);
  // Any raised error value is a result, the raise of MustRun keeping the very error.
  EXPECT_EQ(catcher([&]() -> base::Error { throw base::ErrorException(own); }), own);
}

// Only raised error values become results; a logic error, an int or a plain runtime_error must
// leave the catcher as thrown, so that it does not hide programming faults.
TEST(MustTest, OtherRaisesPassThroughTheCatcher) {
  // Each call throws, so there is no result to look at.
  auto call = [](auto step) { base::IgnoreError(catcher(step), "it throws"); };
  EXPECT_THROW(call([] { throw std::logic_error("programming fault"); }), std::logic_error);
  EXPECT_THROW(call([] { throw 42; }), int);
  EXPECT_THROW(call([] { throw std::runtime_error("not an error value"); }), std::runtime_error);
}

}  // namespace
}  // namespace tamsel
