// Checksum::Update (CRC-32C) over 1 MiB and over one 100-byte item, against
//   crc32-loop  the baseline: a plain loop over the processor's crc32 instruction, eight bytes
//               at a time, then the last bytes one at a time
//   table       the byte-at-a-time table loop (the portable fallback)
// and, for the record, each of our own loops that this processor can run
// (Checksum/loop/NAME; Update takes the first of api::detail::Crc32cLoops()).
//
// Run the Release build: build-rel/bench/vesk_api_checksum_bench (see README.md).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vesk/api/item.h"

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

namespace api = vesk::api;

const std::vector<uint8_t>& Data() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(1 << 20);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    return d;
  }();
  return data;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t Crc32Loop(uint32_t crc, const uint8_t* p, size_t n) {
  uint64_t c = ~crc;
  for (; n >= 8; n -= 8, p += 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    c = _mm_crc32_u64(c, w);
  }
  for (; n > 0; --n) c = _mm_crc32_u8(static_cast<uint32_t>(c), *p++);
  return ~static_cast<uint32_t>(c);
}
#endif

template <class F>
void Run(benchmark::State& state, F crc) {
  const auto& data = Data();
  const auto n = static_cast<size_t>(state.range(0));
  uint32_t c = 0;
  for (auto _ : state) {
    c = crc(data.data(), n);
    benchmark::DoNotOptimize(c);
  }
  if (c != api::detail::Crc32cTable(0, data.data(), n)) state.SkipWithError("wrong checksum");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_Update(benchmark::State& state) {
  Run(state, [](const uint8_t* p, size_t n) {
    return api::Checksum{}.Update(std::span<const uint8_t>(p, n)).value;
  });
}

void BM_Table(benchmark::State& state) {
  Run(state, [](const uint8_t* p, size_t n) { return api::detail::Crc32cTable(0, p, n); });
}

void BM_Crc32Loop(benchmark::State& state) {
#if defined(__x86_64__)
  if (!api::detail::HaveCrc32cInstruction()) {
    state.SkipWithError("no crc32 instruction");
    return;
  }
  Run(state, [](const uint8_t* p, size_t n) { return Crc32Loop(0, p, n); });
#else
  state.SkipWithError("no crc32 instruction");
#endif
}

void Sizes(benchmark::internal::Benchmark* b) { b->Arg(1 << 20)->Arg(100); }

BENCHMARK(BM_Update)->Name("Checksum/ours")->Apply(Sizes);
BENCHMARK(BM_Crc32Loop)->Name("Checksum/crc32-loop")->Apply(Sizes);
BENCHMARK(BM_Table)->Name("Checksum/table")->Apply(Sizes);

// Each of our loops that this processor can run (the table loop is the line above).
const bool kLoopsRegistered = [] {
  for (const auto& loop : api::detail::Crc32cLoops()) {
    if (loop.name == "table") continue;
    const std::string name = "Checksum/loop/" + std::string(loop.name);
    benchmark::RegisterBenchmark(name.c_str(), [run = loop.run](benchmark::State& state) {
      Run(state, [run](const uint8_t* p, size_t n) { return run(0, p, n); });
    })->Apply(Sizes);
  }
  return true;
}();

}  // namespace
