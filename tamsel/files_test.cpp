/*
 * Checks the path functions on plain text and the file functions against a real directory. The
 * path tests touch the disk at most to read the current directory. The file tests share a fixture
 * that gives each of them its own temporary directory, and inside a test later steps build on
 * files that earlier steps wrote. Errors are compared by their whole text, so rewording one breaks
 * these tests.
 */
#include "tamsel/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace tamsel {
namespace {

namespace fs = std::filesystem;

TEST(PathsTest, CleanAndJoinAreLexical) {
  struct Case {
    std::string a, b, joined;
  };
  // Each expected value follows from the text alone. For "base" and "../../up" the joined text is
  // "base/../../up": the first ".." removes "base", the second has nothing left to remove and
  // stays, giving "../up".
  const Case cases[] = {
      {"base", "file", "base/file"},
      {"base", "/etc/passwd", "base/etc/passwd"},  // an absolute right side stays under the left
      {"base/", "./sub//file", "base/sub/file"},
      {"base", "../up", "up"},
      {"base", "../../up", "../up"},  // a leading ".." of a relative path stays
      {"/wd", "../../x", "/x"},       // nothing goes above the root
      {"/ws/", "bin", "/ws/bin"},
      {".", "a/b/..", "a"},
      {"", "a/", "a"},
      {"a", "..", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
  }
  EXPECT_EQ(CleanPath(""), ".");
  EXPECT_EQ(CleanPath("//"), "/");

  EXPECT_EQ(DirName("envs/demo.yaml"), "envs");
  EXPECT_EQ(DirName("demo.yaml"), ".");
  EXPECT_EQ(DirName("/demo.yaml"), "/");
  EXPECT_EQ(BaseName("a/b/c.yaml"), "c.yaml");
  EXPECT_EQ(BaseName("a/b/"), "b");
}

TEST(PathsTest, AbsPathResolvesAgainstTheCurrentDirectory) {
  const std::string cwd = fs::current_path().string();
  // No "x" has to exist here, since "x/.." is removed without asking the disk.
  EXPECT_EQ(*AbsPath("x/../y"), cwd + "/y");
  EXPECT_EQ(*AbsPath("/a/./b/"), "/a/b");
}

TEST(PathsTest, NamesMayNotLeaveTheirDirectory) {
  for (const char* ok : {"", "alpha", "a.b", "name-with-dash", "$NAME"}) {
    EXPECT_FALSE(CheckPathName("Client account-name", ok)) << ok;
  }
  // "x..y" could not climb out of a directory, yet it is refused too: the rule looks for ".."
  // anywhere in the name, not just as a whole element.
  for (const char* bad : {"..", "../x", "a/b", "/abs", "x..y"}) {
    EXPECT_EQ(CheckPathName("Client account-name", bad).Text(),
              std::string("Client account-name '") + bad + "' may not hold '/' or '..'");
  }
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamsel-files-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer. dir_ is assigned only
    // after success, so TearDown never gets the unfilled pattern.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
};

TEST_F(FilesTest, DirectoriesAndFiles) {
  // An Error tests true when it holds a failure, so EXPECT_FALSE means the call succeeded.
  EXPECT_FALSE(MakeDirAll(dir_ + "/a/b/c", 0700));
  EXPECT_FALSE(MakeDirAll(dir_ + "/a/b/c", 0700)) << "an existing directory is fine";
  EXPECT_EQ(MakeDir(dir_ + "/a", 0700).Text(), "mkdir " + dir_ + "/a: file exists");

  ASSERT_FALSE(WriteFile(dir_ + "/a/f", "one", 0600));
  // The error names "a/f", the element that is in the way, not the longer path that was asked for.
  EXPECT_EQ(MakeDirAll(dir_ + "/a/f/g", 0700).Text(), "mkdir " + dir_ + "/a/f: not a directory");
  // Truncated, and its mode kept.
  ::chmod((dir_ + "/a/f").c_str(), 0640);
  // The 0600 passed here differs from the 0640 set just before, so the mode check below shows
  // which one wins. The new text is shorter than "one": without truncation the file would read
  // "xne".
  ASSERT_FALSE(WriteFile(dir_ + "/a/f", "x", 0600));
  EXPECT_EQ(*ReadFile(dir_ + "/a/f"), "x");
  EXPECT_EQ(fs::status(dir_ + "/a/f").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(FilesTest, CopyFollowsLinksAndRefusesWhatWouldLoseData) {
  ASSERT_FALSE(WriteFile(dir_ + "/src", "content", 0600));
  fs::create_symlink(dir_ + "/src", dir_ + "/link");
  ASSERT_FALSE(CopyFile(dir_ + "/link", dir_ + "/dst"));
  EXPECT_EQ(*ReadFile(dir_ + "/dst"), "content");
  EXPECT_FALSE(fs::is_symlink(dir_ + "/dst"));

  // The link leads back to the source, so opening it for writing with truncation would empty the
  // content before it was read.
  EXPECT_EQ(CopyFile(dir_ + "/src", dir_ + "/link").Text(),
            dir_ + "/src and " + dir_ + "/link are the same file");
  EXPECT_EQ(*ReadFile(dir_ + "/src"), "content") << "nothing truncated";

  // Opening a pipe normally waits for the other end, and nobody opens it here. If CopyFile stopped
  // checking for pipes, this test could hang instead of failing.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(CopyFile(dir_ + "/fifo", dir_ + "/out").Text(), "`" + dir_ + "/fifo` is a named pipe");
  EXPECT_EQ(CopyFile(dir_ + "/src", dir_ + "/fifo").Text(), "`" + dir_ + "/fifo` is a named pipe");

  EXPECT_EQ(CopyFile(dir_ + "/missing", dir_ + "/out").Text(),
            "open " + dir_ + "/missing: no such file or directory");
}

}  // namespace
}  // namespace tamsel
