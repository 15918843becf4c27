/*
 * Tests the shared state on two levels. The first test calls the parsing and formatting functions
 * directly on strings. The others use a fixture that lays out a work directory, run the real
 * accept commands as child processes, and then look at the state file they leave. They cover
 * writers running at the same time and the cases in which a command must refuse and leave files
 * alone.
 */
#include "fakebus/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "fakebus/stand_in.h"
#include "fakebus/test_child.h"

namespace fakebus {
namespace {

using testing::Child;
using testing::ChildResult;
using testing::ChildSpec;
using testing::RunChild;
using testing::TempDir;

TEST(SharedStateTest, FileTextRoundTripsAndAnythingElseIsRefused) {
  SharedState state;
  // The awkward but legal names: an empty one, one with blanks, and an identifier already in
  // canonical form, which must all survive the round trip.
  state.accounts = {"ctl", "", "with blanks", "6f1c0a4e-2b7d-4a35-9a51-0c6e2f4b8d10"};
  state.actors = {"tamsel.consumer"};
  base::Result<SharedState> back = ParseState(FormatState(state));
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(*back, state);
  EXPECT_EQ(*ParseState(""), SharedState{});

  const struct {
    const char* text;
    const char* error;
  } refused[] = {
      {"account a\n", "fakebus-state:1: not a fakebus state file"},
      {"fakebus-state 2\n", "fakebus-state:1: not a fakebus state file"},
      {"fakebus-state 1\naccount a", "fakebus-state:2: the last line has no line feed"},
      {"fakebus-state 1\naccounts a\n", "fakebus-state:2: an entry is 'account <name>' or"},
      {"fakebus-state 1\nactor\n", "fakebus-state:2: an entry is"},
      {"fakebus-state 1\nactor a\tb\n", "fakebus-state:2: a name holds a control byte"},
      {"fakebus-state 1\r\nactor a\n", "fakebus-state:1: not a fakebus state file"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    base::Result<SharedState> parsed = ParseState(c.text);
    ASSERT_FALSE(parsed.ok());
    // rfind with position 0 can match only at the start, so this is a prefix test: the expected
    // text may leave out the end of the message.
    EXPECT_EQ(parsed.error().Text().rfind(c.error, 0), 0u) << parsed.error().Text();
  }
  EXPECT_TRUE(CheckStateName("a\nb"));
  EXPECT_TRUE(CheckStateName(std::string("a\x7f", 2)));
  // Upper case in, lower case out: both spellings of an identifier lead to one entry.
  EXPECT_EQ(AccountKey("6F1C0A4E-2B7D-4A35-9A51-0C6E2F4B8D10"),
            "6f1c0a4e-2b7d-4a35-9a51-0c6e2f4b8d10");
  EXPECT_EQ(AccountKey("ctl"), "ctl");
}

// Builds the layout that WorkDir expects: veskd.yaml at the top and veskctl.yaml one directory
// below, so that both programs arrive at the same fakebus-state file.
class AcceptCommandsTest : public ::testing::Test {
 protected:
  AcceptCommandsTest() {
    wd_.WriteFile("veskd.yaml", "database:\n  dsn: \"\"\n");
    wd_.MakeDir("certs/veskd");
    wd_.WriteFile("veskctl/veskctl.yaml", "account-name: ctl");
  }
  std::string At(const std::string& name) const { return wd_.path() + "/" + name; }
  // Describes a veskctl call without starting it, so a test can either run it to its end or start
  // several side by side.
  ChildSpec Veskctl(std::vector<std::string> words) const {
    std::vector<std::string> args = {"--config", At("veskctl/veskctl.yaml")};
    args.insert(args.end(), words.begin(), words.end());
    return {"veskctl", args, At("veskctl"), {}};
  }
  TempDir wd_;
};

// Writers that run at once lose nothing: each holds the lock while it reads and rewrites.
TEST_F(AcceptCommandsTest, ConcurrentAcceptsAllLand) {
  // All children are started before the first Wait, which lets them overlap; waiting inside the
  // loop would run them one after another and test nothing about the lock.
  std::vector<std::unique_ptr<Child>> children;
  SharedState expected;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "client-" + std::to_string(i);
    expected.accounts.insert(name);
    children.push_back(std::make_unique<Child>(Veskctl({"account", "accept", name})));
    // True for i = 0, 3, 6 and 9, which adds 4 actor writers to the 12 account writers. With the
    // veskd call below, 17 processes change one file, leaving 13 accounts and 4 actors.
    if (i % 3 == 0) {
      expected.actors.insert("actor-" + std::to_string(i));
      children.push_back(
          std::make_unique<Child>(Veskctl({"actor", "accept", "actor-" + std::to_string(i)})));
    }
  }
  // veskd finds the work directory by another rule than veskctl, so this also shows that both
  // write to the same file.
  children.push_back(std::make_unique<Child>(ChildSpec{
      "veskd",
      {"--config", At("veskd.yaml"), "--cert-dir", At("certs/veskd"), "account", "accept", "ctl"},
      wd_.path(),
      {}}));
  expected.accounts.insert("ctl");
  for (auto& child : children) {
    ChildResult r = child->Wait();
    EXPECT_EQ(r.ExitStatus(), kExitOk) << r.err;
  }
  // Read only after every child has ended, so the comparison sees the final state.
  base::Result<SharedState> state = ReadState(At("fakebus-state"));
  ASSERT_TRUE(state.ok()) << state.error().Text();
  EXPECT_EQ(*state, expected);
  struct stat st {};
  ASSERT_EQ(::stat(At("fakebus-state").c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(AcceptCommandsTest, RefusesWhatWouldEscapeOrCorruptTheState) {
  // A tool whose --config is not inside a work directory finds no state to change.
  wd_.WriteFile("elsewhere/deep/veskctl.yaml", "account-name: ctl");
  // The grandparent of this --config is `elsewhere`, which has no veskd.yaml, so WorkDir refuses
  // before a state file is opened.
  ChildResult outside =
      RunChild({"veskctl",
                {"--config", At("elsewhere/deep/veskctl.yaml"), "account", "accept", "a"},
                "",
                {}});
  EXPECT_EQ(outside.ExitStatus(), kExitFailure);
  EXPECT_NE(outside.err.find("has no veskd.yaml"), std::string::npos) << outside.err;

  // Written as it stands, this name would give the lines "account a" and "actor b", and so accept
  // an actor nobody asked for.
  ChildResult control = RunChild(Veskctl({"account", "accept", "a\nactor b"}));
  EXPECT_EQ(control.ExitStatus(), kExitFailure);
  EXPECT_NE(control.err.find("holds a control byte"), std::string::npos) << control.err;

  // A state file that is a symbolic link is not followed.
  const std::string target = wd_.WriteFile("target", "untouched");
  ASSERT_EQ(::symlink(target.c_str(), At("fakebus-state").c_str()), 0);
  // The open itself fails on the link, so neither the mode nor the text of the target is touched.
  ChildResult link = RunChild(Veskctl({"account", "accept", "a"}));
  EXPECT_EQ(link.ExitStatus(), kExitFailure);
  EXPECT_EQ(testing::ReadFile(target), "untouched");

  // A damaged file is left as it is.
  ASSERT_EQ(::unlink(At("fakebus-state").c_str()), 0);
  wd_.WriteFile("fakebus-state", "something else\n");
  // UpdateState parses before it truncates; in the other order the old text would be gone by the
  // time the error is found.
  ChildResult damaged = RunChild(Veskctl({"account", "accept", "a"}));
  EXPECT_EQ(damaged.ExitStatus(), kExitFailure);
  EXPECT_NE(damaged.err.find("not a fakebus state file"), std::string::npos) << damaged.err;
  EXPECT_EQ(testing::ReadFile(At("fakebus-state")), "something else\n");
}

}  // namespace
}  // namespace fakebus
