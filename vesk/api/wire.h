// Wire-format helpers shared by every record of the bus schema (and by the RPC and control
// messages built on it): varints, the unknown-field skipper and the shared decode errors.
// The varint reader and writer are inline and need nothing else of the library.
//
// The three shared decode errors are made once and returned by identity, so a caller may test
// err.Is(ErrIntOverflowVesk()). Each schema has its own overflow and length values (same texts,
// told apart by identity), named by a WireErrors; "unexpected EOF" is one value for all.
// Everything here is stateless and thread-safe.

#ifndef VESK_API_WIRE_H_
#define VESK_API_WIRE_H_

#include <bit>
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

// The overflow and negative-length error values of one schema.
struct WireErrors {
  const base::Error& (*int_overflow)();
  const base::Error& (*invalid_length)();
};
inline constexpr WireErrors kVeskErrors{&ErrIntOverflowVesk, &ErrInvalidLengthVesk};

// The varint length of `v`, 1 to 10: one byte per started group of 7 bits.
constexpr int sovVesk(uint64_t v) { return (std::bit_width(v | 1) + 6) / 7; }

// Writes `v` as a varint at `p` and returns the position just after it. The caller guarantees
// room for sovVesk(v) bytes.
inline uint8_t* PutVarint(uint8_t* p, uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return p;
}

// Writes `v` as a varint at `offset` and returns the offset just after it. The caller
// guarantees room (the buffer was sized by Size()).
inline size_t encodeVarintVesk(std::span<uint8_t> buf, size_t offset, uint64_t v) {
  return static_cast<size_t>(PutVarint(buf.data() + offset, v) - buf.data());
}

namespace detail {
// ReadVarint past its one-byte case.
inline const uint8_t* ReadLongVarint(const uint8_t* p, const uint8_t* end, uint64_t& v) {
  uint64_t acc = 0;
  for (unsigned shift = 0; shift < 64; shift += 7) {
    if (p >= end) break;
    const uint8_t c = *p++;
    acc |= uint64_t{c & 0x7Fu} << shift;
    if (c < 0x80) {
      v = acc;
      return p;
    }
  }
  v = acc;
  return nullptr;
}
}  // namespace detail

// Reads the varint that starts at `p` in an input that ends at `end`. On success it returns
// the position just after the varint, with its value in `v` (bits beyond 64 are lost; varints
// need not be minimal). It returns null for a varint that the input ends inside or whose tenth
// byte still has its top bit set; `v` then holds the bits read before that point and
// VarintError(p, end) names the failure. This is the one varint reader of the wire format.
inline const uint8_t* ReadVarint(const uint8_t* p, const uint8_t* end, uint64_t& v) {
  if (p < end && *p < 0x80) {
    v = *p;
    return p + 1;
  }
  return detail::ReadLongVarint(p, end, v);
}

// Why ReadVarint refused the varint at `p`: the schema's overflow error when ten bytes with the
// top bit set are there (tested before the end of the input), else ErrUnexpectedEOF().
const base::Error& VarintError(const uint8_t* p, const uint8_t* end,
                               const WireErrors& errors = kVeskErrors);

// The number of bytes taken by the one field whose key starts at data[0], key included. The
// size may reach beyond the end of `data` for fixed-width fields; the caller checks it.
// Groups are skipped iteratively (their end keys are not matched against their start), so
// deeply nested input cannot exhaust the stack. Wire types 6 and 7 fail with
// "proto: illegal wireType N"; overflows and bad lengths with the schema's `errors`.
base::Result<int64_t> SkipField(std::span<const uint8_t> data, const WireErrors& errors);
// SkipField for the bus schema.
inline base::Result<int64_t> skipVesk(std::span<const uint8_t> data) {
  return SkipField(data, kVeskErrors);
}

}  // namespace vesk::api

#endif  // VESK_API_WIRE_H_
