/*
 * Runs the store against real files in a temporary directory made afresh for each test, checking
 * the exact bytes it writes, how it replays files written by hand, and which locks hold it up. The
 * tests plant and read the store and lock files directly, so file contents serve as both input and
 * evidence. A lock of another process is imitated by writing that process's pid into the lock
 * file, which makes it matter whether the process is still running.
 */
#include "vesk/file_persistent_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"

namespace vesk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this must be a writable array; afterwards it holds the
    // real directory name.
    char tmpl[] = "/tmp/pstore_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<FilePersistentStore> Store(PidLockOptions options = {}) {
    auto store = FilePersistentStore::New(dir_ + "/pstore.db", options);
    EXPECT_TRUE(store.ok());
    return *store;
  }
  static void WriteText(const std::string& path, const std::string& text) {
    // Opening truncates the file, so each table case starts from its own text alone. The temporary
    // stream closes at the end of the statement, before the store opens the file.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::string dir_;
};

TEST_F(StoreTest, NewMakesThePathAbsoluteAndTouchesNothing) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir_);
  // No directory "sub" exists, yet the expected path has "sub/.." folded away.
  auto store = FilePersistentStore::New("sub/../pstore.db");
  // The working directory belongs to the whole process, so it is put back before an assertion can
  // leave the test early.
  fs::current_path(cwd);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((*store)->path(), dir_ + "/pstore.db");
  EXPECT_EQ((*store)->locker(), dir_ + "/pstore.db.lock");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(StoreTest, WritesOneLinePerRecordWithMode0600) {
  auto store = Store();
  // An Error tests true when it holds a failure, so ASSERT_FALSE demands success.
  ASSERT_FALSE(store->Put("a", "x"));
  ASSERT_FALSE(store->Put("id/1/processingend", "SUCCESS:with:colons"));
  ASSERT_FALSE(store->Del("a"));
  EXPECT_EQ(ReadText(store->path()),
            "put:a:x\nput:id/1/processingend:SUCCESS:with:colons\ndel:a\n");
  struct stat st {};
  ASSERT_EQ(stat(store->path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(store->locker())) << "the lock is released after each operation";
}

TEST_F(StoreTest, GetReplaysTheFile) {
  struct Case {
    std::string file;
    std::string key;
    std::string want;
  };
  // A deleted or unknown key reads as an empty string, not as an error. Lines that form no
  // complete record are passed over: "put:k" lacks its second colon and so sets nothing.
  const std::vector<Case> cases = {
      {"put:a:x\nput:ab:y\ndel:ab\n", "a", "x"},
      {"put:a:x\nput:ab:y\ndel:ab\n", "ab", ""},
      {"put:a:x\nput:a:z\n", "a", "z"},
      {"put:k:v:w\n", "k", "v:w"},            // the value is the rest of the line
      {"put:k:v\ndel:k\nput:k:w", "k", "w"},  // a last line without its line break
      {"put:k:v\r\n", "k", "v"},              // a CRLF line
      {"del:k\n", "k", ""},
      {"put:kk:v\ndel:kk\n", "k", ""},  // a longer key with the same start
      {"garbage\n\nput:\nput:k\n", "k", ""},
      {"put::empty\n", "", "empty"},
  };
  auto store = Store();
  for (const Case& c : cases) {
    WriteText(store->path(), c.file);
    auto got = store->Get(c.key);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want) << "key " << c.key << " in " << c.file;
  }
}

TEST_F(StoreTest, ARecordAfterATornLineStartsOnAFreshLine) {
  auto store = Store();
  WriteText(store->path(), "put:a:x\nput:b:cut sh");
  ASSERT_FALSE(store->Put("c", "z"));
  // Without the added line break the file would end in "put:b:cut shput:c:z", and the record of c
  // would be read as part of b's value.
  EXPECT_EQ(ReadText(store->path()), "put:a:x\nput:b:cut sh\nput:c:z\n");
  EXPECT_EQ(*store->Get("c"), "z");
}

TEST_F(StoreTest, GetOnAMissingFileIsEmptyAndCreatesNothing) {
  auto store = Store();
  auto got = store->Get("a");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "");
  // An empty directory also shows that Get left no lock file behind.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(StoreTest, LongLines) {
  auto store = Store();
  // 65536 - 6 = 65530 bytes of value, which makes a line of exactly 65536.
  const std::string longest(kMaxStoreLine - 6, 'v');  // "put:k:" + value fills the limit
  ASSERT_FALSE(store->Put("k", longest));
  auto got = store->Get("k");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, longest);

  // One byte more makes a line of 65537. Put still accepts it; the limit shows only when Get reads
  // the file back.
  ASSERT_FALSE(store->Put("k", longest + "v"));
  got = store->Get("k");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "read " + store->path() + ": line longer than 65536 bytes");
}

TEST_F(StoreTest, RefusesKeysAndValuesThatCouldForgeRecords) {
  struct Case {
    std::string key;
    std::string value;
    const base::Error* want;
    bool value_only;  // the value is the fault: only Put sees it
  };
  const std::vector<Case> cases = {
      {"a:b", "x", &ErrInvalidKey(), false}, {"a\nb", "x", &ErrLineBreak(), false},
      {"a\rb", "x", &ErrLineBreak(), false}, {"a", "x\nput:b:y", &ErrLineBreak(), true},
      {"a", "x\r", &ErrLineBreak(), true},
  };
  // A live lock of another process: reaching the lock would show as a wait and another error.
  base::Process holder("/bin/sleep", {"30"});
  ASSERT_FALSE(holder.Start());
  auto store = Store();
  WriteText(store->locker(), std::to_string(holder.pid()) + "\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    EXPECT_TRUE(store->Put(c.key, c.value).Is(*c.want));
    if (c.value_only) continue;
    EXPECT_TRUE(store->Del(c.key).Is(*c.want));
    EXPECT_TRUE(store->Get(c.key).error().Is(*c.want));
  }
  // The planted lock file is there throughout, so the check is on the store file alone.
  EXPECT_FALSE(fs::exists(store->path()));
}

TEST_F(StoreTest, StaleLocksAreTakenAtTheFirstAttempt) {
  base::Process dead("/bin/true");
  ASSERT_FALSE(dead.Start());
  ASSERT_TRUE(dead.Wait().ok());  // reaped: its pid names no process now

  const std::vector<std::string> stale = {
      std::to_string(dead.pid()) + "\n",
      std::to_string(getpid()) + "\n",  // our own pid: left behind by an earlier run
      "not a pid\n",
      "0\n",
      "-5\n",
      "12",  // no line break
      "",
  };
  // With a single attempt there is no second try, so a stale lock has to be recognised and
  // replaced within the first.
  auto store = Store({.attempts = 1});
  for (const std::string& content : stale) {
    // Planted anew each round, because a successful Put removes the lock file when it finishes.
    WriteText(store->locker(), content);
    EXPECT_FALSE(store->Put("k", "v")) << "lock content " << content;
    EXPECT_FALSE(fs::exists(store->locker()));
  }
}

TEST_F(StoreTest, ALiveLockOfAnotherProcessIsRefusedAfterAboutOneSecond) {
  // The sleep must outlast the wait of about 1 s, or the lock would turn stale halfway through.
  base::Process holder("/bin/sleep", {"30"});
  ASSERT_FALSE(holder.Start());
  auto store = Store();
  WriteText(store->locker(), std::to_string(holder.pid()) + "\n");

  const auto start = std::chrono::steady_clock::now();
  base::Error err = store->Put("k", "v");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(err.Is(ErrCouldNotGetLock())) << err.Text();
  // Only a lower bound is checked, so a slow machine cannot fail the test.
  EXPECT_GE(waited, 900ms);
  EXPECT_EQ(ReadText(store->locker()), std::to_string(holder.pid()) + "\n") << "left in place";
  EXPECT_FALSE(fs::exists(store->path()));
  // No temporary lock files are left behind either.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// mkdtemp creates the directory with mode 0700; without the chmod the child could not work in it
// and would fail before the lock's owner mattered.
TEST_F(StoreTest, ALockOfAProcessOfAnotherUserIsLive) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The child, as nobody, sees our pid in the lock: kill(pid, 0) fails with EPERM there.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  auto store = Store({.attempts = 1});
  WriteText(store->locker(), std::to_string(getpid()) + "\n");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: once setuid has given up root, setgid would be refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    // The result travels in the exit status, since a failed expectation in the child would not
    // reach the parent's test run. _exit also keeps the child from running the parent's exit
    // handlers.
    _exit(store->Put("k", "v").Is(ErrCouldNotGetLock()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the lock was taken; 2: could not change user";
  EXPECT_EQ(ReadText(store->locker()), std::to_string(getpid()) + "\n");
}

TEST_F(StoreTest, ThreadsOfOneProcessExcludeEachOther) {
  auto store = Store();
  auto held = PidLockFile::Acquire(store->locker());
  ASSERT_TRUE(held.ok()) << held.error().Text();

  // Our own pid in the lock file counts as stale for the file lock alone; the other thread
  // must wait all the same instead of removing our lock.
  auto put = std::async(std::launch::async, [&] { return store->Put("k", "v"); });
  // The 200 ms must stay well below the lock's patience of about 1 s, or Put would give up instead
  // of still waiting.
  EXPECT_EQ(put.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(ReadText(store->locker()), std::to_string(getpid()) + "\n");
  // The lock has to go before put.get(), which would otherwise block until Put ran out of patience
  // and returned an error.
  held->reset();
  EXPECT_FALSE(put.get());
  EXPECT_EQ(*store->Get("k"), "v");
}

TEST_F(StoreTest, AFailureToCreateTheLockIsReturnedAtOnce) {
  auto store = FilePersistentStore::New(dir_ + "/missing/pstore.db");
  ASSERT_TRUE(store.ok());
  base::Error err = (*store)->Put("k", "v");
  // The error names a temporary file beside the lock, not the store file, because the lock is
  // taken before any record is written.
  EXPECT_EQ(err.Text(),
            "open " + dir_ + "/missing/pstore.db.lock.XXXXXX: no such file or directory");
}

}  // namespace
}  // namespace vesk
