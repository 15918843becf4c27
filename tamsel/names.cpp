/*
 * Rejects a name for a slash anywhere or for equalling "." or ".." as a whole, so "..x" passes.
 */
#include "tamsel/names.h"

#include "base/format.h"

namespace tamsel {

base::Error CheckPathName(std::string_view what, std::string_view name) {
  if (name.find('/') == std::string_view::npos && name != "." && name != "..") {
    return base::Error();
  }
  return base::Error::New(base::Format("%s '%s' may not hold '/' or be '.' or '..'", what, name));
}

}  // namespace tamsel
