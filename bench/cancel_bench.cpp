// Deadlines: what a CancelSource with a deadline costs, against the same work without one.
//
// - Wait1ms: a source with a 1 ms deadline is made, its Done() waited on until the deadline
//   cancels it, and destroyed. Baseline: an Event waited on with a 1 ms time-out (the floor of
//   any 1 ms wait on this machine).
// - CreateDestroy: a source with a 5 s deadline made and destroyed before the deadline, the
//   common case of a call whose reply comes first. Baseline: a source without a deadline.
//   Run from 1 and 4 threads at once, as concurrent calls would.
//
// Run: build-rel/bench/cancel_bench (defaults: 5 repetitions in random order, aggregates only;
// any --benchmark_* flag given replaces them).

#include <benchmark/benchmark.h>

#include <chrono>

#include "base/cancel.h"
#include "base/event.h"

namespace {

using namespace std::chrono_literals;

void BM_Wait1ms_EventBaseline(benchmark::State& state) {
  for (auto _ : state) {
    base::Event event;
    benchmark::DoNotOptimize(event.WaitFor(1ms));
  }
}

void BM_Wait1ms_Deadline(benchmark::State& state) {
  const base::CancelToken root;
  for (auto _ : state) {
    auto source = base::CancelSource::WithTimeout(root, 1ms);
    source.Token().Done().Wait();
    if (!source.Token().Err().Is(base::ErrDeadlineExceeded())) state.SkipWithError("wrong Err");
  }
}

void BM_CreateDestroy_NoDeadlineBaseline(benchmark::State& state) {
  const base::CancelToken root;
  for (auto _ : state) {
    base::CancelSource source(root);
    benchmark::DoNotOptimize(source.Token().Cancelled());
  }
}

void BM_CreateDestroy_Deadline(benchmark::State& state) {
  const base::CancelToken root;
  for (auto _ : state) {
    auto source = base::CancelSource::WithTimeout(root, 5s);
    benchmark::DoNotOptimize(source.Token().Cancelled());
  }
}

// Process CPU time counts the work of any helper thread, not only the caller's.
BENCHMARK(BM_Wait1ms_EventBaseline)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_Wait1ms_Deadline)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_CreateDestroy_NoDeadlineBaseline)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(BM_CreateDestroy_Deadline)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
