#include "fakebus/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakebus/stand_in.h"
#include "fakebus/test_child.h"

namespace fakebus {
namespace {

using testing::Child;
using testing::ChildResult;
using testing::ChildSpec;
using testing::ReadFile;
using testing::RunChild;
using testing::TempDir;

// The row with a zero byte gives its length, 9, because a string built from the bare literal would
// end at that byte.
TEST(JournalFieldTest, QuotesOnlyWhatWouldBeAmbiguous) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"plain", "plain"},
      {"/tmp/wd/veskd.yaml", "/tmp/wd/veskd.yaml"},
      {"two words", "two words"},
      {"--active", "--active"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"", "\"\""},
      {"a\tb", "\"a\\tb\""},
      {"line\nbreak\r", "\"line\\nbreak\\r\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {std::string("nul\0bell\a", 9), "\"nul\\x00bell\\x07\""},
      {"del\x7f", "\"del\\x7f\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JournalField(c.in), c.want) << c.in;
  }
}

TEST(JournalTest, EachCallAppendsOneLineWithPidProgramDirectoryAndArguments) {
  TempDir wd;
  const std::string config = wd.WriteFile("veskctl/veskctl.yaml", "account-name: ctl");
  const std::string journal = wd.path() + "/journal";
  const std::map<std::string, std::string> env = {{"FAKEBUS_JOURNAL", journal}};

  // The empty argument and the one with a tab are there for the quoting: they must appear as ""
  // and "k\tey", with the tab written as two characters.
  Child first({"veskctl",
               {"--config", config, "account", "set-apikey", "", "k\tey"},
               wd.path() + "/veskctl",
               env});
  const pid_t first_pid = first.pid();
  ASSERT_EQ(first.Wait().ExitStatus(), kExitOk);
  // A refused call is journalled too.
  Child second({"vesk-http", {"bogus"}, wd.path(), env});
  const pid_t second_pid = second.pid();
  ASSERT_EQ(second.Wait().ExitStatus(), kExitUsage);

  // The first child has ended before the second starts, which fixes the order of the two lines.
  EXPECT_EQ(ReadFile(journal),
            std::to_string(first_pid) + "\tveskctl\t" + wd.path() + "/veskctl\t--config\t" +
                config + "\taccount\tset-apikey\t\"\"\t\"k\\tey\"\n" + std::to_string(second_pid) +
                "\tvesk-http\t" + wd.path() + "\tbogus\n");
  struct stat st {};
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The journal path is a directory, which cannot be opened for writing. The command itself is
// valid, so the failure comes from the journal alone.
TEST(JournalTest, AJournalThatCannotBeWrittenFailsTheCall) {
  TempDir wd;
  const std::string config = wd.WriteFile("veskctl.yaml", "account-name: ctl");
  ChildResult result = RunChild(
      {"veskctl", {"--config", config, "register"}, wd.path(), {{"FAKEBUS_JOURNAL", wd.path()}}});
  EXPECT_EQ(result.ExitStatus(), kExitFailure);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "fakebus veskctl: journal '" + wd.path() + "': Is a directory\n");
}

}  // namespace
}  // namespace fakebus
