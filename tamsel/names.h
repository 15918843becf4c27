// CheckPathName: names from the configuration that become one element of a path under the
// work directory (client and gateway account names, pipeline names).
//
// A plain function; thread-safe.

#ifndef VESK_TAMSEL_NAMES_H_
#define VESK_TAMSEL_NAMES_H_

#include <string_view>

#include "base/error.h"

namespace tamsel {

// Refuses a name that could leave its directory, one that holds "/" or is "." or "..":
//   "<what> '<name>' may not hold '/' or be '.' or '..'"
// Any other name is accepted: "", "v1..2", "...".
base::Error CheckPathName(std::string_view what, std::string_view name);

}  // namespace tamsel

#endif  // VESK_TAMSEL_NAMES_H_
