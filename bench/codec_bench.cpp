// The record codec against libprotobuf's generated classes of a twin schema whose text fields are
// `bytes` (same wire format, no UTF-8 checks; see CMakeLists.txt), on a large Envelope (100
// events of 10 items of 100 bytes), an Actor and a ProcessFilter. Both sides get the same
// buffer policy:
//   Marshal/R/ours, Marshal/R/libprotobuf
//       into a buffer allocated once (sizing included on both sides: MarshalTo and
//       SerializeToArray each compute the size they need)
//   Unmarshal/R/ours/reused, Unmarshal/R/libprotobuf/reused
//       into one record or message kept across iterations: Reset() then Unmarshal, against
//       ParseFromArray (which clears first)
//   Unmarshal/Envelope/ours/reused-shared
//       the same, the items referring to the input instead of copying it (UnmarshalShared; the
//       caller keeps the input alive)
//   Unmarshal/R/libprotobuf/arena
//       a message created on an arena whose first block is allocated once, per iteration
//   Unmarshal/R/ours/fresh, Unmarshal/R/libprotobuf/fresh
//       into a new record or message per iteration
//
// Run the Release build: build-rel/bench/vesk_api_codec_bench (see README.md).

#include <benchmark/benchmark.h>
#include <google/protobuf/arena.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "twin/vesk_twin.pb.h"
#include "vesk/api/records.h"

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
    for (int j = 0; j < 10; ++j) {
      ev.Items.emplace_back(std::string(100, static_cast<char>('a' + j)));
    }
    ev.Checksum = api::Checksum{}.Update(ev.Items[0].view());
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
  for (int i = 0; i < 5; ++i) {
    a.Config.push_back({"key" + std::to_string(i), "value" + std::to_string(i)});
  }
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

// One sample on both sides. Both must encode it to the same bytes, and the twin must read our
// bytes back to the same bytes: otherwise the comparison is void and the program stops.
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

template <class Ours, class Theirs, Ours (*Make)()>
Pair<Ours, Theirs>& Sample() {
  static Pair<Ours, Theirs> pair(Make());
  return pair;
}

template <class P>
void CountBytes(benchmark::State& state, const P& p) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.bytes.size()));
}

template <class Ours, class Theirs, Ours (*Make)()>
void BM_MarshalOurs(benchmark::State& state) {
  auto& p = Sample<Ours, Theirs, Make>();
  std::vector<uint8_t> buf(p.bytes.size());
  for (auto _ : state) {
    auto n = p.ours.MarshalTo(buf);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  CountBytes(state, p);
}

template <class Ours, class Theirs, Ours (*Make)()>
void BM_MarshalTheirs(benchmark::State& state) {
  auto& p = Sample<Ours, Theirs, Make>();
  std::vector<uint8_t> buf(p.bytes.size());
  for (auto _ : state) {
    bool ok = p.theirs.SerializeToArray(buf.data(), static_cast<int>(buf.size()));
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  CountBytes(state, p);
}

// Where each iteration decodes into.
enum class Into { kReused, kReusedShared, kFresh, kArena };

template <class Ours, class Theirs, Ours (*Make)(), Into kInto>
void BM_UnmarshalOurs(benchmark::State& state) {
  auto& p = Sample<Ours, Theirs, Make>();
  Ours reused;
  auto decode = [&](Ours& m) {
    const base::Error err =
        kInto == Into::kReusedShared ? m.UnmarshalShared(p.bytes) : m.Unmarshal(p.bytes);
    if (!err.ok()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(m);
  };
  for (auto _ : state) {
    if constexpr (kInto == Into::kFresh) {
      Ours m;
      decode(m);
    } else {
      reused.Reset();
      decode(reused);
    }
  }
  if (kInto != Into::kFresh && !(reused == p.ours)) state.SkipWithError("not the same record");
  CountBytes(state, p);
}

template <class Ours, class Theirs, Ours (*Make)(), Into kInto>
void BM_UnmarshalTheirs(benchmark::State& state) {
  auto& p = Sample<Ours, Theirs, Make>();
  Theirs reused;
  std::vector<char> block(1 << 20);  // holds the largest sample with room to spare
  google::protobuf::ArenaOptions options;
  options.initial_block = block.data();
  options.initial_block_size = block.size();
  auto decode = [&](Theirs& m) {
    if (!m.ParseFromArray(p.bytes.data(), static_cast<int>(p.bytes.size()))) {
      state.SkipWithError("decode failed");
    }
    benchmark::DoNotOptimize(m);
  };
  for (auto _ : state) {
    if constexpr (kInto == Into::kFresh) {
      Theirs m;
      decode(m);
    } else if constexpr (kInto == Into::kArena) {
      google::protobuf::Arena arena(options);
      decode(*google::protobuf::Arena::CreateMessage<Theirs>(&arena));
    } else {
      decode(reused);  // ParseFromArray clears the message first
    }
  }
  CountBytes(state, p);
}

#define CODEC_BENCH(LABEL, Ours, Theirs, Make)                                                     \
  BENCHMARK_TEMPLATE(BM_MarshalOurs, Ours, Theirs, Make)->Name("Marshal/" LABEL "/ours");          \
  BENCHMARK_TEMPLATE(BM_MarshalTheirs, Ours, Theirs, Make)->Name("Marshal/" LABEL "/libprotobuf"); \
  BENCHMARK_TEMPLATE(BM_UnmarshalOurs, Ours, Theirs, Make, Into::kReused)                          \
      ->Name("Unmarshal/" LABEL "/ours/reused");                                                   \
  BENCHMARK_TEMPLATE(BM_UnmarshalTheirs, Ours, Theirs, Make, Into::kReused)                        \
      ->Name("Unmarshal/" LABEL "/libprotobuf/reused");                                            \
  BENCHMARK_TEMPLATE(BM_UnmarshalTheirs, Ours, Theirs, Make, Into::kArena)                         \
      ->Name("Unmarshal/" LABEL "/libprotobuf/arena");                                             \
  BENCHMARK_TEMPLATE(BM_UnmarshalOurs, Ours, Theirs, Make, Into::kFresh)                           \
      ->Name("Unmarshal/" LABEL "/ours/fresh");                                                    \
  BENCHMARK_TEMPLATE(BM_UnmarshalTheirs, Ours, Theirs, Make, Into::kFresh)                         \
      ->Name("Unmarshal/" LABEL "/libprotobuf/fresh")

CODEC_BENCH("Envelope", api::Envelope, vesk::twin::Envelope, LargeEnvelope);
BENCHMARK_TEMPLATE(BM_UnmarshalOurs, api::Envelope, vesk::twin::Envelope, LargeEnvelope,
                   Into::kReusedShared)
    ->Name("Unmarshal/Envelope/ours/reused-shared");
CODEC_BENCH("Actor", api::Actor, vesk::twin::Actor, SampleActor);
CODEC_BENCH("ProcessFilter", api::ProcessFilter, vesk::twin::ProcessFilter, SampleFilter);

}  // namespace
