// UTF-8: decoding and encoding of one code point. Shared by every text writer of the project
// (the formatter's quoting, the records' text forms and their JSON).
//
// Pure functions; safe from any thread.

#ifndef VESK_BASE_UTF8_H_
#define VESK_BASE_UTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// Decodes the sequence that starts at s[i] (i < s.size()). Returns the code point and sets
// `len` to its length; returns -1 with `len` 1 for a byte that starts no valid sequence
// (truncated, overlong, a surrogate, beyond U+10FFFF).
int32_t DecodeRune(std::string_view s, size_t i, size_t& len);

// Appends the UTF-8 form of `cp` (at most U+10FFFF) to `out`.
void AppendRune(std::string& out, uint32_t cp);

}  // namespace base

#endif  // VESK_BASE_UTF8_H_
