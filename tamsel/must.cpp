/*
 * Turns a failed step's error into a MustError, with the step's words put before its text.
 */
#include "tamsel/must.h"

#include <stdexcept>

#include "base/format.h"

namespace tamsel {

void Raise(base::Error err) {
  // catcher() would return a raised empty error as success although steps were skipped; a
  // logic_error passes through it.
  if (!err) throw std::logic_error("tamsel::Raise: an empty error");
  throw MustError(std::move(err));
}

void must(const base::Error& err, const Words& words) {
  if (!err) return;
  Raise(base::Error::Wrap(base::Format("%s: %s", JoinWords(words), err.Text()), err));
}

}  // namespace tamsel
