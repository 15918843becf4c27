// The main() of the benchmarks that run with the project's defaults: 5 repetitions in random
// order, aggregates only. Any --benchmark_* flag given on the command line replaces them.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  bool own_flags = false;
  for (int i = 1; i < argc; ++i)
    own_flags = own_flags || std::string(argv[i]).rfind("--benchmark_", 0) == 0;
  std::string repetitions = "--benchmark_repetitions=5";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  if (!own_flags) {
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
    args.push_back(aggregates.data());
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
