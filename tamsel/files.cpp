/*
 * Provides path handling on text alone and small file operations that report failures as errors
 * carrying the errno value. JoinPath, DirName and AbsPath all pass their result through CleanPath,
 * so they return paths in the same shortest form. The file operations work directly on POSIX
 * calls, and descriptors are held by an owner that closes them on early returns.
 */
#include "tamsel/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "base/fd.h"
#include "base/format.h"
#include "base/process.h"

namespace tamsel {
namespace {

base::Error SysError(std::string_view op, std::string_view path, int err) {
  return base::Error::WithCode(base::Format("%s %s: %s", op, path, base::ErrnoText(err)), err);
}

}  // namespace

// Works on the text only and never looks at the disk, so "link/.." becomes "." even where link is
// a symbolic link to elsewhere. Examples: "/../a//b/./c/.." gives "/a/b", and "a/../../b" gives
// "../b".
std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> elems;
  size_t pos = 0;
  // The bound includes path.size(), so a trailing slash yields one last empty element, which is
  // dropped; after the final element pos is size + 1 and the loop ends.
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view elem = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." removes the element before it, unless that is itself a kept "..". With nothing to
      // remove it is kept in a relative path and dropped at the root, as "/.." is "/".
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
  // Without this case an empty first part would turn "b" into "/b", an absolute path.
  if (a.empty()) return CleanPath(b);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/x" gives "/" and not ".". A trailing slash counts as the end of
  // the directory part: "a/b/" gives "a/b", whereas BaseName strips it and gives "b".
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

base::Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::vector<char> buf(PATH_MAX);
  if (::getcwd(buf.data(), buf.size()) == nullptr) return SysError("getwd", "", errno);
  // An empty path gives the working directory itself.
  return JoinPath(buf.data(), path);
}

// Refuses ".." anywhere in the name, so "a..b" fails as well; an empty name passes.
base::Error CheckPathName(std::string_view what, std::string_view name) {
  if (name.find('/') == std::string_view::npos && name.find("..") == std::string_view::npos) {
    return base::Error();
  }
  return base::Error::New(base::Format("%s '%s' may not hold '/' or '..'", what, name));
}

base::Error MakeDir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return SysError("mkdir", path, errno);
  return base::Error();
}

base::Error MakeDirAll(const std::string& path, mode_t mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return base::Error();
    return SysError("mkdir", path, ENOTDIR);
  }
  // Create the parent first, then this one.
  std::string parent = DirName(path);
  // Recursion ends at an existing directory, at "." or at "/". For "a/b/" the parent is "a/b",
  // which gets made first; the mkdir below then meets EEXIST and accepts the directory.
  if (parent != path && parent != "." && parent != "/") {
    if (base::Error err = MakeDirAll(parent, mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    // Saved first, because the stat below may overwrite errno.
    int err = errno;
    // Made meanwhile by someone else: fine when it is a directory.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return base::Error();
    }
    return SysError("mkdir", path, err);
  }
  return base::Error();
}

// The mode counts only when the file is created, and the umask still reduces it; an existing file
// is emptied and keeps its permissions. A failed write can leave a partial file.
base::Error WriteFile(const std::string& path, std::string_view data, mode_t mode) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd) return SysError("open", path, errno);
  if (int err = base::WriteAll(fd.get(), data)) return SysError("write", path, err);
  // Closed by hand because some write errors surface only at close; release keeps the owner from
  // closing the descriptor a second time.
  if (::close(fd.release()) != 0) return SysError("close", path, errno);
  return base::Error();
}

base::Result<std::string> ReadFile(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return SysError("open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is simply repeated.
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// All refusals come before the target is opened, since O_TRUNC empties it at once: copying a file
// onto itself would destroy its content.
base::Error CopyFile(const std::string& src, const std::string& dst) {
  // Non-blocking, so that a named pipe is seen (and refused) instead of blocking the open.
  base::UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return SysError("open", src, errno);
  struct stat src_st;
  if (::fstat(in.get(), &src_st) != 0) return SysError("stat", src, errno);
  if (S_ISFIFO(src_st.st_mode)) return base::Error::New(base::Format("`%s` is a named pipe", src));

  struct stat dst_st;
  if (::stat(dst.c_str(), &dst_st) == 0) {
    // Device and inode together identify a file, so this also catches hard links and symbolic
    // links to the source, whose paths differ.
    if (dst_st.st_dev == src_st.st_dev && dst_st.st_ino == src_st.st_ino) {
      return base::Error::New(base::Format("%s and %s are the same file", src, dst));
    }
    if (S_ISFIFO(dst_st.st_mode)) {
      return base::Error::New(base::Format("`%s` is a named pipe", dst));
    }
  }
  // Back to blocking reads for the copy itself (a regular file never blocks anyway).
  ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) & ~O_NONBLOCK);

  base::UniqueFd out(
      ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!out) return SysError("open", dst, errno);
  int64_t copied = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", src, errno);
    }
    if (n == 0) break;
    if (int err = base::WriteAll(out.get(), std::string_view(buf, static_cast<size_t>(n)))) {
      return SysError("write", dst, err);
    }
    copied += n;
  }
  if (::close(out.release()) != 0) return SysError("close", dst, errno);
  // Only a regular file has a size to compare with. If a source of 4096 bytes shrinks to 1000
  // during the copy, the error reads "1000/4096 copied"; a source that grew is accepted.
  if (S_ISREG(src_st.st_mode) && copied < static_cast<int64_t>(src_st.st_size)) {
    return base::Error::New(
        base::Format("%s: %d/%d copied", src, copied, static_cast<int64_t>(src_st.st_size)));
  }
  return base::Error();
}

}  // namespace tamsel
