// Wire-format helpers shared by every record of the bus schema (and by the RPC and control
// messages built on it): varints, the unknown-field skipper and the shared decode errors.
//
// The three shared decode errors are made once and returned by identity, so a caller may test
// err.Is(ErrIntOverflowVesk()). Everything here is stateless and thread-safe.

#ifndef VESK_API_WIRE_H_
#define VESK_API_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace vesk::api {

// "proto: integer overflow": a varint longer than ten bytes.
const base::Error& ErrIntOverflowVesk();
// "proto: negative length found during unmarshaling": a negative length, or one whose end
// cannot be represented.
const base::Error& ErrInvalidLengthVesk();
// "unexpected EOF": the input ends inside a key, a varint or a value.
const base::Error& ErrUnexpectedEOF();

// The varint length of `v`, 1 to 10.
constexpr int sovVesk(uint64_t v) {
  int n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Writes `v` as a varint at `offset` and returns the offset just after it. The caller
// guarantees room (the buffer was sized by Size()).
inline size_t encodeVarintVesk(std::span<uint8_t> buf, size_t offset, uint64_t v) {
  uint8_t* p = buf.data() + offset;
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return static_cast<size_t>(p - buf.data());
}

// The number of bytes taken by the one field whose key starts at data[0], key included. The
// size may reach beyond the end of `data` for fixed-width fields; the caller checks it.
// Groups are skipped iteratively (their end keys are not matched against their start), so
// deeply nested input cannot exhaust the stack. Wire types 6 and 7 fail with
// "proto: illegal wireType N".
base::Result<int64_t> skipVesk(std::span<const uint8_t> data);

}  // namespace vesk::api

#endif  // VESK_API_WIRE_H_
