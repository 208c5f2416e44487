// Creating channels through the engine's API, 10,000 and then 100,000 in the
// same run, each with an id of the engine's choosing and each with one given:
// the engine makes sure of every new id among the channels it holds, so
// x_10k (100,000 against 10,000) stays near 10 when that costs the same at
// any size; target_x is the most it may be.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "kestrum/engine.h"

using namespace kestrum;

namespace {

double CreateSeconds(std::size_t n, bool named) {
  double best = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    Engine engine;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < n; ++i)
      benchmark::DoNotOptimize(named ? engine.Create("Value", "v" + std::to_string(i)) : engine.Create("Value"));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

void BM_CreateChannels(benchmark::State& state) {
  const bool named = state.range(0) != 0;
  double small = 0, large = 0;
  for (auto _ : state) {
    small = CreateSeconds(10000, named);
    large = CreateSeconds(100000, named);
  }
  state.SetLabel(named ? "given ids" : "the engine's ids");
  state.counters["ms_10k"] = small * 1e3;
  state.counters["ms_100k"] = large * 1e3;
  state.counters["x_10k"] = large / small;
  state.counters["target_x"] = 12;
}
BENCHMARK(BM_CreateChannels)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
