// The engine's frame at game scale: a run list of 100, 1,000 and 10,000
// trivial channels, each frame run by the engine. Beside it, in the same run,
// a bare loop making the same virtual calls on the same channels; x_bare is
// the ratio and ns_per_channel shows whether the cost stays linear. The empty
// frame is a one-channel project with its window open, as the host runs it:
// what every frame costs besides its channels.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "seconds_per.h"
#include "kestrum/engine.h"

using namespace kestrum;

namespace {

class Counter : public Vyr_Channel {
 public:
  void CallChannel() override { ++calls; }
  std::uint64_t calls = 0;
};

constexpr GUID kCounterGuid = MakeGuid("5E0C1A2B-7D3F-4A61-9B8C-2F4E6D8A0B1C");

void BM_Frame(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  Engine engine;
  const ChannelType type = MakeChannelType("Counter", kCounterGuid, kCounterGuid);
  std::vector<Vyr_Channel*> list;
  for (std::size_t i = 0; i < n; ++i) list.push_back(engine.Adopt(std::make_unique<Counter>(), type));
  engine.Frames().SetRunList(list);
  engine.Frames().RunFrame();  // the one-time initialisation is not what is measured

  const double bare = SecondsPer([&] {
    for (Vyr_Channel* c : list) c->CallChannel();
    benchmark::ClobberMemory();
  }, 100000);
  const double frame = SecondsPer([&] { engine.Frames().RunFrame(); }, 100000);
  for (auto _ : state) engine.Frames().RunFrame();
  state.SetComplexityN(state.range(0));
  state.counters["bare_us"] = bare * 1e6;
  state.counters["frame_us"] = frame * 1e6;
  state.counters["ns_per_channel"] = frame * 1e9 / static_cast<double>(n);
  state.counters["x_bare"] = frame / bare;
}
BENCHMARK(BM_Frame)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

// 200,000 empty frames of a one-channel project whose window is open, against
// the bare loop of the same 200,000 calls.
void BM_EmptyFrame(benchmark::State& state) {
  constexpr int kFrames = 200000;
  Engine engine;
  std::string error;
  const std::string title = "frame-cost-bench-" + std::to_string(getpid());
  if (!engine.Messages().OpenWindow(std::u16string(title.begin(), title.end()), &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const ChannelType type = MakeChannelType("Counter", kCounterGuid, kCounterGuid);
  Vyr_Channel* channel = engine.Adopt(std::make_unique<Counter>(), type);
  engine.Frames().SetRunList({channel});
  engine.Frames().RunFrame();

  auto seconds = [](auto&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  double bare = 0, frames = 0;
  for (auto _ : state) {
    bare = seconds([&] {
      for (int i = 0; i < kFrames; ++i) {
        channel->CallChannel();
        benchmark::ClobberMemory();
      }
    });
    frames = seconds([&] {
      for (int i = 0; i < kFrames; ++i) engine.Frames().RunFrame();
    });
    state.SetIterationTime(frames);
  }
  state.counters["bare_ms"] = bare * 1e3;
  state.counters["frames_ms"] = frames * 1e3;
  state.counters["ns_per_frame"] = frames * 1e9 / kFrames;
  state.counters["x_bare"] = frames / bare;
}
BENCHMARK(BM_EmptyFrame)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
