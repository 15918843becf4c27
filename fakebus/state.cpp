/*
 * Keeps the accepted accounts and actors in a small text file that several processes read and
 * rewrite. ReadState and UpdateState both go through OpenLocked, which returns a locked and
 * checked descriptor, then ReadAll and ParseState. UpdateState goes on to apply the change and
 * write FormatState's text through the same descriptor. The lock lasts until that descriptor is
 * closed on return, so the read and the write form one step for other users of the lock.
 */
#include "fakebus/state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/format.h"
#include "vesk/api/uuid.h"

namespace fakebus {
namespace {

constexpr std::string_view kHeader = "fakebus-state 1";
// A state file is a few lines; anything far larger is not one of ours.
constexpr size_t kMaxStateBytes = size_t{1} << 20;

base::Error Failed(const std::string& path, std::string_view what, int err) {
  return base::Error::New(base::Format("%s: %s: %s", path, what, base::ErrnoText(err)));
}

// Opens, locks and checks the file; an empty descriptor with no error when it is missing and
// `create` is false.
base::Result<base::UniqueFd> OpenLocked(const std::string& path, bool create) {
  // O_NOFOLLOW makes open fail if the last part of the path is a symbolic link; links in the
  // directories before it are still followed.
  const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
  base::UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd) {
    if (errno == ENOENT && !create) return base::UniqueFd();
    return Failed(path, "open", errno);
  }
  while (::flock(fd.get(), create ? LOCK_EX : LOCK_SH) != 0) {
    if (errno != EINTR) return Failed(path, "lock", errno);
  }
  // Taken after the lock, so that the size is not that of a file another writer is halfway through
  // rewriting.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Failed(path, "stat", errno);
  if (!S_ISREG(st.st_mode)) return base::Error::New(path + ": not a regular file");
  if (static_cast<size_t>(st.st_size) > kMaxStateBytes) {
    return base::Error::New(path + ": too large for a state file");
  }
  // Narrows a file that already existed with a wider mode. It follows the regular-file check, so
  // the mode of a directory or device is not touched.
  if (create && (st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
    return Failed(path, "chmod", errno);
  }
  return fd;
}

base::Result<std::string> ReadAll(int fd, const std::string& path) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failed(path, "read", errno);
    }
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    // flock binds only programs that ask for it, so the file can still grow after the size check
    // in OpenLocked. This bounds what is held in memory.
    if (text.size() > kMaxStateBytes)
      return base::Error::New(path + ": too large for a state file");
  }
}

}  // namespace

base::Error CheckStateName(std::string_view name) {
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up are negative and would compare below 0x20; the cast
    // lets UTF-8 names through.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      return base::Error::New(base::Format("name %q holds a control byte", name));
    }
  }
  return {};
}

std::string AccountKey(std::string_view account) {
  base::Result<vesk::api::UUID> id = vesk::api::UUIDFromString(account);
  // A failed parse only means that the text is a plain name.
  return id.ok() ? id->String() : std::string(account);
}

base::Result<SharedState> ParseState(std::string_view text) {
  SharedState state;
  // UpdateState meets this case whenever it has just created the file.
  if (text.empty()) return state;
  size_t line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const size_t end = text.find('\n');
    auto fail = [&](std::string_view what) {
      return base::Error::New(base::Format("fakebus-state:%d: %s", line_no, what));
    };
    // Also catches a file whose last line was cut short.
    if (end == std::string_view::npos) return fail("the last line has no line feed");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (line_no == 1) {
      if (line != kHeader) return fail("not a fakebus state file");
      continue;
    }
    std::set<std::string, std::less<>>* into = nullptr;
    std::string_view name;
    if (line.starts_with("account ")) {
      // 8 and 6 are the lengths of the prefixes with their blank. "actor " followed by a line feed
      // gives the empty name, while "actor" alone matches neither prefix.
      into = &state.accounts, name = line.substr(8);
    } else if (line.starts_with("actor ")) {
      into = &state.actors, name = line.substr(6);
    } else {
      return fail("an entry is 'account <name>' or 'actor <name>'");
    }
    if (CheckStateName(name)) return fail("a name holds a control byte");
    into->emplace(name);
  }
  return state;
}

// The sets are ordered, so equal states give identical text. Names are not checked here: one with
// a line feed would come back as two lines, so callers run CheckStateName first.
std::string FormatState(const SharedState& state) {
  std::string text = std::string(kHeader) + "\n";
  for (const std::string& account : state.accounts) text += "account " + account + "\n";
  for (const std::string& actor : state.actors) text += "actor " + actor + "\n";
  return text;
}

base::Result<SharedState> ReadState(const std::string& path) {
  base::Result<base::UniqueFd> fd = OpenLocked(path, /*create=*/false);
  if (!fd.ok()) return fd.error();
  if (!*fd) return SharedState{};
  base::Result<std::string> text = ReadAll(fd->get(), path);
  if (!text.ok()) return text.error();
  base::Result<SharedState> state = ParseState(*text);
  if (!state.ok()) return base::Error::New(path + ": " + state.error().Text());
  return state;
}

// `change` runs with the exclusive lock held. It must not call ReadState or UpdateState on the
// same path: that opens the file anew, and the second flock would wait for the first without end.
base::Error UpdateState(const std::string& path, const std::function<void(SharedState&)>& change) {
  base::Result<base::UniqueFd> fd = OpenLocked(path, /*create=*/true);
  if (!fd.ok()) return fd.error();
  base::Result<std::string> text = ReadAll(fd->get(), path);
  if (!text.ok()) return text.error();
  base::Result<SharedState> state = ParseState(*text);
  // Returns before anything is truncated, so a file that does not parse keeps its contents.
  if (!state.ok()) return base::Error::New(path + ": " + state.error().Text());
  change(*state);
  const std::string out = FormatState(*state);
  // Reading left the offset at the end of the old text. Without the seek, the new text would land
  // there, behind a gap of zero bytes.
  if (::lseek(fd->get(), 0, SEEK_SET) != 0 || ::ftruncate(fd->get(), 0) != 0) {
    return Failed(path, "truncate", errno);
  }
  if (int err = base::WriteAll(fd->get(), out); err != 0) return Failed(path, "write", err);
  return {};
}

}  // namespace fakebus
