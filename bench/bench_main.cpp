// The main of the benchmark programs: Google Benchmark's own, with different defaults. Each
// benchmark runs 5 repetitions in random order (so a slow phase of a shared machine spreads over
// all of them instead of hitting one side of a comparison), and the console shows the mean,
// median, standard deviation and coefficient of variation of wall and CPU time. Flags given on
// the command line (or through BENCHMARK_* environment variables) win over these defaults.

#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// True when the command line or the environment already sets `flag` ("benchmark_repetitions").
bool IsSet(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--")) arg.remove_prefix(2);
    if (arg.starts_with(flag)) return true;
  }
  std::string env(flag);
  for (char& c : env) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::getenv(env.c_str()) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  static char kRepetitions[] = "--benchmark_repetitions=5";
  static char kRandomOrder[] = "--benchmark_enable_random_interleaving=true";
  static char kAggregates[] = "--benchmark_display_aggregates_only=true";
  std::vector<char*> args(argv, argv + argc);
  if (!IsSet(argc, argv, "benchmark_repetitions")) args.push_back(kRepetitions);
  if (!IsSet(argc, argv, "benchmark_enable_random_interleaving")) args.push_back(kRandomOrder);
  if (!IsSet(argc, argv, "benchmark_display_aggregates_only") &&
      !IsSet(argc, argv, "benchmark_report_aggregates_only")) {
    args.push_back(kAggregates);
  }
  int n = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
