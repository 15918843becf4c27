// Protocol versions of the form "major.minor", the API version this build speaks, and the
// matcher of client-information texts ("name@major.minor(detail@more)").
//
// apiVersion() is made once, on first use, and is read-only afterwards; everything here is safe
// to call from any thread.

#ifndef VESK_AUTH_PROTOCOL_VERSION_H_
#define VESK_AUTH_PROTOCOL_VERSION_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace auth {

struct ProtocolVersion {
  int64_t Major = 0;
  int64_t Minor = 0;

  friend bool operator==(const ProtocolVersion&, const ProtocolVersion&) = default;
};

// Parses "major.minor": exactly two pieces separated by ".", each a decimal integer with an
// optional sign ("+" or "-") within the signed 64-bit range. Fails with
// "Invalid protocol version: %s" (the text) when there are not two pieces, and with
// "Invalid protocol version: %s. '%s' is not a valid number" (the text, the piece) otherwise.
base::Result<ProtocolVersion> ParseProtocolVersion(std::string_view text);

// The API version of this build: 3.0.
const ProtocolVersion& apiVersion();

// A client-information text found by MatchClientInfo: views into the searched text.
struct ClientInfoMatch {
  // [0] the whole match; [1] the name; [2] the version; [3] the parenthesised part; [4] its
  // text before an optional "@"; [5] that "@" with what follows it; [6] what follows it. A group
  // that takes no part in the match is empty.
  std::array<std::string_view, 7> groups;
};

// Finds the leftmost client-information text in `text`, as the unanchored pattern
//   ([^@]*)@([0-9]*\.[0-9]*)(\(([^@]*)(@([^\)]*))?\))?
// would, with the same groups, but in time and stack linear in nothing worse than the text:
// a hand-written matcher, where a backtracking regular-expression engine would recurse once per
// character. nullopt when there is none.
std::optional<ClientInfoMatch> MatchClientInfo(std::string_view text);

}  // namespace auth

#endif  // VESK_AUTH_PROTOCOL_VERSION_H_
