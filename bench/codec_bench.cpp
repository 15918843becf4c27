// The record codec against the protoc-generated C++ classes of the same .proto (the baseline),
// on a large Envelope (100 events of 10 items of 100 bytes), an Actor and a ProcessFilter; and
// Checksum::Update over 1 MiB against the byte-table loop.
//
// Run the Release build: build-*/bench/vesk_api_codec_bench

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vesk/api/records.h"
#include "vesk/vesk.pb.h"

namespace {

namespace api = vesk::api;

api::UUID Id(uint8_t seed) {
  api::UUID u;
  for (size_t i = 0; i < u.bytes().size(); ++i) u[i] = static_cast<uint8_t>(seed * 31 + i);
  return u;
}

api::Envelope LargeEnvelope() {
  api::Envelope e;
  e.ID = Id(1);
  for (int i = 0; i < 100; ++i) {
    api::Event ev;
    ev.ID = Id(static_cast<uint8_t>(i));
    ev.Type = "sensor.reading";
    ev.Index = static_cast<uint64_t>(i);
    ev.ItemCount = 10;
    for (int j = 0; j < 10; ++j)
      ev.Items.emplace_back(std::string(100, static_cast<char>('a' + j)));
    ev.Checksum = api::Checksum{}.Update(ev.Items[0].data);
    e.EventIDs.push_back(ev.ID);
    e.Events.push_back(std::move(ev));
  }
  e.Last = true;
  return e;
}

api::Actor SampleActor() {
  api::Actor a;
  a.ID = Id(2);
  a.AccountID = Id(3);
  a.Name = "tamsel.consumer";
  a.Kind = api::Actor_Kind::WORKER;
  a.Status = api::Actor_Status::ENABLED;
  a.Roles = {"reader", "writer", "admin"};
  a.LastSeen = base::TimePoint::FromUnix(1718000000, 123456789);
  a.Online = true;
  for (int i = 0; i < 5; ++i)
    a.Config.push_back({"key" + std::to_string(i), "value" + std::to_string(i)});
  return a;
}

api::ProcessFilter SampleFilter() {
  api::ProcessFilter f;
  for (uint8_t i = 0; i < 4; ++i) {
    f.ID.push_back(Id(i));
    f.TriggerEmitterID.push_back(Id(i + 10));
    f.TriggerEnvelopeID.push_back(Id(i + 20));
    f.PipelineID.push_back(Id(i + 30));
    f.EnvelopeID.push_back(Id(i + 40));
  }
  f.Status = {api::Process_Status::RUNNING, api::Process_Status::PAUSED, api::Process_Status::DONE};
  f.StatusChangedFrom = base::TimePoint::FromUnix(1700000000);
  f.StatusChangedTo = base::TimePoint::FromUnix(1800000000, 5);
  return f;
}

template <class Ours, class Theirs>
struct Pair {
  Ours ours;
  Theirs theirs;
  std::vector<uint8_t> bytes;
  explicit Pair(Ours m) : ours(std::move(m)), bytes(*ours.Marshal()) {
    if (!theirs.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) std::abort();
    if (theirs.SerializeAsString() != std::string(bytes.begin(), bytes.end())) std::abort();
  }
};

template <class Ours, class Theirs>
Pair<Ours, Theirs>& Sample(Ours (*make)()) {
  static Pair<Ours, Theirs> pair(make());
  return pair;
}

template <class Ours, class Theirs, Ours (*Make)()>
void BM_Marshal(benchmark::State& state) {
  auto& p = Sample<Ours, Theirs>(Make);
  for (auto _ : state) {
    auto bytes = p.ours.Marshal();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

template <class Ours, class Theirs, Ours (*Make)()>
void BM_Marshal_Baseline(benchmark::State& state) {
  auto& p = Sample<Ours, Theirs>(Make);
  for (auto _ : state) {
    std::string bytes = p.theirs.SerializeAsString();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

template <class Ours, class Theirs, Ours (*Make)()>
void BM_Unmarshal(benchmark::State& state) {
  auto& p = Sample<Ours, Theirs>(Make);
  for (auto _ : state) {
    Ours m;
    if (!m.Unmarshal(p.bytes).ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

template <class Ours, class Theirs, Ours (*Make)()>
void BM_Unmarshal_Baseline(benchmark::State& state) {
  auto& p = Sample<Ours, Theirs>(Make);
  for (auto _ : state) {
    Theirs m;
    if (!m.ParseFromArray(p.bytes.data(), static_cast<int>(p.bytes.size()))) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

#define CODEC_BENCH(LABEL, Ours, Theirs, Make)                                                     \
  BENCHMARK_TEMPLATE(BM_Marshal, Ours, Theirs, Make)->Name("Marshal/" LABEL);                      \
  BENCHMARK_TEMPLATE(BM_Marshal_Baseline, Ours, Theirs, Make)->Name("Marshal/" LABEL "/baseline"); \
  BENCHMARK_TEMPLATE(BM_Unmarshal, Ours, Theirs, Make)->Name("Unmarshal/" LABEL);                  \
  BENCHMARK_TEMPLATE(BM_Unmarshal_Baseline, Ours, Theirs, Make)                                    \
      ->Name("Unmarshal/" LABEL "/baseline")

CODEC_BENCH("Envelope", api::Envelope, vesk::Envelope, LargeEnvelope);
CODEC_BENCH("Actor", api::Actor, vesk::Actor, SampleActor);
CODEC_BENCH("ProcessFilter", api::ProcessFilter, vesk::ProcessFilter, SampleFilter);

const std::vector<uint8_t>& MiB() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(1 << 20);
    for (size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    return d;
  }();
  return data;
}

void BM_Checksum(benchmark::State& state) {
  const auto& data = MiB();
  api::Checksum c;
  for (auto _ : state) {
    c = api::Checksum{}.Update(data);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Checksum)->Name("Checksum/1MiB");

void BM_Checksum_Baseline(benchmark::State& state) {
  const auto& data = MiB();
  uint32_t c = 0;
  for (auto _ : state) {
    c = api::detail::Crc32cTable(0, data.data(), data.size());
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Checksum_Baseline)->Name("Checksum/1MiB/baseline");

}  // namespace
