/*
 * Checks the exact bytes a StdLogger writes, using a pipe in place of the console and a temporary
 * directory for file loggers. A table of cases covers the layout, a counting Probe shows that
 * disabled levels format nothing, and several threads writing long lines test the lock. The paths
 * that end the process run as death tests, which match the child's exit status and standard error.
 */
#include "vesk/logger/std_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::logger {
namespace {

// A pipe whose read end collects what a logger writes to the write end.
class Pipe {
 public:
  // EXPECT is used because ASSERT returns from the function, which a constructor does not allow.
  Pipe() { EXPECT_EQ(pipe2(fds_, O_CLOEXEC), 0); }
  ~Pipe() {
    CloseWriter();
    close(fds_[0]);
  }
  int writer() const { return fds_[1]; }
  void CloseWriter() {
    // The value -1 marks the end as closed, so ReadAll followed by the destructor does not close
    // the same number twice, by which time it could belong to another file.
    if (fds_[1] >= 0) close(fds_[1]);
    fds_[1] = -1;
  }
  // Everything written, once the write end is closed.
  std::string ReadAll() {
    // A read reports the end only when no write end is open; without this close the loop would
    // block forever. Nothing reads while the logger writes, so this suits only output that fits in
    // the pipe's buffer.
    CloseWriter();
    return ReadToEnd();
  }
  // Reads until every write end is closed (may run on another thread than the writers).
  std::string ReadToEnd() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds_[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }

 private:
  int fds_[2] = {-1, -1};
};

// Counts how often a value is formatted, to see that disabled lines format nothing.
struct Probe {
  // A pointer, so that copies of a Probe add to the same counter and Format can raise it through a
  // const reference.
  int* formatted;
};

std::string Pid() { return std::to_string(getpid()); }

}  // namespace
}  // namespace vesk::logger

// The specialisation has to stand outside vesk::logger, since the template belongs to base, and
// ahead of the first call that formats a Probe. That is why the namespaces are closed and opened
// again around it.
template <>
struct base::Formatter<vesk::logger::Probe> {
  static void Format(base::FormatState& st, const vesk::logger::Probe& p) {
    ++*p.formatted;
    st.WriteString("probe");
  }
};

namespace vesk::logger {
namespace {

struct LayoutCase {
  const char* name;
  StdLoggerOptions options;
  LogLevel level;
  const char* text;  // logged as Log(level, "%s", text)
  // A std::string because most expected lines contain the process id, known only at run time.
  std::string expected;
};

class StdLoggerLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(StdLoggerLayout, WritesExactLine) {
  const LayoutCase& c = GetParam();
  Pipe pipe;
  {
    // The Pipe stays the owner of the descriptor, so the logger must not close it as well.
    StdLogger log(pipe.writer(), /*owns_fd=*/false, c.options);
    const base::FormatArg arg(c.text);
    // Calls Log directly with a list of one argument, passing by the Noticef family, so that the
    // level can come from the case.
    log.Log(c.level, "%s", {&arg, 1});
  }
  EXPECT_EQ(pipe.ReadAll(), c.expected);
}

const StdLoggerOptions kPid{.pid = true};
const StdLoggerOptions kAll{.debug = true, .trace = true, .pid = true};
const StdLoggerOptions kColours{.debug = true, .trace = true, .colours = true, .pid = true};

// The newline cases fix the rule at its edges: "hello" gains one, "done\n" gains none, and "a\n\n"
// keeps both. The percent case shows that text passed as an argument is not read as a format. The
// last function turns each case's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Lines, StdLoggerLayout,
    ::testing::Values(LayoutCase{"notice", kPid, LogLevel::kNotice, "hello",
                                 "[" + Pid() + "] [INF] hello\n"},
                      LayoutCase{"no_pid", {}, LogLevel::kError, "bad", "[ERR] bad\n"},
                      LayoutCase{"own_newline", kPid, LogLevel::kNotice, "done\n",
                                 "[" + Pid() + "] [INF] done\n"},
                      LayoutCase{"only_last_newline_counts", kPid, LogLevel::kNotice, "a\n\n",
                                 "[" + Pid() + "] [INF] a\n\n"},
                      LayoutCase{"percent_in_argument", kPid, LogLevel::kNotice, "100% done",
                                 "[" + Pid() + "] [INF] 100% done\n"},
                      LayoutCase{"debug", kAll, LogLevel::kDebug, "d", "[" + Pid() + "] [DBG] d\n"},
                      LayoutCase{"error", kAll, LogLevel::kError, "e", "[" + Pid() + "] [ERR] e\n"},
                      LayoutCase{"trace", kAll, LogLevel::kTrace, "t", "[" + Pid() + "] [TRC] t\n"},
                      LayoutCase{"colour_notice", kColours, LogLevel::kNotice, "n",
                                 "[" + Pid() + "] [\x1b[32mINF\x1b[0m] n\n"},
                      LayoutCase{"colour_debug", kColours, LogLevel::kDebug, "d",
                                 "[" + Pid() + "] [\x1b[36mDBG\x1b[0m] d\n"},
                      LayoutCase{"colour_error", kColours, LogLevel::kError, "e",
                                 "[" + Pid() + "] [\x1b[31mERR\x1b[0m] e\n"},
                      LayoutCase{"colour_trace", kColours, LogLevel::kTrace, "t",
                                 "[" + Pid() + "] [\x1b[33mTRC\x1b[0m] t\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StdLoggerTest, TimeHeaderHasDateTimeAndMicroseconds) {
  Pipe pipe;
  {
    StdLogger log(pipe.writer(), false, {.time = true, .pid = true});
    log.Noticef("at %d", 5);
    log.Noticef("ends\n");
  }
  // The pattern ends in a space, which the logger puts between the time and the label.
  const std::string stamp = R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{6} )";
  const std::regex want("\\[" + Pid() + "\\] " + stamp + "\\[INF\\] at 5\n" + "\\[" + Pid() +
                        "\\] " + stamp + "\\[INF\\] ends\n");
  std::string got = pipe.ReadAll();
  // regex_match must cover the whole output, so a doubled or missing newline after either line
  // fails.
  EXPECT_TRUE(std::regex_match(got, want)) << got;
}

TEST(StdLoggerTest, DisabledDebugAndTraceWriteAndFormatNothing) {
  struct Case {
    bool debug, trace;
    const char* expected;
  } cases[] = {
      {false, true, "[TRC] probe\n[INF] probe\n"},
      {true, false, "[DBG] probe\n[INF] probe\n"},
      {false, false, "[INF] probe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "debug=" << c.debug << " trace=" << c.trace);
    Pipe pipe;
    int formatted = 0;
    {
      StdLogger log(pipe.writer(), false, {.debug = c.debug, .trace = c.trace});
      log.Debugf("%v", Probe{&formatted});
      log.Tracef("%v", Probe{&formatted});
      log.Noticef("%v", Probe{&formatted});
    }
    EXPECT_EQ(pipe.ReadAll(), c.expected);
    // The notice line is always formatted, and each enabled switch adds one: debug off and trace
    // on gives 0 + 1 + 1 = 2.
    EXPECT_EQ(formatted, (c.debug ? 1 : 0) + (c.trace ? 1 : 0) + 1);
  }
}

TEST(StdLoggerTest, ConcurrentLongLinesStayWhole) {
  // Lines longer than the pipe's atomic write size: without the lock they could interleave.
  constexpr int kThreads = 4, kLines = 20, kLength = 10000;
  Pipe pipe;
  std::string output;
  {
    StdLogger log(pipe.writer(), false, {});
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&log, t] {
        // Each thread repeats a letter of its own, 'a' to 'd', so a piece of another thread's line
        // shows up as a foreign letter.
        const std::string body(kLength, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) log.Noticef("%s", body);
      });
    }
    // The reader has to run alongside the writers. They produce 80 lines of 10007 bytes, about 800
    // kB, and would block on a full pipe if nobody emptied it.
    std::jthread reader([&] { output = pipe.ReadToEnd(); });
    writers.clear();  // joins the writers
    // Only after the writers are joined may the descriptor be closed. The close ends the reader's
    // loop, and the reader is joined at the end of this block, before the output is examined.
    pipe.CloseWriter();
  }
  std::istringstream lines(output);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // Six bytes of label and 10000 of text; getline has removed the newline.
    ASSERT_EQ(line.size(), 6u + kLength) << "line " << count;
    EXPECT_EQ(line.substr(0, 6), "[INF] ");
    // Compares the text from index 6 onwards with its own first letter.
    EXPECT_EQ(line.find_first_not_of(line[6], 6), std::string::npos) << "line " << count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(StdLoggerDeathTest, FatalfWritesThenExitsWithStatusOne) {
  // This style starts the test program afresh for the child instead of continuing in a plain fork.
  // The child therefore has its own process id, and the pattern below accepts any digits.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(NewStdLogger(false, false, false, false, true)->Fatalf("boom %d", 7),
              ::testing::ExitedWithCode(1), "^\\[[0-9]+\\] \\[FTL\\] boom 7\n$");
}

class FileLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/file_logger_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A file that cannot be opened reads as an empty string, so the comparison in the test fails
  // instead of this helper.
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
};

TEST_F(FileLoggerTest, AppendsPlainLinesAcrossLoggers) {
  const std::string path = dir_ + "/app.log";
  // The temporary logger is destroyed at the end of this statement, closing the file before the
  // next logger opens it.
  NewFileLogger(path, false, false, false, true)->Noticef("first %s", "line");
  {
    auto log = NewFileLogger(path, false, true, false, false);
    log->Debugf("second");
    log->Errorf("third");
  }
  EXPECT_EQ(Slurp(path), "[" + Pid() + "] [INF] first line\n[DBG] second\n[ERR] third\n");
}

TEST_F(FileLoggerTest, CreatesFileWithMode0660BeforeUmask) {
  // The file is created with 0660; the process umask then clears bits as usual (the common
  // 022 gives 0640). With the umask cleared the full mode shows.
  const std::string path = dir_ + "/mode.log";
  // The umask belongs to the whole process, so it is put back right after the file is created.
  mode_t old = umask(0);
  NewFileLogger(path, false, false, false, true);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask removes the file type bits and keeps the permission and special bits.
  EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST(FileLoggerDeathTest, UnopenableFileExitsWithPlainLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fixed path: the death test runs again in a fresh process.
  const std::string path = "/nonexistent-vesk-logger-dir/app.log";
  // This line comes from the plain-line writer, not from a StdLogger: its time has no
  // microseconds, and it carries neither process id nor label although the pid switch is on.
  EXPECT_EXIT(NewFileLogger(path, false, false, false, true), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} error opening file: open " +
                  path + ": no such file or directory\n$");
}

}  // namespace
}  // namespace vesk::logger
