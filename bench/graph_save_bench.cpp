// Saving and dumping a project of 10,000 and then 100,000 Values, each the
// target of a Set: a save names every link by its child's id, and a dump
// every value by its channel's, so x_save and x_dump (100,000 against 10,000)
// stay near 10 when finding an id costs the same at any size; target_x is
// the most they may be.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kestrum/engine.h"

using namespace kestrum;

namespace {

std::string LinkedProject(std::size_t n) {
  std::string text = R"({"kestrum-project": 1, "channels": [)";
  for (std::size_t i = 0; i < n; ++i) {
    const std::string v = "v" + std::to_string(i);
    text += (i ? ",\n" : "\n") + std::string(R"({"id": ")") + v + R"(", "type": "Value", "value": )" +
            std::to_string(i % 100) + R"(}, {"id": "s)" + std::to_string(i) + R"(", "type": "Set", "links": [")" + v +
            R"("]})";
  }
  return text + "]}";
}

struct Seconds {
  double save = 1e9, dump = 1e9;
};

template <class F>
double Time(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Seconds SaveAndDump(std::size_t n) {
  Engine engine;
  if (const ProjectResult loaded = engine.LoadProjectText(LinkedProject(n)); !loaded) {
    std::fprintf(stderr, "%s\n", loaded.message.c_str());
    std::abort();
  }
  Seconds best;
  for (int rep = 0; rep < 3; ++rep) {
    best.save = std::min(best.save, Time([&] { benchmark::DoNotOptimize(engine.SaveProjectText()); }));
    best.dump = std::min(best.dump, Time([&] { benchmark::DoNotOptimize(engine.DumpValues()); }));
  }
  return best;
}

void BM_SaveAndDumpLinkedChannels(benchmark::State& state) {
  Seconds small, large;
  for (auto _ : state) {
    small = SaveAndDump(10000);
    large = SaveAndDump(100000);
  }
  state.counters["ms_save_10k"] = small.save * 1e3;
  state.counters["ms_save_100k"] = large.save * 1e3;
  state.counters["x_save"] = large.save / small.save;
  state.counters["ms_dump_10k"] = small.dump * 1e3;
  state.counters["ms_dump_100k"] = large.dump * 1e3;
  state.counters["x_dump"] = large.dump / small.dump;
  state.counters["target_x"] = 12;
}
BENCHMARK(BM_SaveAndDumpLinkedChannels)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

BENCHMARK_MAIN();
