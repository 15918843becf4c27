/*
 * Builds the shared decode errors and measures a field so that a decoder can step over it.
 * SkipField walks keys and values with ReadVarint and lets VarintError explain a refusal; the
 * WireErrors passed in supply the overflow and length values. The detail functions word the
 * decoders' failures, and Fail stores the error in the DecodeState and returns null in place of
 * the next read position.
 */
#include "vesk/api/wire.h"

#include <limits>

#include "base/format.h"
#include "base/time_point.h"
#include "vesk/api/detail/codec.h"

namespace vesk::api {

const base::Error& ErrIntOverflowVesk() {
  static const base::Error e = base::Error::New("proto: integer overflow");
  return e;
}

const base::Error& ErrInvalidLengthVesk() {
  static const base::Error e = base::Error::New("proto: negative length found during unmarshaling");
  return e;
}

const base::Error& ErrUnexpectedEOF() {
  static const base::Error e = base::Error::New("unexpected EOF");
  return e;
}

const base::Error& VarintError(const uint8_t* p, const uint8_t* end, const WireErrors& errors) {
  // Nine bytes of 0xff are an input that ended too early; ten are an overflow, even when the input
  // stops right after them.
  if (end - p < 10) return ErrUnexpectedEOF();
  for (int i = 0; i < 10; ++i) {
    if (p[i] < 0x80) return ErrUnexpectedEOF();
  }
  return errors.int_overflow();
}

base::Result<int64_t> SkipField(std::span<const uint8_t> data, const WireErrors& errors) {
  // Positions are signed 64-bit as in the schema's readers: a fixed-width field may move the
  // position past the end, which the next read inside a group (or the caller) reports.
  const auto len = static_cast<int64_t>(data.size());
  const uint8_t* b = data.data();
  int64_t p = 0;
  int64_t depth = 0;  // open groups; each level took at least one byte of input
  auto read_varint = [&](uint64_t& out) -> base::Error {
    // This test must come before b + p is formed, because an earlier value may have moved p past
    // the end.
    if (p >= len) return ErrUnexpectedEOF();
    const uint8_t* next = ReadVarint(b + p, b + len, out);
    if (next == nullptr) return VarintError(b + p, b + len, errors);
    p = next - b;
    return {};
  };
  for (;;) {
    uint64_t key = 0;
    if (base::Error err = read_varint(key)) return err;
    const int wire = static_cast<int>(key & 7);
    switch (wire) {
      case 0: {
        uint64_t ignored = 0;
        if (base::Error err = read_varint(ignored)) return err;
        break;
      }
      case 1:
        p += 8;
        break;
      case 2: {
        uint64_t raw = 0;
        if (base::Error err = read_varint(raw)) return err;
        const auto n = static_cast<int64_t>(raw);
        // A length with its top bit set turns negative here. The second test keeps p + n from
        // overflowing; n is not compared with len, so the result may exceed the input.
        if (n < 0 || n > std::numeric_limits<int64_t>::max() - p) return errors.invalid_length();
        p += n;
        break;
      }
      case 3:
        // The bytes 0b 08 01 0c show the count: 0b opens a group, 08 01 is a varint field inside
        // it, 0c closes it, and the result is 4.
        ++depth;
        continue;
      case 4:
        // Ends the innermost open group, whatever its field number.
        if (depth > 0) --depth;
        break;
      case 5:
        p += 4;
        break;
      default:
        return base::Error::New(base::Format("proto: illegal wireType %d", wire));
    }
    if (depth == 0) return p;
  }
}

namespace detail {

[[gnu::cold]] const uint8_t* Fail(DecodeState& st, base::Error err) {
  st.err = std::move(err);
  return nullptr;
}

[[gnu::cold]] const uint8_t* FailVarint(DecodeState& st, const uint8_t* p, const uint8_t* end) {
  return Fail(st, VarintError(p, end, *st.errors));
}

[[gnu::cold]] const uint8_t* FailLength(DecodeState& st, uint64_t n, size_t offset) {
  const auto length = static_cast<int64_t>(n);
  if (length < 0 || length > std::numeric_limits<int64_t>::max() - static_cast<int64_t>(offset)) {
    return Fail(st, st.errors->invalid_length());
  }
  return Fail(st, ErrUnexpectedEOF());
}

base::Error TimestampRangeError(int64_t seconds, int32_t nanos) {
  const std::string literal = base::Format("&Timestamp{Seconds: %d, Nanos: %d}", seconds, nanos);
  if (seconds < base::TimePoint::kZeroUnixSeconds) {
    return base::Error::New(base::Format("timestamp: %s before 0001-01-01", literal));
  }
  if (seconds > base::TimePoint::kMaxUnixSeconds) {
    return base::Error::New(base::Format("timestamp: %s after 10000-01-01", literal));
  }
  // Reached by elimination, so callers must pass a pair already known to be out of range.
  return base::Error::New(base::Format("timestamp: %s: nanos not in range [0, 1e9)", literal));
}

base::Error EndGroupError(std::string_view record) {
  return base::Error::New(base::Format("proto: %s: wiretype end group for non-group", record));
}

base::Error IllegalTagError(std::string_view record, int32_t field, int wire) {
  return base::Error::New(
      base::Format("proto: %s: illegal tag %d (wire type %d)", record, field, wire));
}

base::Error WrongWireTypeError(int wire, std::string_view field) {
  return base::Error::New(base::Format("proto: wrong wireType = %d for field %s", wire, field));
}

}  // namespace detail
}  // namespace vesk::api
