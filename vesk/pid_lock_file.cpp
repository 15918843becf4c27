#include "vesk/pid_lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "base/format.h"
#include "vesk/path_error.h"

namespace vesk {
namespace {

// One mutex per lock path for the life of the process (lock paths are few: one per store).
std::timed_mutex& InProcessMutex(const std::string& path) {
  static std::mutex registry_mu;
  static std::map<std::string, std::unique_ptr<std::timed_mutex>> registry;
  std::lock_guard lock(registry_mu);
  auto& slot = registry[path];
  if (!slot) slot = std::make_unique<std::timed_mutex>();
  return *slot;
}

// The pid a lock file names, or 0 when its content is not "<positive decimal>\n". Sets
// *vanished when the file is gone.
pid_t ReadOwner(const std::string& path, bool* vanished) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    *vanished = errno == ENOENT;
    return 0;
  }
  char buf[32];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 2 || buf[n - 1] != '\n') return 0;
  long long pid = 0;
  auto [end, ec] = std::from_chars(buf, buf + n - 1, pid);
  if (ec != std::errc() || end != buf + n - 1 || pid <= 0 || pid > INT32_MAX) return 0;
  return static_cast<pid_t>(pid);
}

enum class Attempt { kOurs, kStale, kBusy, kFailed };

// One try of step 1 to 3 of the header. On kFailed, *err says why.
Attempt TryOnce(const std::string& tmp, const std::string& lock, base::Error* err) {
  if (::link(tmp.c_str(), lock.c_str()) != 0 && errno != EEXIST) {
    *err = base::Error::New(base::Format("link %s %s: %s", tmp, lock, base::ErrnoText(errno)));
    return Attempt::kFailed;
  }
  struct stat tmp_st {
  }, lock_st{};
  if (::lstat(tmp.c_str(), &tmp_st) != 0) {
    *err = PathError("lstat", tmp, errno);
    return Attempt::kFailed;
  }
  if (::lstat(lock.c_str(), &lock_st) != 0) {
    if (errno == ENOENT) return Attempt::kBusy;  // vanished: try again later
    *err = PathError("lstat", lock, errno);
    return Attempt::kFailed;
  }
  if (tmp_st.st_dev == lock_st.st_dev && tmp_st.st_ino == lock_st.st_ino) return Attempt::kOurs;

  bool vanished = false;
  const pid_t owner = ReadOwner(lock, &vanished);
  if (vanished) return Attempt::kBusy;
  if (owner == 0 || owner == ::getpid()) return Attempt::kStale;
  // EPERM: the owner runs as another user; it is alive all the same.
  if (::kill(owner, 0) != 0 && errno == ESRCH) return Attempt::kStale;
  return Attempt::kBusy;
}

}  // namespace

const base::Error& ErrCouldNotGetLock() {
  static const base::Error e = base::Error::New("Could not get lock on the file");
  return e;
}

base::Result<std::unique_ptr<PidLockFile>> PidLockFile::Acquire(const std::string& path,
                                                                PidLockOptions options) {
  const auto budget = options.pause * options.attempts;
  std::unique_lock in_process(InProcessMutex(path), std::defer_lock);
  if (!in_process.try_lock_for(budget)) return ErrCouldNotGetLock();

  std::string tmp = path + ".XXXXXX";
  base::UniqueFd tmp_fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!tmp_fd) return PathError("open", path + ".XXXXXX", errno);
  const std::string content = std::to_string(::getpid()) + "\n";
  int werr = base::WriteAll(tmp_fd.get(), content);
  tmp_fd.reset();
  if (werr != 0) {
    ::unlink(tmp.c_str());
    return PathError("write", tmp, werr);
  }

  base::Error err;
  Attempt outcome = Attempt::kBusy;
  // A stale lock is removed and the same attempt made again at once. Such repeats have a budget
  // of their own, so the loop stays bounded even against a peer that keeps leaving stale files.
  int stale_repeats = 0;
  for (int tries = 0; tries < options.attempts;) {
    outcome = TryOnce(tmp, path, &err);
    if (outcome == Attempt::kOurs || outcome == Attempt::kFailed) break;
    if (outcome == Attempt::kStale) {
      ::unlink(path.c_str());  // ENOENT: someone else removed it first, which is as good
      if (++stale_repeats <= options.attempts) continue;
    }
    if (++tries < options.attempts) std::this_thread::sleep_for(options.pause);
  }
  ::unlink(tmp.c_str());
  if (outcome == Attempt::kFailed) return err;
  if (outcome != Attempt::kOurs) return ErrCouldNotGetLock();
  return std::unique_ptr<PidLockFile>(new PidLockFile(path, std::move(in_process)));
}

PidLockFile::~PidLockFile() {
  bool vanished = false;
  if (ReadOwner(path_, &vanished) == ::getpid()) ::unlink(path_.c_str());
}

}  // namespace vesk
