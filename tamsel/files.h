// File-system helpers of the work directory: lexical paths, directories, files and copies.
//
// Paths are handled as text, the way the configuration writes them: JoinPath("base", "/etc/x")
// is "base/etc/x" (an absolute right side still lands under the left one), and ".." steps are
// resolved in the text, never by looking at the disk. Errors carry the system's reason in the
// form "<op> <path>: <reason>", e.g. "mkdir /tmp/wd/veskctl: file exists".
//
// Every descriptor opened here is close-on-exec. All functions are thread-safe (AbsPath reads
// the current directory).

#ifndef VESK_TAMSEL_FILES_H_
#define VESK_TAMSEL_FILES_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace tamsel {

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
base::Result<std::string> AbsPath(std::string_view path);

// Refuses a name that becomes one element of a path under the work directory (a client,
// gateway or pipeline name) when it holds "/" or "..":
//   "<what> '<name>' may not hold '/' or '..'"
// The empty name is accepted.
base::Error CheckPathName(std::string_view what, std::string_view name);

// Creates the directory `path` with `mode` (before the umask); it must not exist yet.
base::Error MakeDir(const std::string& path, mode_t mode);

// Creates `path` and every missing parent with `mode` (before the umask). An existing
// directory is fine; an existing file in the way fails with "mkdir <path>: not a directory".
base::Error MakeDirAll(const std::string& path, mode_t mode);

// Writes `data` to `path`, created with `mode` (before the umask) or truncated (keeping its
// mode).
base::Error WriteFile(const std::string& path, std::string_view data, mode_t mode);

// The whole content of the file at `path`.
base::Result<std::string> ReadFile(const std::string& path);

// Copies the content of `src` (a symbolic link is followed) to `dst`, created with the default
// mode (0666 before the umask) or truncated. Besides the system's errors:
//   "<src> and <dst> are the same file"   (checked before anything is truncated)
//   "`<path>` is a named pipe"            (at either end; neither is opened for blocking I/O)
//   "<src>: <copied>/<size> copied"       (the source shrank while it was copied)
base::Error CopyFile(const std::string& src, const std::string& dst);

}  // namespace tamsel

#endif  // VESK_TAMSEL_FILES_H_
