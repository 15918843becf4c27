// File descriptors: an owning handle, complete writes, and system error texts.
//
// Free functions are thread-safe; a UniqueFd is owned by one thread at a time.

#ifndef VESK_BASE_FD_H_
#define VESK_BASE_FD_H_

#include <string>
#include <string_view>
#include <utility>

namespace base {

// An owned file descriptor, closed when the owner goes. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes the held descriptor (if any) and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The text of a system error number, lower-case: "no such file or directory",
// "permission denied"; "errno N" for a number without a description.
std::string ErrnoText(int err);

// Writes all of `data` to `fd`, going on after short writes and EINTR. Returns 0, or the
// errno of the write that failed.
int WriteAll(int fd, std::string_view data);

}  // namespace base

#endif  // VESK_BASE_FD_H_
