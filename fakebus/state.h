// The state the stand-ins share through the work directory: the accounts and actors that the
// administration commands accepted. `veskd account accept`, `veskctl account accept` and
// `veskctl actor accept` add to it; a running `veskd serve` reads it again for every
// registration, so the next registration of an accepted account answers ACCEPTED.
//
// The file is <work directory>/fakebus-state, mode 0600, text:
//
//   fakebus-state 1
//   account <name or identifier>
//   actor <name>
//
// one entry a line, each ending with a line feed; a name is the rest of its line after the
// single blank, may be empty or hold blanks, and holds no control byte (below 0x20, or 0x7f).
// An account identifier is kept in the canonical lower-case form of a UUID, so either case
// accepts it. An empty file is the empty state.
//
// Writers hold an exclusive lock (flock) on the file while they read and rewrite it; readers
// hold a shared one, so a reader never sees half a file. The file is opened without following
// a symbolic link and must be a regular file.

#ifndef VESK_FAKEBUS_STATE_H_
#define VESK_FAKEBUS_STATE_H_

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fakebus {

inline constexpr std::string_view kStateFileName = "fakebus-state";

struct SharedState {
  std::set<std::string, std::less<>> accounts;  // names and identifiers
  std::set<std::string, std::less<>> actors;    // names

  friend bool operator==(const SharedState&, const SharedState&) = default;
};

// Refuses a name the file cannot hold (a control byte).
base::Error CheckStateName(std::string_view name);
// The form an account name or identifier is kept in: a UUID in canonical form, any other
// text as it is.
std::string AccountKey(std::string_view account);

// The file's text and back. ParseState refuses anything FormatState does not write, with the
// line number in the error ("fakebus-state:<line>: ...").
base::Result<SharedState> ParseState(std::string_view text);
std::string FormatState(const SharedState& state);

// Reads the file under a shared lock; a missing file is the empty state.
base::Result<SharedState> ReadState(const std::string& path);
// Reads the file (created when missing), lets `change` change the state and writes it back,
// all under an exclusive lock.
base::Error UpdateState(const std::string& path, const std::function<void(SharedState&)>& change);

}  // namespace fakebus

#endif  // VESK_FAKEBUS_STATE_H_
