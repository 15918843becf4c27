/*
 * Cleans and splits paths as text, reads and writes whole files, and works below an open directory
 * without following links there. The path helpers use the text alone, except AbsPath, which may
 * ask for the working directory. The Dir methods that take `rel` go through Walk, which opens one
 * element at a time from a duplicate of the held descriptor; OpenParent stops one element short,
 * so that the last name can be created or opened relative to its directory. Descriptors sit in
 * UniqueFd, so early returns close them.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <vector>

#include "base/fd.h"
#include "base/format.h"

namespace base {
namespace {

// Keeps the errno as the error's code, so callers can tell causes apart without reading the text.
Error SysError(std::string_view op, std::string_view path, int err) {
  return Error::WithCode(Format("%s %s: %s", op, path, ErrnoText(err)), err);
}

}  // namespace

// Resolves "." and ".." by text alone, without looking at links. A ".." removes the element before
// it; with none left it is dropped in a rooted path and kept in a relative one: "/a/../../b" gives
// "/b", "../a/.." gives "..".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elems;
  size_t pos = 0;
  // The last element sets pos to size + 1, which ends the loop; with < instead, only an empty tail
  // would be skipped.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view elem = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!elems.empty() && elems.back() != "..") {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(elem);
      }
      continue;
    }
    elems.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(elems[i]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  // Joining "" and "b" with a slash would turn a relative path into "/b". A rooted `b` does not
  // replace `a`: "a" and "/b" give "a/b".
  if (a.empty()) return CleanPath(b);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/a" yields "/" rather than ".". A trailing slash counts as well:
  // "a/b/" yields "a/b".
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Slashes alone were cut down to a single one above, which would otherwise leave an empty name.
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::vector<char> buf(PATH_MAX);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return SysError("getwd", "", errno);
  return JoinPath(buf.data(), path);
}

// Recurses up to the nearest existing directory, then creates downwards as the calls return. stat
// follows links, so a link to a directory counts as one.
Error MakeDirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error();
    return SysError("mkdir", path, ENOTDIR);
  }
  // Create the parent first, then this one.
  std::string parent = DirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (Error err = MakeDirAll(parent, mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved because the stat below may overwrite errno.
    int err = errno;
    // Made meanwhile by someone else: fine when it is a directory.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return Error();
    }
    return SysError("mkdir", path, err);
  }
  return Error();
}

Error WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return SysError("open", path, errno);
  if (int err = WriteAll(fd.get(), data)) return SysError("write", path, err);
  // Closed by hand because close can report a write error that the destructor would drop;
  // release() comes first so that the destructor does not close the number again.
  if (::close(fd.release()) != 0) return SysError("close", path, errno);
  return Error();
}

Error ReadChunks(int fd, const std::string& path,
                 const std::function<Error(std::string_view)>& chunk) {
  // Each view given to `chunk` points into this buffer and holds only until the next read. An
  // error from `chunk` ends the reading and is returned as it is; the descriptor stays the
  // caller's.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) return Error();
    if (Error err = chunk(std::string_view(buf, static_cast<size_t>(n)))) return err;
  }
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return SysError("open", path, errno);
  std::string out;
  Error err = ReadChunks(fd.get(), path, [&](std::string_view data) {
    out.append(data);
    return Error();
  });
  if (err) return err;
  return out;
}

namespace {

// The "/"-separated elements of `rel`, "." and empty ones dropped; ".." refused.
Result<std::vector<std::string_view>> Elements(std::string_view rel, const std::string& base) {
  // The views point into the text behind `rel`, which must outlive them. A leading slash is
  // dropped like other empty elements, so "/a//./b/" gives "a" and "b", both taken below the
  // directory.
  std::vector<std::string_view> elems;
  while (!rel.empty()) {
    size_t slash = rel.find('/');
    std::string_view elem = rel.substr(0, slash);
    rel = slash == std::string_view::npos ? std::string_view() : rel.substr(slash + 1);
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") return Error::New(Format("%s: '..' is not allowed here", base));
    elems.push_back(elem);
  }
  return elems;
}

// Opens the directory `name` in `parent` without following a link. A link is reported as
// O_NOFOLLOW reports one for a file.
Result<UniqueFd> OpenChildDir(int parent, const std::string& name, const std::string& path) {
  // O_NOFOLLOW guards only the last component, so `name` must be a single element.
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  int err = errno;
  struct stat st;
  // With O_DIRECTORY a link can fail as ENOTDIR, just like a plain file, so a look at the entry
  // itself tells them apart.
  if (err == ENOTDIR && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return SysError("open", path, ELOOP);
    return SysError("mkdir", path, ENOTDIR);
  }
  return SysError("open", path, err);
}

}  // namespace

// Links in `path` are followed here; the refusal of links starts with the elements below this
// directory.
Result<Dir> Dir::Open(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return SysError("open", path, errno);
  return Dir(std::move(fd), path);
}

Result<Dir> Dir::Walk(std::string_view rel, const std::optional<MakeMissing>& make) const {
  Result<std::vector<std::string_view>> elems = Elements(rel, path_);
  if (!elems.ok()) return elems.error();
  // A duplicate, so the walk can close its current directory at each step while this Dir keeps its
  // own descriptor. An empty `rel` returns this same directory.
  UniqueFd cur(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!cur) return SysError("open", path_, errno);
  std::string path = path_;
  for (std::string_view elem : *elems) {
    const std::string name(elem);
    path += "/" + name;
    // EEXIST is no failure here: the open that follows decides whether the entry is a directory.
    if (make && ::mkdirat(cur.get(), name.c_str(), make->mode) != 0 && errno != EEXIST) {
      return SysError("mkdir", path, errno);
    }
    Result<UniqueFd> next = OpenChildDir(cur.get(), name, path);
    if (!next.ok()) return next.error();
    // mkdirat applies the umask, fchmod does not. This runs for each element walked, including
    // those that existed before.
    if (make && make->rule == kExactMode && ::fchmod(next->get(), make->mode) != 0) {
      return SysError("chmod", path, errno);
    }
    // The assignment closes the directory just left, which is possible only now that its child is
    // open.
    cur = std::move(next).value();
  }
  return Dir(std::move(cur), std::move(path));
}

// Splits off the last name and opens what precedes it: "a/b/" gives the directory "a" and the name
// "b", while "b" alone gives this directory. Missing parents are not created.
Result<std::pair<Dir, std::string>> Dir::OpenParent(std::string_view rel) const {
  std::string_view clean = rel;
  while (!clean.empty() && clean.back() == '/') clean.remove_suffix(1);
  size_t slash = clean.rfind('/');
  std::string name(slash == std::string_view::npos ? clean : clean.substr(slash + 1));
  // The name goes straight to the system calls without passing Elements(), so ".." has to be
  // refused here.
  if (name.empty() || name == "." || name == "..") {
    return Error::New(Format("%s/%s: not a file name", path_, rel));
  }
  Result<Dir> parent =
      Walk(slash == std::string_view::npos ? "" : clean.substr(0, slash), std::nullopt);
  if (!parent.ok()) return parent.error();
  return std::pair<Dir, std::string>(std::move(parent).value(), std::move(name));
}

Result<Dir> Dir::MakeDir(std::string_view rel, mode_t mode) const {
  Result<std::pair<Dir, std::string>> parent = OpenParent(rel);
  if (!parent.ok()) return parent.error();
  auto& [dir, name] = *parent;
  const std::string path = dir.path_ + "/" + name;
  // Unlike MakeDirAll, an entry that already exists is a failure.
  if (::mkdirat(dir.fd_.get(), name.c_str(), mode) != 0) return SysError("mkdir", path, errno);
  Result<UniqueFd> fd = OpenChildDir(dir.fd_.get(), name, path);
  if (!fd.ok()) return fd.error();
  if (::fchmod(fd->get(), mode) != 0) return SysError("chmod", path, errno);
  return Dir(std::move(fd).value(), path);
}

Result<Dir> Dir::MakeDirAll(std::string_view rel, mode_t mode, ModeRule rule) const {
  return Walk(rel, MakeMissing{mode, rule});
}

Error Dir::WriteFile(std::string_view rel, std::string_view data, mode_t mode) const {
  Result<std::pair<Dir, std::string>> parent = OpenParent(rel);
  if (!parent.ok()) return parent.error();
  auto& [dir, name] = *parent;
  const std::string path = dir.path_ + "/" + name;
  // Non-blocking, so that a named pipe is refused instead of blocking the open; O_TRUNC only
  // once the file is known to be a regular one.
  UniqueFd fd(::openat(dir.fd_.get(), name.c_str(),
                       O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  // ENXIO is what a non-blocking open for writing gives on a pipe without a reader. With a reader
  // the open succeeds, and the S_ISREG check below refuses it.
  if (!fd && errno == ENXIO) return Error::New(Format("open %s: not a regular file", path));
  if (!fd) return SysError("open", path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return SysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::New(Format("open %s: not a regular file", path));
  if (::ftruncate(fd.get(), 0) != 0) return SysError("truncate", path, errno);
  // The mode given to openat counts only for a new file and is cut by the umask; this sets it
  // exactly, for an existing file too, and before the data goes in.
  if (::fchmod(fd.get(), mode) != 0) return SysError("chmod", path, errno);
  if (int err = WriteAll(fd.get(), data)) return SysError("write", path, err);
  if (::close(fd.release()) != 0) return SysError("close", path, errno);
  return Error();
}

Error Dir::CopyFileFrom(const std::string& src, std::string_view rel) const {
  // Non-blocking, so that a named pipe is seen (and refused) instead of blocking the open.
  UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return SysError("open", src, errno);
  struct stat src_st;
  if (::fstat(in.get(), &src_st) != 0) return SysError("stat", src, errno);
  if (S_ISFIFO(src_st.st_mode)) return Error::New(Format("`%s` is a named pipe", src));
  if (S_ISDIR(src_st.st_mode)) return SysError("read", src, EISDIR);

  Result<std::pair<Dir, std::string>> parent = OpenParent(rel);
  if (!parent.ok()) return parent.error();
  auto& [dir, name] = *parent;
  const std::string dst = dir.path_ + "/" + name;
  struct stat dst_st;
  if (::fstatat(dir.fd_.get(), name.c_str(), &dst_st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(dst_st.st_mode)) return SysError("open", dst, ELOOP);
    // Device and inode together identify a file, also under another hard link. The check must come
    // before the open with O_TRUNC, which would empty the source.
    if (dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino) {
      return Error::New(Format("%s and %s are the same file", src, dst));
    }
    if (S_ISFIFO(dst_st.st_mode)) return Error::New(Format("`%s` is a named pipe", dst));
  }
  // Back to blocking reads for the copy itself (a regular file never blocks anyway).
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

  // 0666 is narrowed by the umask for a new file; an existing one keeps its mode, and the source's
  // mode is not carried over. O_NOFOLLOW still refuses a link put there after the look above.
  UniqueFd out(::openat(dir.fd_.get(), name.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!out) return SysError("open", dst, errno);
  int64_t copied = 0;
  Error err = ReadChunks(in.get(), src, [&](std::string_view data) {
    // Returned through ReadChunks, so a failed write names the destination and a failed read the
    // source.
    if (int e = WriteAll(out.get(), data)) return SysError("write", dst, e);
    copied += static_cast<int64_t>(data.size());
    return Error();
  });
  if (err) return err;
  if (::close(out.release()) != 0) return SysError("close", dst, errno);
  // Catches a source that shrank during the copy: a size of 100 at the start and 60 bytes read
  // gives "60/100 copied". Growth is accepted, and other file types are left out because their
  // size does not tell how much can be read.
  if (S_ISREG(src_st.st_mode) && copied < static_cast<int64_t>(src_st.st_size)) {
    return Error::New(
        Format("%s: %d/%d copied", src, copied, static_cast<int64_t>(src_st.st_size)));
  }
  return Error();
}

}  // namespace base
