// FilePersistentStore: a PersistentStore kept in one append-only text file.
//
// Records, one per line:
//   "put:" key ":" value "\n"   the key holds the value (the rest of the line)
//   "del:" key "\n"             the key holds nothing from here on
// Get replays the whole file: the last record of a key wins. The file is created on the first
// write with mode 0600 (less the umask), and every record goes out with one write(2) of the
// whole line; when the file ends in the middle of a line (cut short by a crash), the record is
// preceded by a line break so that it is not glued to the torn line. Lines longer than 64 KiB
// cannot be read back: Get fails on them.
//
// A key holding ':' is refused with ErrInvalidKey(), and a key or value holding a line break
// ('\n' or '\r') with ErrLineBreak(): either would let a value forge records. Both checks come
// before anything touches the disk.
//
// Every operation takes the lock file "<path>.lock" (see vesk/pid_lock_file.h): other
// processes and other threads of this one are kept out while a record is written or the file
// is replayed. A busy lock is waited for about 1 s, then ErrCouldNotGetLock().
//
// The file only ever grows. Thread-safe.

#ifndef VESK_VESK_FILE_PERSISTENT_STORE_H_
#define VESK_VESK_FILE_PERSISTENT_STORE_H_

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "vesk/persistent_store.h"
#include "vesk/pid_lock_file.h"

namespace vesk {

// "Store keys cannot contain ':'".
const base::Error& ErrInvalidKey();
// "Store keys and values cannot contain line breaks".
const base::Error& ErrLineBreak();

// The longest line Get can read, its line break excluded.
inline constexpr size_t kMaxStoreLine = 64 * 1024;

class FilePersistentStore final : public PersistentStore {
 public:
  // A store on `path`, made absolute against the working directory. No file is touched.
  // `lock_options` changes the lock's patience (tests).
  static base::Result<std::shared_ptr<FilePersistentStore>> New(const std::string& path,
                                                                PidLockOptions lock_options = {});

  base::Error Del(std::string_view key) override;
  base::Result<std::string> Get(std::string_view key) override;
  base::Error Put(std::string_view key, std::string_view value) override;

  // The absolute path of the store file, and of its lock file.
  const std::string& path() const { return path_; }
  const std::string& locker() const { return locker_; }

 private:
  FilePersistentStore(std::string path, PidLockOptions lock_options);

  // Appends one record under the lock.
  base::Error Append(const std::string& record);

  const std::string path_;
  const std::string locker_;
  const PidLockOptions lock_options_;
};

// FilePersistentStore::New.
inline base::Result<std::shared_ptr<FilePersistentStore>> NewFilePersistentStore(
    const std::string& path) {
  return FilePersistentStore::New(path);
}

}  // namespace vesk

#endif  // VESK_VESK_FILE_PERSISTENT_STORE_H_
