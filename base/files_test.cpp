/*
 * Checks the path functions and Dir against a real temporary directory, comparing exact results
 * and error texts. The path tests are pure text apart from the one that reads the current
 * directory. The others share a fixture that gives each test a fresh directory, build files, links
 * and named pipes there, and then look at content and modes on disk as well as at the returned
 * error. An Error converts to true when something failed, so EXPECT_FALSE around a call means that
 * it must succeed.
 */
#include "base/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

namespace fs = std::filesystem;

// Each pair is joined first and cleaned afterwards, so ".." can eat into the left side:
// "base/../../up" loses "base" to the first ".." and keeps the second, giving "../up".
TEST(PathsTest, CleanAndJoinAreLexical) {
  struct Case {
    std::string a, b, joined;
  };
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
  // The only slash here is the root itself, so the parent is "/" and not an empty string.
  EXPECT_EQ(DirName("/demo.yaml"), "/");
  EXPECT_EQ(BaseName("a/b/c.yaml"), "c.yaml");
  EXPECT_EQ(BaseName("a/b/"), "b");
}

TEST(PathsTest, AbsPathResolvesAgainstTheCurrentDirectory) {
  const std::string cwd = fs::current_path().string();
  // "x" need not exist: the pair "x/.." is removed from the text without a look at the disk.
  EXPECT_EQ(*AbsPath("x/../y"), cwd + "/y");
  EXPECT_EQ(*AbsPath("/a/./b/"), "/a/b");
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamsel-files-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the pattern
    // holds the real name only after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // remove_all deletes symbolic links themselves and not what they point to.
  void TearDown() override { fs::remove_all(dir_); }

  std::string dir_;
};

TEST_F(FilesTest, PathFunctions) {
  EXPECT_FALSE(MakeDirAll(dir_ + "/a/b", 0700));
  EXPECT_FALSE(MakeDirAll(dir_ + "/a/b", 0700)) << "an existing directory is fine";
  ASSERT_FALSE(WriteFile(dir_ + "/a/f", "one", 0600));
  // The error names the element that is in the way, "a/f", and not the longer path that was asked
  // for.
  EXPECT_EQ(MakeDirAll(dir_ + "/a/f/g", 0700).Text(), "mkdir " + dir_ + "/a/f: not a directory");
  EXPECT_EQ(*ReadFile(dir_ + "/a/f"), "one");
  EXPECT_EQ(ReadFile(dir_ + "/missing").error().Text(),
            "open " + dir_ + "/missing: no such file or directory");
  // A directory can be opened for reading, so the failure shows up at the read and carries that
  // word.
  EXPECT_EQ(ReadFile(dir_).error().Text(), "read " + dir_ + ": is a directory");
}

// Permission bits of the path itself, without following a link. A failed lstat gives 0, which
// matches none of the modes expected below.
mode_t Mode(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(FilesTest, DirMakesDirectoriesAndFilesWithTheirModes) {
  Result<Dir> root = Dir::Open(dir_);
  ASSERT_TRUE(root.ok());
  Result<Dir> made = root->MakeDirAll("a/./b", 0700, Dir::kExactMode);
  ASSERT_TRUE(made.ok()) << made.error().Text();
  EXPECT_EQ(made->path(), dir_ + "/a/b");
  ASSERT_FALSE(made->WriteFile("f", "one", 0600));
  EXPECT_EQ(*ReadFile(dir_ + "/a/b/f"), "one");

  // Existing ones get their modes: the file when it is written, directories with kExactMode.
  ::chmod((dir_ + "/a").c_str(), 0755);
  ::chmod((dir_ + "/a/b/f").c_str(), 0644);
  // The mode given to open counts only when a file is created, so going from 0644 to 0600 shows
  // that the mode is also set on an existing file.
  ASSERT_FALSE(root->WriteFile("a/b/f", "x", 0600));
  EXPECT_EQ(*ReadFile(dir_ + "/a/b/f"), "x");
  EXPECT_EQ(Mode(dir_ + "/a/b/f"), 0600u);
  ASSERT_TRUE(root->MakeDirAll("a", 0700, Dir::kKeepMode).ok());
  EXPECT_EQ(Mode(dir_ + "/a"), 0755u);
  ASSERT_TRUE(root->MakeDirAll("a", 0700, Dir::kExactMode).ok());
  EXPECT_EQ(Mode(dir_ + "/a"), 0700u);

  EXPECT_EQ(root->MakeDir("a", 0700).error().Text(), "mkdir " + dir_ + "/a: file exists");
  EXPECT_EQ(root->MakeDirAll("a/b/f/g", 0700, Dir::kKeepMode).error().Text(),
            "mkdir " + dir_ + "/a/b/f: not a directory");
  EXPECT_EQ(root->MakeDirAll("a/../x", 0700, Dir::kKeepMode).error().Text(),
            dir_ + ": '..' is not allowed here");
  // Nothing reads from this pipe, so a blocking open for writing would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  EXPECT_EQ(root->WriteFile("fifo", "x", 0600).Text(),
            "open " + dir_ + "/fifo: not a regular file");
}

// One link stands in the middle of a path and one at its end, since directories and the final file
// are opened in separate steps.
TEST_F(FilesTest, DirNeverFollowsALinkBelowIt) {
  fs::create_directories(dir_ + "/wd/real");
  fs::create_directories(dir_ + "/outside");
  ASSERT_FALSE(WriteFile(dir_ + "/outside/file", "untouched", 0644));
  fs::create_symlink(dir_ + "/outside", dir_ + "/wd/dirlink");
  fs::create_symlink(dir_ + "/outside/file", dir_ + "/wd/real/filelink");
  Result<Dir> wd = Dir::Open(dir_ + "/wd");
  ASSERT_TRUE(wd.ok());
  const std::string loop = ": too many levels of symbolic links";
  EXPECT_EQ(wd->WriteFile("real/filelink", "x", 0600).Text(),
            "open " + dir_ + "/wd/real/filelink" + loop);
  EXPECT_EQ(wd->WriteFile("dirlink/file", "x", 0600).Text(), "open " + dir_ + "/wd/dirlink" + loop);
  EXPECT_EQ(wd->MakeDirAll("dirlink/sub", 0700, Dir::kKeepMode).error().Text(),
            "open " + dir_ + "/wd/dirlink" + loop);
  // The source is the very file the link points to, yet the link error is expected and not the one
  // about the same file.
  EXPECT_EQ(wd->CopyFileFrom(dir_ + "/outside/file", "real/filelink").Text(),
            "open " + dir_ + "/wd/real/filelink" + loop);
  // A returned error alone would not show that nothing happened, so the target's content, its mode
  // and the absence of a new directory are checked too.
  EXPECT_EQ(*ReadFile(dir_ + "/outside/file"), "untouched");
  EXPECT_EQ(Mode(dir_ + "/outside/file"), 0644u);
  EXPECT_FALSE(fs::exists(dir_ + "/outside/sub"));
}

TEST_F(FilesTest, CopyFollowsTheSourceAndRefusesWhatWouldLoseData) {
  ASSERT_FALSE(WriteFile(dir_ + "/src", "content", 0600));
  fs::create_symlink(dir_ + "/src", dir_ + "/link");
  Result<Dir> root = Dir::Open(dir_);
  ASSERT_TRUE(root.ok());
  ASSERT_FALSE(root->CopyFileFrom(dir_ + "/link", "dst"));
  EXPECT_EQ(*ReadFile(dir_ + "/dst"), "content");
  EXPECT_FALSE(fs::is_symlink(dir_ + "/dst"));

  // Truncating the destination here would empty the source before a byte was read.
  EXPECT_EQ(root->CopyFileFrom(dir_ + "/src", "src").Text(),
            dir_ + "/src and " + dir_ + "/src are the same file");
  EXPECT_EQ(*ReadFile(dir_ + "/src"), "content") << "nothing truncated";

  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  // The refused sources all aim at "out", so the last check of this test can show that none of
  // them created it.
  EXPECT_EQ(root->CopyFileFrom(dir_ + "/fifo", "out").Text(),
            "`" + dir_ + "/fifo` is a named pipe");
  EXPECT_EQ(root->CopyFileFrom(dir_ + "/src", "fifo").Text(),
            "`" + dir_ + "/fifo` is a named pipe");
  EXPECT_EQ(root->CopyFileFrom(dir_ + "/missing", "out").Text(),
            "open " + dir_ + "/missing: no such file or directory");
  fs::create_directory(dir_ + "/adir");
  EXPECT_EQ(root->CopyFileFrom(dir_ + "/adir", "out").Text(),
            "read " + dir_ + "/adir: is a directory");
  EXPECT_FALSE(fs::exists(dir_ + "/out")) << "no empty file left behind";
}

}  // namespace
}  // namespace base
