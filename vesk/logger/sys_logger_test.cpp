#include "vesk/logger/sys_logger.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vesk::logger {
namespace {

// A socket of the test that receives what the logger sends. Blocking reads carry a generous
// receive time-out only so that a broken logger fails the test instead of hanging it.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {
    EXPECT_GE(fd_, 0) << strerror(errno);
    timeval tv{30, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  int fd() const { return fd_; }

  // One datagram.
  std::string Receive() const {
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    EXPECT_GT(n, 0) << strerror(errno);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }
  // `lines` newline-terminated records from a stream.
  std::vector<std::string> ReadLines(size_t lines) const {
    std::vector<std::string> out;
    std::string pending;
    char buf[4096];
    while (out.size() < lines) {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        ADD_FAILURE() << "stream ended after " << out.size() << " records";
        break;
      }
      pending.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        out.push_back(pending.substr(0, nl + 1));
        pending.erase(0, nl + 1);
      }
    }
    return out;
  }
  Socket Accept() const { return Socket(accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)); }

 private:
  int fd_;
};

// A socket bound to 127.0.0.1 on a free port; `port` receives the port.
Socket BindLoopback(int type, int& port) {
  Socket s(socket(AF_INET, type | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(s.fd(), reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return s;
}

Socket BindUnix(int type, const std::string& path) {
  Socket s(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << strerror(errno);
  return s;
}

std::string HostName() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

// Checks one record: "<pri>Mmm dd hh:mm:ss [host ]gnatsd[pid]: text\n".
void ExpectRecord(const std::string& record, int pri, bool remote, const std::string& text) {
  const std::string head = "<" + std::to_string(pri) + ">";
  ASSERT_GE(record.size(), head.size() + 15) << record;
  EXPECT_EQ(record.substr(0, head.size()), head) << record;
  static const std::regex kStamp(
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] \\d{2}:\\d{2}:\\d{2}");
  EXPECT_TRUE(std::regex_match(record.substr(head.size(), 15), kStamp)) << record;
  EXPECT_EQ(record.substr(head.size() + 15), std::string(" ") + (remote ? HostName() + " " : "") +
                                                 "gnatsd[" + std::to_string(getpid()) +
                                                 "]: " + text + "\n");
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/sys_logger_test.XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    path_ = tmpl;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(ParseSyslogAddressTest, Table) {
  struct Case {
    const char* url;
    const char* network;  // empty: an error is expected
    const char* address_or_error;
  } cases[] = {
      {"udp://127.0.0.1:514", "udp", "127.0.0.1:514"},
      {"tcp://logs.example:601", "tcp", "logs.example:601"},
      {"UDP://[::1]:514", "udp", "[::1]:514"},
      {"tcp://user@host:601/ignored", "tcp", "host:601"},
      {"unix:///var/run/syslog.sock", "unix", "/var/run/syslog.sock"},
      {"unix:///tmp/a%20b", "unix", "/tmp/a b"},
      {"ftp://host:21", "", "error invalid network type: \"ftp\""},
      {"localhost:514", "", "error invalid network type: \"localhost\""},
      {"", "", "error invalid network type: \"\""},
      {":514", "", "parse \":514\": missing protocol scheme"},
      {"udp://[::1:514", "", "parse \"udp://[::1:514\": missing ']' in host"},
      {"udp://host:port", "", "parse \"udp://host:port\": invalid port \":port\" after host"},
      {"unix:///tmp/%zz", "", "parse \"unix:///tmp/%zz\": invalid URL escape \"%zz\""},
      {"udp://h\n:514", "", "parse \"udp://h\\n:514\": net/url: invalid control character in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    base::Result<SyslogAddress> got = ParseSyslogAddress(c.url);
    if (*c.network != '\0') {
      ASSERT_TRUE(got.ok()) << got.error().Text();
      EXPECT_EQ(got->network, c.network);
      EXPECT_EQ(got->address, c.address_or_error);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Text(), c.address_or_error);
    }
  }
}

TEST(RemoteSysLoggerTest, UdpRecordsCarryPriorityAndTag) {
  int port = 0;
  Socket receiver = BindLoopback(SOCK_DGRAM, port);
  auto log = NewRemoteSysLogger("udp://127.0.0.1:" + std::to_string(port), true, true);
  struct Case {
    std::function<void()> log;
    int pri;
    const char* text;
  } cases[] = {
      {[&] { log->Noticef("notice %d", 1); }, 5, "notice 1"},
      {[&] { log->Errorf("error %s", "x"); }, 3, "error x"},
      {[&] { log->Fatalf("fatal"); }, 2, "fatal"},  // returns: the test goes on
      {[&] { log->Debugf("debug"); }, 7, "debug"},
      {[&] { log->Tracef("trace"); }, 5, "trace"},
      {[&] { log->Noticef("ends\n"); }, 5, "ends"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    c.log();
    ExpectRecord(receiver.Receive(), c.pri, /*remote=*/true, c.text);
  }
}

TEST(RemoteSysLoggerTest, DisabledDebugAndTraceSendNothing) {
  int port = 0;
  Socket receiver = BindLoopback(SOCK_DGRAM, port);
  const std::string url = "udp://127.0.0.1:" + std::to_string(port);
  auto quiet = NewRemoteSysLogger(url, false, false);
  quiet->Debugf("d");
  quiet->Tracef("t");
  quiet->Noticef("first");
  quiet.reset();  // sends what it queued
  auto trace_only = NewRemoteSysLogger(url, false, true);
  trace_only->Debugf("d");
  trace_only->Tracef("second");
  // Datagrams on loopback keep their order: a stray debug or trace record would come first.
  ExpectRecord(receiver.Receive(), 5, true, "first");
  ExpectRecord(receiver.Receive(), 5, true, "second");
}

TEST(RemoteSysLoggerTest, TcpStream) {
  int port = 0;
  Socket listener = BindLoopback(SOCK_STREAM, port);
  ASSERT_EQ(listen(listener.fd(), 1), 0);
  auto log = NewRemoteSysLogger("tcp://127.0.0.1:" + std::to_string(port), false, false);
  Socket conn = listener.Accept();
  log->Noticef("one");
  log->Errorf("two %q", "x");
  std::vector<std::string> records = conn.ReadLines(2);
  ASSERT_EQ(records.size(), 2u);
  ExpectRecord(records[0], 5, true, "one");
  ExpectRecord(records[1], 3, true, "two \"x\"");
}

TEST(RemoteSysLoggerTest, UnixStreamAndDatagramSockets) {
  TempDir dir;
  {
    Socket listener = BindUnix(SOCK_STREAM, dir / "stream.sock");
    ASSERT_EQ(listen(listener.fd(), 1), 0);
    auto log = NewRemoteSysLogger("unix://" + (dir / "stream.sock"), false, false);
    Socket conn = listener.Accept();
    log->Errorf("over a stream");
    std::vector<std::string> records = conn.ReadLines(1);
    ASSERT_EQ(records.size(), 1u);
    ExpectRecord(records[0], 3, true, "over a stream");
  }
  {
    Socket receiver = BindUnix(SOCK_DGRAM, dir / "dgram.sock");
    auto log = NewRemoteSysLogger("unix://" + (dir / "dgram.sock"), false, false);
    log->Noticef("as a datagram");
    ExpectRecord(receiver.Receive(), 5, true, "as a datagram");
  }
}

// A peer that takes nothing: once the connection's buffers are full, the logger's sends block,
// yet logging goes on returning at once; the excess is dropped and counted, Flush gives up at
// its deadline, and destruction cuts the stuck send short. What did arrive is whole and in
// order.
TEST(SysLoggerTest, AStuckPeerNeverBlocksTheCaller) {
  int port = 0;
  Socket listener = BindLoopback(SOCK_STREAM, port);
  ASSERT_EQ(listen(listener.fd(), 1), 0);
  auto writer = SyslogWriter::Dial("tcp", "127.0.0.1:" + std::to_string(port), 7, "gnatsd");
  ASSERT_TRUE(writer.ok()) << writer.error().Text();
  const std::string padding(64 * 1024, 'x');
  int logged = 0;
  {
    SysLogger log(std::move(writer).value(), false, false, /*queue_capacity=*/4);
    auto log_some = [&](int n) {
      for (int i = 0; i < n; ++i) log.Noticef("%d %s", logged++, padding);
    };
    // Fills the connection's buffers until flushes give up: the send is stuck. A short flush
    // can also fail on a busy machine whose sender is merely slow, so a longer one confirms it.
    auto flushed = [&](std::chrono::milliseconds patience) {
      return log.Flush(SysLogger::Clock::now() + patience);
    };
    while (logged < 100000 &&
           (flushed(std::chrono::milliseconds(50)) || flushed(std::chrono::seconds(1)))) {
      log_some(4);
    }
    ASSERT_LT(logged, 100000);
    const uint64_t dropped = log.Dropped();
    // Returns at once; at most 4 fit in the queue, and perhaps one more if the kernel's growing
    // socket buffer lets the stuck send move on meanwhile.
    log_some(10);
    EXPECT_GE(log.Dropped(), dropped + 5);
  }
  Socket conn = listener.Accept();
  std::string stream;
  char buf[65536];
  for (ssize_t n; (n = recv(conn.fd(), buf, sizeof buf, 0)) > 0;) stream.append(buf, n);
  // Whole records, in order (the dropped ones leave gaps), the first one first.
  int received = 0, last = -1;
  for (size_t start = 0, nl; (nl = stream.find('\n', start)) != std::string::npos; start = nl + 1) {
    const std::string record = stream.substr(start, nl + 1 - start);
    const size_t text = record.find("]: ");
    ASSERT_NE(text, std::string::npos);
    const int index = std::stoi(record.substr(text + 3));
    ExpectRecord(record, 5, true, std::to_string(index) + " " + padding);
    if (received == 0) {
      EXPECT_EQ(index, 0);
    } else {
      EXPECT_GT(index, last);
    }
    last = index;
    ++received;
  }
  EXPECT_GT(received, 0);
  EXPECT_LT(received, logged);
}

TEST(SyslogWriterTest, ReconnectsOnceAfterAFailedSend) {
  TempDir dir;
  const std::string path = dir / "log.sock";
  auto first = std::make_unique<Socket>(BindUnix(SOCK_DGRAM, path));
  auto writer = SyslogWriter::Dial("unix", path, 7, "gnatsd");
  ASSERT_TRUE(writer.ok()) << writer.error().Text();
  EXPECT_FALSE((*writer)->Write(kSeverityNotice, "before"));
  ExpectRecord(first->Receive(), 5, true, "before");

  // The service restarts: the old socket is gone and a new one answers at the same path.
  first.reset();
  std::filesystem::remove(path);
  Socket second = BindUnix(SOCK_DGRAM, path);
  EXPECT_FALSE((*writer)->Write(kSeverityErr, "after"));
  ExpectRecord(second.Receive(), 3, true, "after");
}

TEST(SyslogWriterTest, FailureAfterTheRetryIsReturned) {
  TempDir dir;
  const std::string path = dir / "log.sock";
  auto receiver = std::make_unique<Socket>(BindUnix(SOCK_DGRAM, path));
  auto writer = SyslogWriter::Dial("unix", path, 7, "gnatsd");
  ASSERT_TRUE(writer.ok()) << writer.error().Text();
  receiver.reset();
  std::filesystem::remove(path);
  base::Error err = (*writer)->Write(kSeverityNotice, "lost");
  EXPECT_EQ(err.Text(), "dial unix " + path + ": connect: no such file or directory");
}

TEST(LocalSysLoggerTest, DatagramSocketOfTheLocalService) {
  TempDir dir;
  Socket receiver = BindUnix(SOCK_DGRAM, dir / "log");
  // The first candidate does not exist; the second answers.
  auto writer = SyslogWriter::DialLocal(kFacilityDaemon | kSeverityNotice, "gnatsd",
                                        {dir / "absent", dir / "log"});
  ASSERT_TRUE(writer.ok()) << writer.error().Text();
  SysLogger log(std::move(writer).value(), false, false);
  log.Noticef("n");
  ExpectRecord(receiver.Receive(), 29, /*remote=*/false, "n");
  log.Errorf("e");
  ExpectRecord(receiver.Receive(), 27, false, "e");
  log.Fatalf("f");
  ExpectRecord(receiver.Receive(), 26, false, "f");
}

TEST(LocalSysLoggerTest, NoLocalServiceIsAnError) {
  TempDir dir;
  auto writer = SyslogWriter::DialLocal(29, "gnatsd", {dir / "absent"});
  ASSERT_FALSE(writer.ok());
  EXPECT_EQ(writer.error().Text(), "Unix syslog delivery error");
}

TEST(RemoteSysLoggerDeathTest, ConstructorFaultsExitWithPlainLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string stamp = "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  EXPECT_EXIT(NewRemoteSysLogger("ftp://host:21", false, false), ::testing::ExitedWithCode(1),
              stamp + "error invalid network type: \"ftp\"\n$");
  EXPECT_EXIT(NewRemoteSysLogger(":514", false, false), ::testing::ExitedWithCode(1),
              stamp + "parse \":514\": missing protocol scheme\n$");
  // A bound port that does not listen refuses the connection.
  int port = 0;
  Socket closed = BindLoopback(SOCK_STREAM, port);
  EXPECT_EXIT(NewRemoteSysLogger("tcp://127.0.0.1:" + std::to_string(port), false, false),
              ::testing::ExitedWithCode(1),
              stamp +
                  "error connecting to syslog: \"dial tcp 127\\.0\\.0\\.1:[0-9]+: connect: "
                  "connection refused\"\n$");
}

}  // namespace
}  // namespace vesk::logger
