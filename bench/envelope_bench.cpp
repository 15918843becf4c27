// Envelope machinery: N items of 100 bytes sent through the sender (cut into fragments of at
// most EnvelopeMaxSize bytes), validated and merged by a receiver, and drained by a consumer,
// against the floor of a plain copy of the same items. N = 1,000 ... 1,000,000 shows that the
// cost grows linearly (items per second stay flat; the Big-O line fits N).
//
// Both sides start from the same prepared items and build a fresh vector of per-item strings,
// so they pay the same allocation policy. The machinery adds: the sender's checksum, one copy
// of each fragment into the receiver (what the bus hand-over costs at least), the validator's
// checksum and the queues.
//
// Run: build-rel/bench/envelope_bench (defaults: 5 repetitions in random order, aggregates
// only; any --benchmark_* flag given replaces them).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vesk/api/item.h"
#include "vesk/envelope_receiver.h"
#include "vesk/envelope_sender.h"

namespace {

using vesk::api::Item;

std::vector<Item> Source(size_t n) {
  std::vector<Item> items;
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::string bytes(100, '\0');
    for (size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>(i * 31 + j * 7);
    items.emplace_back(std::move(bytes));
  }
  return items;
}

void BM_PlainCopy(benchmark::State& state) {
  const std::vector<Item> source = Source(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<Item> copy(source.begin(), source.end());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0) * 100);
  state.SetComplexityN(state.range(0));
}

void BM_SenderValidatorReceiver(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const std::vector<Item> source = Source(n);
  constexpr size_t kBatch = 1000;  // items per AddItems call, as a producer would add them
  for (auto _ : state) {
    std::shared_ptr<vesk::EnvelopeReceiver> receiver =
        vesk::EnvelopeReceiver::NewSimple(vesk::api::UUID());
    size_t drained = 0;
    {
      vesk::EnvelopeSender sender({"bench"}, vesk::api::EnvelopeMaxSize,
                                  [&](const vesk::api::Envelope& fragment, std::stop_token) {
                                    base::Error err = receiver->AddFragment(fragment);
                                    drained += receiver->NextItems("bench", n).size();
                                    return std::pair{receiver->GetStatus(), err};
                                  });
      for (size_t i = 0; i < n; i += kBatch) {
        std::vector<Item> batch(source.begin() + i, source.begin() + std::min(n, i + kBatch));
        if (sender.AddItems("bench", std::move(batch))) state.SkipWithError("send failed");
      }
      if (sender.Close()) state.SkipWithError("close failed");
    }
    if (receiver->GetStatus() != vesk::api::EnvelopeAck_ReceptionStatus::ACCEPTED || drained != n) {
      state.SkipWithError("envelope not received whole");
    }
    benchmark::DoNotOptimize(drained);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * state.range(0) * 100);
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_PlainCopy)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity(benchmark::oN);
BENCHMARK(BM_SenderValidatorReceiver)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Complexity(benchmark::oN);

}  // namespace
