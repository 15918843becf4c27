// File-system helpers: lexical paths, whole files, and a directory under which files are made
// without following symbolic links.
//
// Paths are handled as text, the way a configuration writes them: JoinPath("base", "/etc/x") is
// "base/etc/x" (an absolute right side still lands under the left one), and ".." steps are
// resolved in the text, never by looking at the disk. Errors carry the system's reason in the
// form "<op> <path>: <reason>", e.g. "mkdir /tmp/wd/veskctl: file exists", with the errno as
// the error's code.
//
// Dir holds a directory open and makes and writes everything below it relative to that
// descriptor, opening every element with O_NOFOLLOW (directories with O_DIRECTORY as well): a
// symbolic link planted anywhere below the directory makes the call fail with
// "open <path>: too many levels of symbolic links" instead of leading elsewhere. The directory
// itself is opened as named (a link to it is followed: its path is the caller's choice).
//
//   base::Result<base::Dir> wd = base::Dir::Open("/tmp/wd");
//   base::Result<base::Dir> client = wd->MakeDirAll("client-a", 0700, base::Dir::kExactMode);
//   if (base::Error err = client->WriteFile("vesk-client.yaml", yaml, 0600)) ...
//
// Every descriptor opened here is close-on-exec. All functions are thread-safe (AbsPath reads
// the current directory); a Dir may be used from several threads.

#ifndef VESK_BASE_FILES_H_
#define VESK_BASE_FILES_H_

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fd.h"

namespace base {

// The shortest path naming the same place by lexical processing alone: repeated "/" and "."
// elements are dropped, "name/.." pairs are removed, ".." at the root of an absolute path is
// dropped, and a trailing "/" goes. An empty path gives ".".
std::string CleanPath(std::string_view path);

// `a` and `b` joined with "/" and cleaned. An empty `a` gives CleanPath(b).
std::string JoinPath(std::string_view a, std::string_view b);

// All but the last element of `path`, cleaned; "." when the path has no "/".
std::string DirName(std::string_view path);

// The last element of `path` after trailing slashes are removed; "." for an empty path and
// "/" for a path of slashes only.
std::string BaseName(std::string_view path);

// `path` made absolute against the current directory, and cleaned.
Result<std::string> AbsPath(std::string_view path);

// Creates `path` and every missing parent with `mode` (before the umask), following symbolic
// links on the way. An existing directory is fine; an existing file in the way fails with
// "mkdir <path>: not a directory".
Error MakeDirAll(const std::string& path, mode_t mode);

// Writes `data` to `path`, created with `mode` (before the umask) or truncated (keeping its
// mode).
Error WriteFile(const std::string& path, std::string_view data, mode_t mode);

// The whole content of the file at `path`: "open <path>: ..." or "read <path>: ...".
Result<std::string> ReadFile(const std::string& path);

// Reads `fd` to its end and hands each piece read to `chunk`, stopping at the first error
// `chunk` returns. A failed read is "read <path>: <reason>".
Error ReadChunks(int fd, const std::string& path,
                 const std::function<Error(std::string_view)>& chunk);

class Dir {
 public:
  // What MakeDirAll does to the mode of a directory that exists already.
  enum ModeRule {
    kKeepMode,   // directories made here get `mode` before the umask; existing ones keep theirs
    kExactMode,  // every directory of the path ends with exactly `mode`
  };

  // An invalid Dir (every call fails); use Open.
  Dir() = default;

  // Opens the directory `path` (links followed).
  static Result<Dir> Open(const std::string& path);

  // The directory's path as opened; the paths in errors start with it.
  const std::string& path() const { return path_; }

  // `rel` below are relative paths of one or more "/"-separated elements; "." elements are
  // skipped and ".." elements are refused ("<path>: '..' is not allowed here").

  // Makes the directory `rel` with `mode`; its parents must exist and it must not
  // ("mkdir <path>: file exists"). It ends with exactly `mode`.
  Result<Dir> MakeDir(std::string_view rel, mode_t mode) const;

  // Opens the directory `rel`, making every missing element with `mode` (see ModeRule). A file
  // in the way fails with "mkdir <path>: not a directory". An empty `rel` or "." opens this
  // directory again.
  Result<Dir> MakeDirAll(std::string_view rel, mode_t mode, ModeRule rule) const;

  // Writes `data` to the file `rel` (its directory must exist), created or truncated; it ends
  // with exactly `mode`, also when it existed. Something other than a regular file at `rel`
  // is refused ("open <path>: not a regular file"), a named pipe without blocking.
  Error WriteFile(std::string_view rel, std::string_view data, mode_t mode) const;

  // Copies the content of `src` (a path of its own, not below this directory; a symbolic link
  // there is followed) to the file `rel`, created with the default mode (0666 before the
  // umask) or truncated (keeping its mode). Nothing is made or truncated when the copy is
  // refused before it starts. Besides the system's errors:
  //   "<src> and <dst> are the same file"
  //   "`<path>` is a named pipe"            (at either end; neither is opened for blocking I/O)
  //   "read <src>: is a directory"          (a directory source)
  //   "<src>: <copied>/<size> copied"       (the source shrank while it was copied)
  Error CopyFileFrom(const std::string& src, std::string_view rel) const;

 private:
  Dir(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

  // How Walk makes a missing element: with `mode`, and then per `rule`.
  struct MakeMissing {
    mode_t mode;
    ModeRule rule;
  };
  // Opens the directory `rel` below this one, one element at a time and never through a
  // symbolic link; with `make` it makes missing elements, without it it makes nothing.
  Result<Dir> Walk(std::string_view rel, const std::optional<MakeMissing>& make) const;
  // Splits `rel` into the directory holding its last element (opened) and that element.
  Result<std::pair<Dir, std::string>> OpenParent(std::string_view rel) const;

  UniqueFd fd_;
  std::string path_;
};

}  // namespace base

#endif  // VESK_BASE_FILES_H_
