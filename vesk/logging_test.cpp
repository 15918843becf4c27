/*
 * Tests the choice of logger first as a table of options, then by building real loggers and
 * reading back what they wrote. The console cases swap standard error for a pipe or a
 * pseudo-terminal, and the swap must come before GetLogger because the colour decision is made
 * there. The Sentry case talks to a local HTTP server that withholds its answer until told to
 * release it.
 */
#include "vesk/logging.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vesk/logger/http_capture.h"
#include "vesk/logger/recording_logger.h"
#include "vesk/logger/std_logger.h"
#include "vesk/logger/sys_logger.h"

namespace vesk {
namespace {

TEST(LoggerKindForTest, FirstRuleThatAppliesWins) {
  struct Case {
    LoggerOptions options;
    LoggerKind want;
  } cases[] = {
      {{}, LoggerKind::kConsole},
      {{.Logtime = true, .Debug = true, .Trace = true}, LoggerKind::kConsole},
      {{.Syslog = true}, LoggerKind::kSyslog},
      {{.RemoteSyslog = "udp://h:514"}, LoggerKind::kRemoteSyslog},
      {{.RemoteSyslog = "udp://h:514", .Syslog = true}, LoggerKind::kRemoteSyslog},
      {{.LogFile = "a.log"}, LoggerKind::kFile},
      {{.LogFile = "a.log", .RemoteSyslog = "udp://h:514", .Syslog = true}, LoggerKind::kFile},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // The index, counted from 0, names the failing row; the remaining rows still run.
    EXPECT_EQ(LoggerKindFor(cases[i].options), cases[i].want) << "case " << i;
  }
}

// Points standard error at `fd` for the life of the object.
class StderrRedirect {
 public:
  // The original descriptor is duplicated first, since dup2 closes whatever descriptor standard
  // error held before.
  explicit StderrRedirect(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~StderrRedirect() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// Reads until end of file or an error. On a pipe it blocks while a write end is open, so the
// caller closes its own beforehand.
std::string ReadAvailable(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

std::string Pid() { return std::to_string(getpid()); }

TEST(GetLoggerTest, ConsoleOnAPipeHasPlainLabelsAndNoTime) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  {
    StderrRedirect redirect(fds[1]);
    auto log = GetLogger({});
    log->Noticef("hello %s", "pipe");
    log->Debugf("dropped");
    log->Tracef("dropped");
  }
  // The redirect has already restored standard error, so this closes the last write end and the
  // read below meets end of file.
  close(fds[1]);
  EXPECT_EQ(ReadAvailable(fds[0]), "[" + Pid() + "] [INF] hello pipe\n");
  close(fds[0]);
}

TEST(GetLoggerTest, ConsoleOnATerminalHasColouredLabels) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Raw mode: the terminal passes the bytes through ("\n" not turned into "\r\n").
  termios tio{};
  tcgetattr(slave, &tio);
  cfmakeraw(&tio);
  tcsetattr(slave, TCSANOW, &tio);
  {
    StderrRedirect redirect(slave);
    auto log = GetLogger({.Debug = true});
    log->Noticef("n");
    log->Debugf("d");
    log->Errorf("e");
  }
  // Codes 32, 36 and 31 are the terminal's green, cyan and red. Only the label inside the brackets
  // is coloured, and the reset follows it at once.
  const std::string want = "[" + Pid() + "] [\x1b[32mINF\x1b[0m] n\n" + "[" + Pid() +
                           "] [\x1b[36mDBG\x1b[0m] d\n" + "[" + Pid() +
                           "] [\x1b[31mERR\x1b[0m] e\n";
  std::string got;
  char buf[1024];
  // Counts bytes instead of waiting for end of file: the slave side is still open here, and one
  // read may return only part of the output.
  while (got.size() < want.size()) {
    ssize_t n = read(master, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, want);
  close(slave);
  close(master);
}

TEST(GetLoggerTest, FileWinsOverSyslogAndCarriesOptions) {
  char tmpl[] = "/tmp/get_logger_test.XXXXXX";
  // mkdtemp replaces the X's in place, so from here on the array holds the real directory name.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/out.log";
  {
    // Were the remote address used, its scheme would end the process.
    auto log = GetLogger(
        {.LogFile = path, .RemoteSyslog = "ftp://nowhere", .Syslog = true, .Debug = true});
    EXPECT_NE(dynamic_cast<logger::StdLogger*>(log.get()), nullptr);
    log->Debugf("to the file");
  }
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "[" + Pid() + "] [DBG] to the file\n");
  std::filesystem::remove_all(tmpl);
}

TEST(GetLoggerTest, RemoteSyslogWinsOverLocal) {
  // UDP needs no listener to connect, and a local service may not exist here.
  auto log = GetLogger({.RemoteSyslog = "udp://127.0.0.1:9", .Syslog = true});
  EXPECT_NE(dynamic_cast<logger::SysLogger*>(log.get()), nullptr);
}

TEST(WithSentryTest, WrapsTheLoggerOnlyForADSN) {
  using namespace std::chrono_literals;
  auto next = std::make_shared<logger::RecordingLogger>();
  auto plain = WithSentry(next, "");
  ASSERT_TRUE(plain.ok());
  // Pointer equality shows that the very same logger came back, with no wrapper around it.
  EXPECT_EQ(plain->log, next);
  EXPECT_EQ(plain->reporter, nullptr);

  EXPECT_EQ(WithSentry(next, "https://host/1").error().Text(), "Invalid Sentry DSN: no public key");
  EXPECT_TRUE(next->Lines().empty());

  logger::HttpCapture server;
  // Held before anything is logged, so that a logger waiting for the answer would be stuck in
  // Errorf.
  server.Hold();
  auto wrapped = WithSentry(next, "http://key@127.0.0.1:" + std::to_string(server.port()) + "/3");
  ASSERT_TRUE(wrapped.ok());
  // Exactly one notice: neither the call without a DSN nor the failed one added a line.
  EXPECT_EQ(next->Texts(LogLevel::kNotice),
            std::vector<std::string>{"Errors will be sent to sentry"});
  wrapped->log->Errorf("lost %d rows", 2);
  // Errorf has returned while the server still holds its answer.
  ASSERT_TRUE(server.WaitForRequests(1, 5s));
  // Must precede Flush, which could not complete while the answer is held back.
  server.Release();
  ASSERT_TRUE(wrapped->reporter->Flush(5s));
  EXPECT_EQ(next->Texts(LogLevel::kError), std::vector<std::string>{"lost 2 rows"});
  const auto requests = server.Requests();
  // One request for two lines logged: the notice stayed local and only the error was sent.
  ASSERT_EQ(requests.size(), 1u);
  // The last part of the DSN's path, 3, becomes the project in the request path.
  EXPECT_EQ(requests[0].target, "/api/3/store/");
  EXPECT_TRUE(requests[0].headers.at("user-agent").starts_with("vesk-tamsel/"));
  const auto event = nlohmann::json::parse(requests[0].body);
  EXPECT_EQ(event["message"], "lost 2 rows");
  // The template and its arguments travel apart from the finished text: "lost %d rows" with [2]
  // beside "lost 2 rows".
  EXPECT_EQ(event["logentry"]["message"], "lost %d rows");
  EXPECT_EQ(event["logentry"]["params"], nlohmann::json::parse("[2]"));
}

}  // namespace
}  // namespace vesk
