// CRC-32C. The table loop is the reference. With a carry-less multiply (PCLMULQDQ) the bulk of
// the input is folded 64 bytes at a time in four 128-bit lanes, then folded to 128 bits and
// Barrett-reduced to 32; this is faster than the crc32 instruction on processors where that
// instruction is not pipelined. Without it, three crc32 instruction streams run side by side
// over blocks of 3 x kLong (then 3 x kShort) bytes and are joined by shifting the first CRCs
// over the length of the following blocks (a GF(2) matrix applied through byte tables). The
// tail is done with the crc32 instruction.

#include <cstring>

#include "vesk/api/item.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#include <wmmintrin.h>
#endif

namespace vesk::api {
namespace {

constexpr uint32_t kPoly = 0x82f63b78;

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ kPoly : c >> 1;
    t[n] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kTable = MakeTable();

#if defined(__x86_64__)
using Matrix = std::array<uint32_t, 32>;
using ShiftTable = std::array<std::array<uint32_t, 256>, 4>;

constexpr uint32_t MatrixTimes(const Matrix& mat, uint32_t vec) {
  uint32_t sum = 0;
  for (int i = 0; vec != 0; ++i, vec >>= 1) {
    if (vec & 1) sum ^= mat[i];
  }
  return sum;
}

constexpr Matrix MatrixSquare(const Matrix& mat) {
  Matrix sq{};
  for (int n = 0; n < 32; ++n) sq[n] = MatrixTimes(mat, mat[n]);
  return sq;
}

// The operator that appends `len` zero bytes to a CRC (len a power of two).
constexpr Matrix ZerosOperator(size_t len) {
  Matrix odd{};
  odd[0] = kPoly;  // one zero bit
  uint32_t row = 1;
  for (int n = 1; n < 32; ++n, row <<= 1) odd[n] = row;
  Matrix even = MatrixSquare(odd);  // two zero bits
  odd = MatrixSquare(even);         // four zero bits
  for (;;) {
    even = MatrixSquare(odd);  // eight zero bits on the first pass
    len >>= 1;
    if (len == 0) return even;
    odd = MatrixSquare(even);
    len >>= 1;
    if (len == 0) return odd;
  }
}

constexpr ShiftTable MakeShiftTable(size_t len) {
  const Matrix op = ZerosOperator(len);
  ShiftTable t{};
  for (uint32_t n = 0; n < 256; ++n) {
    t[0][n] = MatrixTimes(op, n);
    t[1][n] = MatrixTimes(op, n << 8);
    t[2][n] = MatrixTimes(op, n << 16);
    t[3][n] = MatrixTimes(op, n << 24);
  }
  return t;
}

constexpr size_t kLong = 8192;
constexpr size_t kShort = 256;
constexpr ShiftTable kShiftLong = MakeShiftTable(kLong);
constexpr ShiftTable kShiftShort = MakeShiftTable(kShort);

inline uint32_t Shift(const ShiftTable& t, uint32_t crc) {
  return t[0][crc & 0xff] ^ t[1][(crc >> 8) & 0xff] ^ t[2][(crc >> 16) & 0xff] ^ t[3][crc >> 24];
}

__attribute__((target("sse4.2"))) inline uint64_t Word(uint64_t crc, const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return _mm_crc32_u64(crc, w);
}

// Three interleaved streams over blocks of `block` bytes each.
__attribute__((target("sse4.2"))) inline uint64_t Blocks(uint64_t crc0, const uint8_t*& p,
                                                         size_t& n, size_t block,
                                                         const ShiftTable& shift) {
  while (n >= block * 3) {
    uint64_t crc1 = 0;
    uint64_t crc2 = 0;
    const uint8_t* end = p + block;
    do {
      crc0 = Word(crc0, p);
      crc1 = Word(crc1, p + block);
      crc2 = Word(crc2, p + 2 * block);
      p += 8;
    } while (p < end);
    crc0 = Shift(shift, static_cast<uint32_t>(crc0)) ^ static_cast<uint32_t>(crc1);
    crc0 = Shift(shift, static_cast<uint32_t>(crc0)) ^ static_cast<uint32_t>(crc2);
    p += 2 * block;
    n -= 3 * block;
  }
  return crc0;
}

// Folding constants for the reflected polynomial: x^k mod P, bit-reflected and shifted left
// by one, for k = 4*128+32, 4*128-32 (four lanes), 128+32, 128-32 (one lane) and 64; then P and
// floor(x^64 / P), reflected, for the Barrett reduction.
constexpr uint64_t kFold4[2] = {0x740eef02, 0x9e4addf8};
constexpr uint64_t kFold1[2] = {0xf20c0dfe, 0x14cd00bd6};
constexpr uint64_t kFold64 = 0xdd45aab8;
constexpr uint64_t kBarrett[2] = {0x105ec76f1, 0xdea713f1};

// One lane moved forward by the distance `k` is made for, plus the next 16 bytes.
__attribute__((target("sse4.2,pclmul"))) inline __m128i FoldLane(__m128i x, __m128i k,
                                                                 __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// Folds n bytes (n >= 64, a multiple of 16) into the inverted CRC `state`; returns the new
// inverted state.
__attribute__((target("sse4.2,pclmul"))) uint32_t Fold(uint32_t state, const uint8_t* p, size_t n) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = load(p + 16);
  __m128i x3 = load(p + 32);
  __m128i x4 = load(p + 48);
  p += 64;
  n -= 64;
  __m128i k = _mm_set_epi64x(static_cast<int64_t>(kFold4[1]), static_cast<int64_t>(kFold4[0]));
  while (n >= 64) {
    x1 = FoldLane(x1, k, load(p));
    x2 = FoldLane(x2, k, load(p + 16));
    x3 = FoldLane(x3, k, load(p + 32));
    x4 = FoldLane(x4, k, load(p + 48));
    p += 64;
    n -= 64;
  }
  k = _mm_set_epi64x(static_cast<int64_t>(kFold1[1]), static_cast<int64_t>(kFold1[0]));
  x1 = FoldLane(x1, k, x2);
  x1 = FoldLane(x1, k, x3);
  x1 = FoldLane(x1, k, x4);
  while (n >= 16) {
    x1 = FoldLane(x1, k, load(p));
    p += 16;
    n -= 16;
  }
  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x2b = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2b);
  const __m128i k64 = _mm_set_epi64x(0, static_cast<int64_t>(kFold64));
  x2b = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, mask32);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(x1, k64, 0x00), x2b);
  // Barrett reduction to 32 bits.
  const __m128i poly =
      _mm_set_epi64x(static_cast<int64_t>(kBarrett[1]), static_cast<int64_t>(kBarrett[0]));
  x2b = _mm_and_si128(x1, mask32);
  x2b = _mm_clmulepi64_si128(x2b, poly, 0x10);
  x2b = _mm_and_si128(x2b, mask32);
  x2b = _mm_clmulepi64_si128(x2b, poly, 0x00);
  x1 = _mm_xor_si128(x1, x2b);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HaveCarrylessMultiply() {
  static const bool have = __builtin_cpu_supports("pclmul");
  return have;
}
#endif

}  // namespace

namespace detail {

uint32_t Crc32cTable(uint32_t crc, const uint8_t* p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = kTable[(crc ^ p[i]) & 0xff] ^ (crc >> 8);
  return ~crc;
}

bool HaveCrc32cInstruction() {
#if defined(__x86_64__)
  static const bool have = __builtin_cpu_supports("sse4.2");
  return have;
#else
  return false;
#endif
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t Crc32cHardware(uint32_t crc, const uint8_t* p,
                                                          size_t n) {
  if (n >= 64 && HaveCarrylessMultiply()) {
    const size_t bulk = n & ~size_t{15};
    crc = ~Fold(~crc, p, bulk);
    p += bulk;
    n -= bulk;
  }
  return Crc32cStreams(crc, p, n);
}

__attribute__((target("sse4.2"))) uint32_t Crc32cStreams(uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t crc0 = ~crc;
  while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc0 = _mm_crc32_u8(static_cast<uint32_t>(crc0), *p++);
    --n;
  }
  crc0 = Blocks(crc0, p, n, kLong, kShiftLong);
  crc0 = Blocks(crc0, p, n, kShort, kShiftShort);
  const uint8_t* end = p + (n & ~size_t{7});
  while (p < end) {
    crc0 = Word(crc0, p);
    p += 8;
  }
  n &= 7;
  while (n > 0) {
    crc0 = _mm_crc32_u8(static_cast<uint32_t>(crc0), *p++);
    --n;
  }
  return ~static_cast<uint32_t>(crc0);
}
#else
uint32_t Crc32cHardware(uint32_t crc, const uint8_t* p, size_t n) { return Crc32cTable(crc, p, n); }
uint32_t Crc32cStreams(uint32_t crc, const uint8_t* p, size_t n) { return Crc32cTable(crc, p, n); }
#endif

}  // namespace detail

Checksum Checksum::Update(std::span<const uint8_t> bytes) const {
  if (bytes.empty()) return *this;
  if (detail::HaveCrc32cInstruction()) {
    return Checksum{detail::Crc32cHardware(value, bytes.data(), bytes.size())};
  }
  return Checksum{detail::Crc32cTable(value, bytes.data(), bytes.size())};
}

}  // namespace vesk::api
