// PidLockFile: an inter-process lock held as a file that names its owner's process id.
//
// The lock file holds "<pid>\n" in decimal. Taking it:
//   1. a temporary file "<lock>.XXXXXX" in the same directory gets "<pid>\n" and is hard-linked
//      to the lock name; link(2) either creates the lock atomically or finds one in place;
//   2. when the lock and the temporary file are one inode, the lock is ours;
//   3. otherwise the owner is read: content other than a positive decimal number and a newline,
//      an owner that no longer runs (kill(pid, 0) gives ESRCH), or an owner that is this very
//      process counts as stale; the stale lock is removed and the attempt repeated at once.
//      An owner that runs, or that runs as another user (EPERM), holds it;
//   4. a held lock, or one that vanished between link and look, is tried again after a pause,
//      up to a number of attempts; then ErrCouldNotGetLock(). Any other failure (the directory
//      cannot be written, ...) is returned at once.
// Releasing removes the lock file only when it still names this process.
//
// Inside one process the lock file alone would not exclude threads (the own pid counts as
// stale), so every PidLockFile also holds a process-wide mutex for its absolute path, taken
// before the file and released after it. Waiting for that mutex counts against the same budget
// of attempts × pause.
//
// A pid reused by an unrelated process keeps a stale lock "alive": every later attempt then
// fails with ErrCouldNotGetLock() until someone removes the file.
//
// Thread-safety: a PidLockFile is a guard owned by one thread; Acquire may run on any thread.

#ifndef VESK_VESK_PID_LOCK_FILE_H_
#define VESK_VESK_PID_LOCK_FILE_H_

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace vesk {

// "Could not get lock on the file".
const base::Error& ErrCouldNotGetLock();

struct PidLockOptions {
  int attempts = 199;                                              // tries before giving up
  std::chrono::milliseconds pause = std::chrono::milliseconds(5);  // between tries
};

class PidLockFile {
 public:
  // Takes the lock at `path` (absolute). On success the returned guard holds it until it is
  // destroyed.
  static base::Result<std::unique_ptr<PidLockFile>> Acquire(const std::string& path,
                                                            PidLockOptions options = {});

  // Releases the lock: the file is removed when it still names this process (errors ignored),
  // then the process-wide mutex is let go.
  ~PidLockFile();

  PidLockFile(const PidLockFile&) = delete;
  PidLockFile& operator=(const PidLockFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  PidLockFile(std::string path, std::unique_lock<std::timed_mutex> in_process)
      : path_(std::move(path)), in_process_(std::move(in_process)) {}

  const std::string path_;
  std::unique_lock<std::timed_mutex> in_process_;
};

}  // namespace vesk

#endif  // VESK_VESK_PID_LOCK_FILE_H_
