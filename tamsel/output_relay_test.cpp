/*
 * Runs small shell scripts with their output relayed and checks the exact lines a recording logger
 * receives. Three cases go through Relay(), which attaches the relay, starts the child, waits for
 * it and then finishes the relay, so the log is complete before a check reads it. The other two
 * drive those steps by hand: in one a background process keeps the pipes open after the child has
 * ended, in the other the child cannot start.
 */
#include "tamsel/output_relay.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/format.h"

namespace tamsel {
namespace {

// Records every line as formatted, with its level.
class RecordingLogger : public vesk::Logger {
 public:
  bool Enabled(vesk::LogLevel) const override { return true; }
  void Log(vesk::LogLevel level, std::string_view format, base::FormatArgs args) override {
    // Both relay threads log into this one object, so the fields are touched only under the lock.
    std::lock_guard<std::mutex> lock(mu_);
    // The flag stays set once a wrong level was seen; Relay() checks it after the threads were
    // joined.
    if (level != vesk::LogLevel::kNotice) wrong_level_ = true;
    lines_.push_back(base::VFormat(format, args));
  }
  // The lines that start with `prefix`, in the order logged, without it.
  std::vector<std::string> Stream(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      // compare() cuts the range at the end of the line, so a line shorter than the prefix simply
      // does not match.
      if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l.substr(prefix.size()));
    }
    return out;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_.size();
  }
  bool wrong_level() {
    std::lock_guard<std::mutex> lock(mu_);
    return wrong_level_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
  bool wrong_level_ = false;
};

// Runs `script` with its output relayed under `name`, to its end.
std::shared_ptr<RecordingLogger> Relay(const std::string& name, const std::string& script) {
  auto log = std::make_shared<RecordingLogger>();
  base::Process child("/bin/sh", {"-c", script});
  auto relay = captureCmdOutputs(name, child, log);
  EXPECT_TRUE(relay.ok());
  // An error tests true when it is set, so a false result means the child started.
  EXPECT_FALSE(child.Start());
  EXPECT_TRUE(child.Wait().ok());
  (*relay)->Finish();
  EXPECT_FALSE(log->wrong_level());
  return log;
}

TEST(OutputRelayTest, LinesAreLoggedAsText) {
  // The shell's printf turns "%%" into "%" and "%%s" into "%s", so the relay itself sees bare
  // percent signs. In "two cr" only the "\r" next to the "\n" goes.
  auto log = Relay("veskd",
                   "printf '100%% done\\n%%s %%d\\ncr\\r\\ntwo cr\\r\\r\\n\\nlast'; "
                   "printf 'e1\\n\\ne3\\r' >&2");
  EXPECT_EQ(log->Stream("-- veskd:out -- "),
            (std::vector<std::string>{"100% done", "%s %d", "cr", "two cr\r", "", "last"}));
  // "e3\r" ends without "\n", yet its "\r" is removed as well.
  EXPECT_EQ(log->Stream("-- veskd:err -- "), (std::vector<std::string>{"e1", "", "e3"}));
  // Six lines of output and three of error: nothing was logged under another prefix.
  EXPECT_EQ(log->Count(), 9u);
}

TEST(OutputRelayTest, NameIsTextToo) {
  // The bare echo writes just a line break, which must arrive as one empty line.
  auto log = Relay("client-%d%%", "echo hi; echo >&2");
  EXPECT_EQ(log->Stream("-- client-%d%%:out -- "), std::vector<std::string>{"hi"});
  EXPECT_EQ(log->Stream("-- client-%d%%:err -- "), std::vector<std::string>{""});
}

TEST(OutputRelayTest, OverlongLinesArriveInPiecesAndReadingGoesOn) {
  // 200000 bytes without a line break, far beyond one pipe's capacity, then more lines.
  auto log = Relay("c", "head -c 200000 /dev/zero | tr '\\0' x; printf '\\nnext\\n'");
  std::vector<std::string> lines = log->Stream("-- c:out -- ");
  // Four pieces of the long line, then "next".
  ASSERT_EQ(lines.size(), 5u);
  const size_t max = OutputRelay::kMaxLine;
  EXPECT_EQ(lines[0], std::string(max, 'x'));
  EXPECT_EQ(lines[1], std::string(max, 'x'));
  EXPECT_EQ(lines[2], std::string(max, 'x'));
  // 200000 - 3 * 65535 leaves 3395 bytes for the fourth piece.
  EXPECT_EQ(lines[3], std::string(200000 - 3 * max, 'x'));
  EXPECT_EQ(lines[4], "next");

  // A line of the greatest length keeps its "\r" removal and stays whole.
  auto exact = Relay("c", "head -c 65535 /dev/zero | tr '\\0' y; printf '\\r\\n'");
  // The "\r" makes 65536 bytes before the "\n", but it does not count towards the limit, so no
  // second piece appears.
  EXPECT_EQ(exact->Stream("-- c:out -- "), std::vector<std::string>{std::string(max, 'y')});
}

TEST(OutputRelayTest, FinishEndsDespiteBackgroundWriters) {
  auto log = std::make_shared<RecordingLogger>();
  // The background sleep inherits both streams, so neither pipe reaches its end when the shell
  // exits. "echo $!" prints the pid of the sleep, which the test needs to kill it afterwards.
  base::Process child("/bin/sh", {"-c", "sleep 1000 & echo $!; printf 'last words'"});
  auto relay = captureCmdOutputs("bg", child, log);
  ASSERT_TRUE(relay.ok());
  ASSERT_FALSE(child.Start());
  ASSERT_TRUE(child.Wait().ok());
  // The grandchild still holds both streams: only Finish() ends the relay.
  (*relay)->Finish();
  (*relay)->Finish();
  std::vector<std::string> lines = log->Stream("-- bg:out -- ");
  ASSERT_EQ(lines.size(), 2u);
  // This text had no line break and no end of stream behind it, so it was Finish() that brought it
  // out.
  EXPECT_EQ(lines[1], "last words");
  ::kill(std::stoi(lines[0]), SIGKILL);
}

TEST(OutputRelayTest, ChildThatFailsToStartRelaysNothing) {
  auto log = std::make_shared<RecordingLogger>();
  base::Process child("/nonexistent/vesk-client");
  auto relay = captureCmdOutputs("client-a", child, log);
  ASSERT_TRUE(relay.ok());
  EXPECT_EQ(child.Start().Text(), "fork/exec /nonexistent/vesk-client: no such file or directory");
  // reset() acts on the unique_ptr inside the result. Destroying the relay joins its threads, so
  // the count below is final.
  relay->reset();  // the destructor finishes the relay
  EXPECT_EQ(log->Count(), 0u);
}

}  // namespace
}  // namespace tamsel
