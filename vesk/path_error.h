// PathError: a failed system call on a file, worded as "<op> <path>: <reason>"
// ("open /x/pstore.db: permission denied"), with the errno value as its code.

#ifndef VESK_VESK_PATH_ERROR_H_
#define VESK_VESK_PATH_ERROR_H_

#include <string_view>

#include "base/error.h"
#include "base/fd.h"
#include "base/format.h"

namespace vesk {

inline base::Error PathError(std::string_view op, std::string_view path, int err) {
  return base::Error::WithCode(base::Format("%s %s: %s", op, path, base::ErrnoText(err)), err);
}

}  // namespace vesk

#endif  // VESK_VESK_PATH_ERROR_H_
