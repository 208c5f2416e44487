// tagtracker over a whole song, against the bare child traffic of the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>

#include "kestrum/engine.h"
#include "kestrum/value_channels.h"

using namespace kestrum;

namespace {

// Slots 0 to 30 of tagtracker each get a child; slots 8 and 9 are the vector channels v[0] and
// v[1], so f[8] and f[9] stay null.
struct Rig {
  Engine engine;
  Vyr_Channel* tt = nullptr;
  Zel_FloatChannel* f[31] = {};
  Zel_VectorChannel* v[2] = {};

  Rig(int samples, float speed) {
    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    tt = engine.Create("tagtracker");
    auto* sampleIndex = static_cast<Zel_FloatChannel*>(engine.Create("Value"));
    auto* ringIndex = static_cast<Zel_FloatChannel*>(engine.Create("Value"));
    for (int i = 0; i < 31; ++i) {
      if (i == 8 || i == 9) {
        v[i - 8] = static_cast<Zel_VectorChannel*>(engine.Create("Value Vector"));
        v[i - 8]->BindIndex(ringIndex);
        engine.Graph().Link(tt, i, v[i - 8]);
        continue;
      }
      Zel_FloatChannel* c;
      // Slot 1 is the sample index, slot 7 the ring index, slots 25 and 30 curves, and every other
      // slot a plain Value.
      if (i == 1) c = sampleIndex;
      else if (i == 7) c = ringIndex;
      else if (i == 25 || i == 30) c = static_cast<Zel_FloatChannel*>(engine.Create("Curve"));
      else c = static_cast<Zel_FloatChannel*>(engine.Create("Value"));
      // Slot 2 reads its element at the sample index; slots 10 to 12, like the two vectors, read
      // theirs at the ring index.
      if (i == 2) c->BindIndex(sampleIndex);
      if (i >= 10 && i <= 12) c->BindIndex(ringIndex);
      f[i] = c;
      engine.Graph().Link(tt, i, c);
    }
    // Curve 25 takes its input from f[24] and curve 30 from f[29], so writing those and reading
    // the curves is the traffic Traffic replays.
    static_cast<Zel_CurveChannel*>(f[25])->SetInput(f[24]);
    static_cast<Zel_CurveChannel*>(f[25])->SetPoints({{0, 0.35f}, {0.6f, 0}, {1, -0.5f}});
    static_cast<Zel_CurveChannel*>(f[30])->SetInput(f[29]);
    static_cast<Zel_CurveChannel*>(f[30])->SetPoints({{0, 0.004f}, {100, 0.002f}, {400, 0}});
    // A fixed seed gives every run and every argument the same song.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> s(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
      // At 25 samples per second, sample 25 is t = 1 s.
      const float t = static_cast<float>(i) / 25.0f;
      // The level swings between 0.25 and 0.80 over a 45 s period, plus up to 0.05 of noise either
      // way; at t = 0 it is 0.25 + 0.55 × 0.5 = 0.525.
      s[static_cast<std::size_t>(i)] = 0.25f + 0.55f * (0.5f + 0.5f * std::sin(6.2831853f * t / 45.0f)) + noise(rng);
    }
    f[2]->SetElements(std::move(s));
    f[0]->SetFloat(static_cast<float>(samples));
    f[3]->SetFloat(speed);
    f[4]->SetFloat(0.3f);
    f[5]->SetFloat(0.04f);
  }

  // Slot 10 gets one element per ring found, so this is only meaningful after a run.
  std::size_t Rings() const { return f[10]->Elements().size(); }

  // The child operations of one run, with nothing computed between them.
  void Traffic(int samples, std::size_t rings) {
    // Every value read is added into sink, which DoNotOptimize keeps alive, so the reads cannot be
    // dropped.
    float sink = f[0]->GetFloat();
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        sink += f[27]->GetFloat();
        f[28]->SetFloat(sink);
        sink += f[3]->GetFloat() + f[4]->GetFloat() + f[5]->GetFloat();
      }
      for (int i = 0; i < samples; ++i) {
        f[1]->SetFloat(static_cast<float>(i));
        sink += f[2]->GetFloat();
      }
    }
    sink += f[26]->GetFloat();
    for (std::size_t r = 0; r < rings; ++r) {
      f[24]->SetFloat(0.5f);
      sink += f[25]->GetFloat();
      f[24]->SetFloat(0.5f);
      sink += f[25]->GetFloat();
      // Curve 30 is read for every ring but the last 500: with 600 rings, for r = 0 to 99 only.
      if (rings - r > 500) {
        f[29]->SetFloat(1.0f);
        sink += f[30]->GetFloat();
      }
      sink += f[6]->GetFloat();
    }
    for (std::size_t r = 0; r < rings; ++r) {
      f[7]->SetFloat(static_cast<float>(r));
      v[0]->SetVector(sink, 0, 0);
      v[1]->SetVector(0, 0, 0);
      f[10]->SetFloat(0);
      f[11]->SetFloat(0);
      f[12]->SetFloat(0);
    }
    for (int i = 13; i <= 23; ++i) f[i]->SetFloat(0);
    benchmark::DoNotOptimize(sink);
  }
};

void BM_RingScan(benchmark::State& state) {
  const int samples = static_cast<int>(state.range(0));
  // The second argument is the speed times ten: 25 gives 2.5.
  const float speed = static_cast<float>(state.range(1)) / 10.0f;
  Rig rig(samples, speed);
  // One untimed run fills the ring channels, so the ring count that Traffic replays is known
  // before timing.
  rig.engine.Frames().Run(rig.tt);
  const std::size_t rings = rig.Rings();
  for (auto _ : state) rig.engine.Frames().Run(rig.tt);

  // The same number of runs of each, timed alike, for the ratio.
  using Clock = std::chrono::steady_clock;
  const int reps = 20;
  // Each measurement makes one untimed call, then averages 20 timed ones.
  auto time = [&](auto&& work) {
    work();
    const auto t0 = Clock::now();
    for (int i = 0; i < reps; ++i) work();
    return std::chrono::duration<double>(Clock::now() - t0).count() / reps;
  };
  const double scan = time([&] { rig.engine.Frames().Run(rig.tt); });
  const double baseline = time([&] { rig.Traffic(samples, rings); });
  state.counters["rings"] = static_cast<double>(rings);
  state.counters["baseline_ms"] = baseline * 1e3;
  // The scan's time per run over the baseline's time per run.
  state.counters["x_baseline"] = scan / baseline;
}

}  // namespace

// 10 and 30 minutes of song at 25 samples per second; player speed 1 and 2.5.
BENCHMARK(BM_RingScan)->Args({15000, 10})->Args({15000, 25})->Args({45000, 10})->Args({45000, 25})
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
