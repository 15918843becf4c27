/*
 * Keeps key-value pairs in an append-only text file of "put:key:value" and "del:key" lines. Put
 * and Del check their input and add one line through Append; Get reads the file from the start and
 * replays the lines for its key, so the last one decides. Nothing is cached, and writers and
 * readers take the same lock file, the path plus ".lock", before they open the store. A key that
 * is missing, deleted or set to an empty value reads as an empty string.
 */
#include "vesk/file_persistent_store.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include "base/fd.h"
#include "base/format.h"
#include "vesk/path_error.h"

namespace vesk {
namespace {

base::Error CheckKey(std::string_view key) {
  // A ':' ends the key within a record, so one inside the key would make the split ambiguous: key
  // "a" would match "put:a:b:1". Values may contain it.
  if (key.find(':') != std::string_view::npos) return ErrInvalidKey();
  if (key.find_first_of("\r\n") != std::string_view::npos) return ErrLineBreak();
  return base::Error();
}

// Tracks the value of `key` over one line of the file.
void Replay(std::string_view line, std::string_view key, std::string& value) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // The length test keeps the index on the next line in range, and the ':' test rejects longer
  // keys: for key "ab", "put:abc:1" has 'c' at position 6. For key "a", "put:a:1:2" gives "1:2".
  if (line.starts_with("put:") && line.substr(4).starts_with(key) && line.size() > 4 + key.size() &&
      line[4 + key.size()] == ':') {
    value.assign(line.substr(5 + key.size()));
  } else if (line.starts_with("del:") && line.substr(4) == key) {
    value.clear();
  }
}

}  // namespace

const base::Error& ErrInvalidKey() {
  static const base::Error e = base::Error::New("Store keys cannot contain ':'");
  return e;
}

const base::Error& ErrLineBreak() {
  static const base::Error e = base::Error::New("Store keys and values cannot contain line breaks");
  return e;
}

FilePersistentStore::FilePersistentStore(std::string path, PidLockOptions lock_options)
    : path_(std::move(path)), locker_(path_ + ".lock"), lock_options_(lock_options) {}

base::Result<std::shared_ptr<FilePersistentStore>> FilePersistentStore::New(
    const std::string& path, PidLockOptions lock_options) {
  std::error_code ec;
  // Made absolute once, so a later change of the working directory does not lead to another file.
  std::filesystem::path abs = std::filesystem::absolute(path, ec);
  if (ec) return base::Error::New(base::Format("getwd: %s", base::ErrnoText(ec.value())));
  return std::shared_ptr<FilePersistentStore>(
      new FilePersistentStore(abs.lexically_normal().string(), lock_options));
}

base::Error FilePersistentStore::Put(std::string_view key, std::string_view value) {
  if (base::Error err = CheckKey(key)) return err;
  if (value.find_first_of("\r\n") != std::string_view::npos) return ErrLineBreak();
  std::string record = "put:";
  record.append(key).append(":").append(value).append("\n");
  return Append(record);
}

base::Error FilePersistentStore::Del(std::string_view key) {
  if (base::Error err = CheckKey(key)) return err;
  std::string record = "del:";
  record.append(key).append("\n");
  return Append(record);
}

base::Error FilePersistentStore::Append(const std::string& record) {
  // Held until return, so the look at the last byte and the write are one step for others that
  // take this lock.
  auto lock = PidLockFile::Acquire(locker_, lock_options_);
  if (!lock.ok()) return lock.error();
  base::UniqueFd fd(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return PathError("open", path_, errno);
  // Opened for reading too, to look at the last byte: a file cut short in the middle of a line
  // (a crash, a full disk) would glue this record to the torn one and lose it, so the record
  // then starts on a fresh line.
  std::string_view out = record;
  std::string fresh_line;
  struct stat st {};
  char last = '\n';
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 &&
      ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
    fresh_line = "\n" + record;
    out = fresh_line;
  }
  // O_APPEND and one write: the record lands whole at the end.
  ssize_t n;
  do {
    n = ::write(fd.get(), out.data(), out.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return PathError("write", path_, errno);
  // A partial write is reported, not continued; the next Append finds the torn line and starts on
  // a fresh one.
  if (static_cast<size_t>(n) != out.size()) return PathError("write", path_, EIO);
  // Released first so that the destructor does not close the descriptor again.
  if (::close(fd.release()) != 0) return PathError("close", path_, errno);
  return base::Error();
}

base::Result<std::string> FilePersistentStore::Get(std::string_view key) {
  if (base::Error err = CheckKey(key)) return err;
  auto lock = PidLockFile::Acquire(locker_, lock_options_);
  if (!lock.ok()) return lock.error();
  base::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::string();
    return PathError("open", path_, errno);
  }
  std::string value;
  std::string line;  // the unfinished line carried from one read to the next
  char buf[16 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path_, errno);
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view part = chunk.substr(0, nl);
      // Checked before the append, so the carried line cannot outgrow kMaxStoreLine, however long
      // the file goes without a line break.
      if (line.size() + part.size() > kMaxStoreLine) {
        return base::Error::New(
            base::Format("read %s: line longer than %d bytes", path_, kMaxStoreLine));
      }
      line.append(part);
      // The line goes on in the next chunk: if one read ends in "put:a" and the next begins with
      // ":1", line holds "put:a:1" when it is replayed.
      if (nl == std::string_view::npos) break;
      Replay(line, key, value);
      line.clear();
      chunk.remove_prefix(nl + 1);
    }
  }
  if (!line.empty()) Replay(line, key, value);  // a last line without its line break
  return value;
}

}  // namespace vesk
