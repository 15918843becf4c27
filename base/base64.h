// Standard Base64 (RFC 4648: '+' and '/', '=' padding), as the records' JSON forms and the YAML
// binary scalars write bytes.
//
// Pure functions; safe from any thread.

#ifndef VESK_BASE_BASE64_H_
#define VESK_BASE_BASE64_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// What the decoder passes over between characters: line feeds and carriage returns only, or
// also blanks and tabs (a YAML scalar folded over several lines).
enum class Base64Skip { kLineBreaks, kWhiteSpace };

// Appends `bytes` in standard Base64 with padding to `out`.
void Base64Encode(std::string& out, std::string_view bytes);

// Decodes strict standard Base64 with padding into `out` (replacing what it held); the
// characters of `skip` are passed over anywhere. On failure, "invalid Base64 data at input byte
// <offset>", and `out` holds the bytes decoded before the bad character.
Error Base64Decode(std::string_view text, std::string& out,
                   Base64Skip skip = Base64Skip::kLineBreaks);

}  // namespace base

#endif  // VESK_BASE_BASE64_H_
