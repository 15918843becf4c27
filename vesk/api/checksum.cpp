// CRC-32C. Three loops compute the same value; Update picks, once, the fastest one the
// processor has:
//  - wide fold (AVX-512 with VPCLMULQDQ): the bulk of the input is folded 256 bytes at a time in
//    four 512-bit lanes with carry-less multiplies, the lanes are folded into one 128-bit value
//    and Barrett-reduced to 32 bits; the last bytes go through the stream loop;
//  - streams (SSE4.2): three crc32 instruction streams run side by side over blocks of
//    3 x kLong (then 3 x kShort) bytes and are joined by shifting the first CRCs over the length
//    of the following blocks (a GF(2) matrix applied through byte tables); the rest is one
//    stream. The instruction's latency is three cycles and its throughput one per cycle, so
//    three streams keep it busy;
//  - table: one byte at a time through the 256-entry table (any processor).
// Inputs shorter than kWideMin skip the fold, whose set-up and reduction cost more than they
// save there.

#include <cstring>
#include <span>
#include <vector>

#include "vesk/api/item.h"

#if defined(__x86_64__)
#include <immintrin.h>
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

// Folding constants for the reflected polynomial: x^k mod P, bit-reflected and shifted left by
// one. A pair {K(d + 32), K(d - 32)} moves a 128-bit lane forward by d bits.
constexpr uint64_t FoldConstant(int k) {
  uint64_t r = 1;  // x^k mod P, P = 0x11edc6f41 with its bits in the usual order
  for (int i = 0; i < k; ++i) {
    r <<= 1;
    if ((r >> 32) & 1) r ^= 0x11edc6f41;
  }
  uint64_t reflected = 0;
  for (int i = 0; i < 32; ++i) reflected |= ((r >> i) & 1) << (31 - i);
  return reflected << 1;
}
static_assert(FoldConstant(160) == 0xf20c0dfe && FoldConstant(96) == 0x14cd00bd6);

struct FoldPair {
  uint64_t lo, hi;
};
constexpr FoldPair Distance(int bits) { return {FoldConstant(bits + 32), FoldConstant(bits - 32)}; }
constexpr FoldPair kFold2048 = Distance(2048);  // four 512-bit lanes
constexpr FoldPair kFold512 = Distance(512);    // one 512-bit lane
constexpr FoldPair kFold384 = Distance(384);
constexpr FoldPair kFold256 = Distance(256);
constexpr FoldPair kFold128 = Distance(128);  // one 128-bit lane
constexpr uint64_t kFold64 = FoldConstant(64);

// P and floor(x^64 / P), reflected, for the Barrett reduction.
constexpr uint64_t kBarrett[2] = {0x105ec76f1, 0xdea713f1};

#define VESK_FOLD_TARGET __attribute__((target("sse4.2,pclmul,avx512f,vpclmulqdq")))

VESK_FOLD_TARGET inline __m128i Pair128(FoldPair k) {
  return _mm_set_epi64x(static_cast<int64_t>(k.hi), static_cast<int64_t>(k.lo));
}

// Four pairs, one per 128-bit lane (lane 0 first).
VESK_FOLD_TARGET inline __m512i Pairs512(FoldPair k0, FoldPair k1, FoldPair k2, FoldPair k3) {
  auto i = [](uint64_t v) { return static_cast<int64_t>(v); };
  return _mm512_set_epi64(i(k3.hi), i(k3.lo), i(k2.hi), i(k2.lo), i(k1.hi), i(k1.lo), i(k0.hi),
                          i(k0.lo));
}

// One 128-bit lane moved forward by the distance `k` is made for, plus `next`.
VESK_FOLD_TARGET inline __m128i Fold128(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// The same for the four lanes of a 512-bit value.
VESK_FOLD_TARGET inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                   _mm512_clmulepi64_epi128(x, k, 0x11), next, 0x96);
}

VESK_FOLD_TARGET inline __m512i Load512(const uint8_t* p) { return _mm512_loadu_si512(p); }

// Folds n bytes (n >= 256, a multiple of 16) into the inverted CRC `state`; returns the new
// inverted state.
VESK_FOLD_TARGET uint32_t FoldWide(uint32_t state, const uint8_t* p, size_t n) {
  __m512i x0 = _mm512_xor_si512(Load512(p), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, state));
  __m512i x1 = Load512(p + 64);
  __m512i x2 = Load512(p + 128);
  __m512i x3 = Load512(p + 192);
  p += 256;
  n -= 256;
  const __m512i k2048 = Pairs512(kFold2048, kFold2048, kFold2048, kFold2048);
  while (n >= 256) {
    x0 = Fold512(x0, k2048, Load512(p));
    x1 = Fold512(x1, k2048, Load512(p + 64));
    x2 = Fold512(x2, k2048, Load512(p + 128));
    x3 = Fold512(x3, k2048, Load512(p + 192));
    p += 256;
    n -= 256;
  }
  const __m512i k512 = Pairs512(kFold512, kFold512, kFold512, kFold512);
  x0 = Fold512(x0, k512, x1);
  x0 = Fold512(x0, k512, x2);
  x0 = Fold512(x0, k512, x3);
  while (n >= 64) {
    x0 = Fold512(x0, k512, Load512(p));
    p += 64;
    n -= 64;
  }
  // The four lanes into one: lanes 0, 1 and 2 move forward by 384, 256 and 128 bits onto
  // lane 3.
  const __m512i k_lanes = Pairs512(kFold384, kFold256, kFold128, FoldPair{0, 0});
  const __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(x0, k_lanes, 0x00),
                                         _mm512_clmulepi64_epi128(x0, k_lanes, 0x11));
  alignas(64) __m128i lanes[4];
  alignas(64) __m128i last[4];
  _mm512_store_si512(lanes, moved);
  _mm512_store_si512(last, x0);
  __m128i x = _mm_xor_si128(_mm_xor_si128(lanes[0], lanes[1]), _mm_xor_si128(lanes[2], last[3]));
  const __m128i k128 = Pair128(kFold128);
  while (n >= 16) {
    x = Fold128(x, k128, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    p += 16;
    n -= 16;
  }
  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i t = _mm_clmulepi64_si128(x, k128, 0x10);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), t);
  const __m128i k64 = _mm_set_epi64x(0, static_cast<int64_t>(kFold64));
  t = _mm_srli_si128(x, 4);
  x = _mm_and_si128(x, mask32);
  x = _mm_xor_si128(_mm_clmulepi64_si128(x, k64, 0x00), t);
  // Barrett reduction to 32 bits.
  const __m128i poly =
      _mm_set_epi64x(static_cast<int64_t>(kBarrett[1]), static_cast<int64_t>(kBarrett[0]));
  t = _mm_and_si128(x, mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x10);
  t = _mm_and_si128(t, mask32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

#undef VESK_FOLD_TARGET

bool HaveWideFold() {
  static const bool have = __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
                           __builtin_cpu_supports("avx512f") &&
                           __builtin_cpu_supports("vpclmulqdq");
  return have;
}

constexpr size_t kWideMin = 512;

__attribute__((target("sse4.2"))) uint32_t Crc32cStreams(uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t crc0 = ~crc;
  if (n >= 3 * kShort) {
    // The blocks run faster from an 8-byte boundary.
    while ((reinterpret_cast<uintptr_t>(p) & 7) != 0) {
      crc0 = _mm_crc32_u8(static_cast<uint32_t>(crc0), *p++);
      --n;
    }
    crc0 = Blocks(crc0, p, n, kLong, kShiftLong);
    crc0 = Blocks(crc0, p, n, kShort, kShiftShort);
  }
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

uint32_t Crc32cWide(uint32_t crc, const uint8_t* p, size_t n) {
  if (n >= kWideMin) {
    const size_t bulk = n & ~size_t{15};
    crc = ~FoldWide(~crc, p, bulk);
    p += bulk;
    n -= bulk;
  }
  return Crc32cStreams(crc, p, n);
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

std::span<const Crc32cLoop> Crc32cLoops() {
  static const std::vector<Crc32cLoop> loops = [] {
    std::vector<Crc32cLoop> all;
#if defined(__x86_64__)
    if (HaveWideFold()) all.push_back({"wide-fold", &Crc32cWide});
    if (HaveCrc32cInstruction()) all.push_back({"streams", &Crc32cStreams});
#endif
    all.push_back({"table", &Crc32cTable});
    return all;
  }();
  return loops;
}

}  // namespace detail

Checksum Checksum::Update(std::span<const uint8_t> bytes) const {
  static const auto fastest = detail::Crc32cLoops().front().run;
  if (bytes.empty()) return *this;
  return Checksum{fastest(value, bytes.data(), bytes.size())};
}

}  // namespace vesk::api
