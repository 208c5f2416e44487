// One update of the track wall and of the scenery, through the engine's
// arrays, beside a baseline of the same child reads plus one copy of the
// vertex bytes. "x_baseline" is the figure that matters.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "seconds_per.h"
#include "../track/TrackBarrier/TrackBarrier.h"
#include "../track/TrackScenery/TrackScenery.h"
#include "kestrum/engine.h"
#include "kestrum/value_channels.h"

namespace {

using kestrum::Engine;

// Casts whatever the engine creates for the type name straight to T with no check, so the name
// passed must be one whose object really is a T.
template <class T>
T* Make(Engine& e, const char* type) {
  return static_cast<T*>(e.Create(type));
}

// The plug-in classes live in modules the benchmark does not link: no
// type check of the call may need their type information.
__attribute__((no_sanitize("vptr"))) void UpdateWall(Vyr_Channel* wall) {
  static_cast<Zel_TrackBarrier*>(wall)->UpdateBuffer();
}
__attribute__((no_sanitize("vptr"))) void UpdateScenery(Vyr_Channel* trees) {
  static_cast<Zel_TrackScenery*>(trees)->UpdateBuffer();
}

// Builds a float channel that holds the constant v; every fixed input below is one of these, each
// a separate channel owned by the engine.
Zel_FloatChannel* Float(Engine& e, float v) {
  auto* c = Make<Zel_FloatChannel>(e, kestrum::kFloatTypeName);
  c->SetFloat(v);
  return c;
}

// Owns its engine and keeps raw pointers to the channels it made there, so the pointers are only
// usable while the rig lives.
struct WallRig {
  Engine engine;
  Zel_DX8_ObjectDataChannel* wall;
  Zel_FloatChannel *ringIndex, *pointIndex;
  Zel_VectorChannel *ringPos, *ringYpr, *points;
  int rows, pointCount;

  WallRig(int rowCount, int pointCount_, bool stroke) : rows(rowCount), pointCount(pointCount_) {
    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    wall = Make<Zel_DX8_ObjectDataChannel>(engine, "TrackBarrier");
    // Sixteen spare rings: the baseline reads rings m+8 and m+9 for every row m, so with 256 rows
    // the highest ring read is 264, inside the 272 made.
    const int rings = rows + 16;
    ringIndex = Float(engine, 0);
    std::vector<D3DXVECTOR3> pos, ypr, outline;
    for (int i = 0; i < rings; ++i) {
      // Each ring turns 0.01 more and moves 3 along z, with x following 30·sin(a), giving a long,
      // gently curving track.
      const float a = 0.01f * static_cast<float>(i);
      pos.emplace_back(30.0f * std::sin(a), 0.0f, 3.0f * static_cast<float>(i));
      ypr.emplace_back(a, 0.1f * std::sin(a * 3.0f), 0.0f);
    }
    for (int t = 0; t < pointCount; ++t) {
      // Spreads the outline over a half circle of radius 4, from angle 0 to about pi, so
      // pointCount must be at least two; with 32 points each step is pi/31.
      const float a = 3.14159f * static_cast<float>(t) / static_cast<float>(pointCount - 1);
      outline.emplace_back(4.0f * std::cos(a), 4.0f * std::sin(a), 0.0f);
    }
    ringPos = Make<Zel_VectorChannel>(engine, kestrum::kVectorTypeName);
    // Position and angle arrays share ringIndex, so one SetFloat on it picks the same ring in
    // both, as the baseline relies on.
    ringPos->BindIndex(ringIndex);
    ringPos->SetElements(pos);
    ringYpr = Make<Zel_VectorChannel>(engine, kestrum::kVectorTypeName);
    ringYpr->BindIndex(ringIndex);
    ringYpr->SetElements(ypr);
    pointIndex = Float(engine, 0);
    points = Make<Zel_VectorChannel>(engine, kestrum::kVectorTypeName);
    points->BindIndex(pointIndex);
    points->SetElements(outline);
    // Inputs are linked by slot number, and these numbers must match the slots TrackBarrier reads;
    // slot 0 gets rings, the length of both ring arrays.
    engine.Graph().Link(wall, 0, Float(engine, static_cast<float>(rings)));
    engine.Graph().Link(wall, 1, ringIndex);
    engine.Graph().Link(wall, 2, ringPos);
    engine.Graph().Link(wall, 3, ringYpr);
    engine.Graph().Link(wall, 4, Float(engine, 10.5f));
    engine.Graph().Link(wall, 5, Float(engine, static_cast<float>(rows)));
    engine.Graph().Link(wall, 6, Float(engine, 1.0f));
    engine.Graph().Link(wall, 7, Float(engine, static_cast<float>(pointCount)));
    engine.Graph().Link(wall, 8, pointIndex);
    engine.Graph().Link(wall, 9, points);
    // Only the stroke variant links slot 22; the normal variant leaves it unlinked.
    if (stroke) engine.Graph().Link(wall, 22, Float(engine, 0.25f));
    // One run before any timing builds the wall, so GetVertexCount in ReportWall has a size to
    // report.
    engine.Frames().Run(wall);  // builds
  }

  // The update's child traffic without its arithmetic, and one copy.
  void Baseline(std::vector<BarrierVertex>& scratch, void* target) {
    // Mirrors the update's reads: one pass over the outline, then per row two rings of position
    // and angles plus a sweep of pointIndex, e.g. 256 rows by 32 points gives 1,056 vector reads
    // and 8,224 index sets.
    for (int t = 0; t < pointCount; ++t) {
      pointIndex->SetFloat(static_cast<float>(t));
      benchmark::DoNotOptimize(points->GetVector());
    }
    for (int m = 0; m < rows; ++m) {
      ringIndex->SetFloat(static_cast<float>(m + 8));
      benchmark::DoNotOptimize(ringPos->GetVector());
      benchmark::DoNotOptimize(ringYpr->GetVector());
      ringIndex->SetFloat(static_cast<float>(m + 9));
      benchmark::DoNotOptimize(ringPos->GetVector());
      benchmark::DoNotOptimize(ringYpr->GetVector());
      for (int t = 0; t < pointCount; ++t) pointIndex->SetFloat(static_cast<float>(t));
    }
    std::memcpy(target, scratch.data(), scratch.size() * sizeof(BarrierVertex));
    // Keeps the copy into target from being optimised away, since nothing reads it afterwards.
    benchmark::ClobberMemory();
  }
};

// Both figures come from SecondsPer, timed before the benchmark loop, so the counters do not
// depend on the loop's iteration count.
void ReportWall(benchmark::State& state, WallRig& rig) {
  const auto vertices = static_cast<std::size_t>(rig.wall->GetVertexCount());
  std::vector<BarrierVertex> scratch(vertices);
  std::vector<BarrierVertex> target(vertices);
  const double baseline = SecondsPer([&] { rig.Baseline(scratch, target.data()); });
  const double update = SecondsPer([&] { UpdateWall(rig.wall); });
  for (auto _ : state) UpdateWall(rig.wall);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(vertices));
  state.counters["vertices"] = static_cast<double>(vertices);
  // For example 1 ms over 20,000 vertices gives 50 ns per vertex; x_baseline of 4 means the update
  // takes four times the baseline.
  state.counters["ns_per_vertex"] = update * 1e9 / static_cast<double>(vertices);
  state.counters["baseline_us"] = baseline * 1e6;
  state.counters["x_baseline"] = update / baseline;
}

void BM_WallUpdateNormal(benchmark::State& state) {
  WallRig rig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
  ReportWall(state, rig);
}
// Each pair is rows, then outline points.
BENCHMARK(BM_WallUpdateNormal)->Args({256, 32})->Args({512, 32})->Args({1024, 32})->Unit(benchmark::kMillisecond);

void BM_WallUpdateStroke(benchmark::State& state) {
  WallRig rig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
  ReportWall(state, rig);
}
BENCHMARK(BM_WallUpdateStroke)->Args({256, 16})->Args({512, 16})->Unit(benchmark::kMillisecond);

struct SceneryRig {
  Engine engine;
  Zel_DX8_ObjectDataChannel* trees;
  Zel_FloatChannel *index, *ids;
  Zel_VectorChannel *pos, *size, *look;
  int n;

  // One index channel drives positions, sizes and ids, so setting it picks the same tree in all
  // three.
  explicit SceneryRig(int count) : n(count) {
    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    trees = Make<Zel_DX8_ObjectDataChannel>(engine, "TrackScenery");
    index = Float(engine, 0);
    std::vector<D3DXVECTOR3> p, s;
    std::vector<float> id;
    for (int i = 0; i < n; ++i) {
      const float a = static_cast<float>(i);
      p.emplace_back(std::sin(a * 1.7f) * 40.0f, 2.0f, a * 0.8f);
      s.emplace_back(3.0f, 6.0f, 0.0f);
      // Tree ids cycle 0, 1, 2, 3.
      id.push_back(static_cast<float>(i % 4));
    }
    pos = Make<Zel_VectorChannel>(engine, kestrum::kVectorTypeName);
    pos->BindIndex(index);
    pos->SetElements(p);
    size = Make<Zel_VectorChannel>(engine, kestrum::kVectorTypeName);
    size->BindIndex(index);
    size->SetElements(s);
    ids = Make<Zel_FloatChannel>(engine, kestrum::kFloatTypeName);
    ids->BindIndex(index);
    ids->SetElements(id);
    look = Make<Zel_VectorChannel>(engine, kestrum::kVectorTypeName);
    // The look vector has no index bound and is a single fixed value.
    look->SetVector(5.0f, 3.0f, -20.0f);
    engine.Graph().Link(trees, 0, Float(engine, static_cast<float>(n)));
    engine.Graph().Link(trees, 1, index);
    engine.Graph().Link(trees, 2, pos);
    engine.Graph().Link(trees, 3, size);
    engine.Graph().Link(trees, 4, look);
    engine.Graph().Link(trees, 5, ids);
    engine.Graph().Link(trees, 6, Float(engine, 1.0f));
    engine.Frames().Run(trees);  // builds
  }

  void Baseline(std::vector<SceneryVertex>& scratch, void* target) {
    benchmark::DoNotOptimize(look->GetVector());
    // Two passes over every tree: the first reads only positions, the second positions, sizes and
    // ids, with the look vector read once.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < n; ++i) {
        index->SetFloat(static_cast<float>(i));
        benchmark::DoNotOptimize(pos->GetVector());
        if (pass == 1) {
          benchmark::DoNotOptimize(size->GetVector());
          benchmark::DoNotOptimize(ids->GetFloat());
        }
      }
    }
    std::memcpy(target, scratch.data(), scratch.size() * sizeof(SceneryVertex));
    benchmark::ClobberMemory();
  }
};

void BM_SceneryUpdate(benchmark::State& state) {
  SceneryRig rig(static_cast<int>(state.range(0)));
  // Four vertices per tree, so 1,250 trees give 5,000 vertices to copy.
  std::vector<SceneryVertex> scratch(4 * static_cast<std::size_t>(rig.n));
  std::vector<SceneryVertex> target(scratch.size());
  const double baseline = SecondsPer([&] { rig.Baseline(scratch, target.data()); });
  const double update = SecondsPer([&] { UpdateScenery(rig.trees); });
  for (auto _ : state) UpdateScenery(rig.trees);
  const double n = rig.n;
  state.SetItemsProcessed(state.iterations() * rig.n);
  state.counters["ns_per_tree"] = update * 1e9 / n;
  // Divides by n·log2 n, e.g. 1,250 trees give about 12,860, so a steady figure across the sizes
  // means n log n growth.
  state.counters["ns_per_nlogn"] = update * 1e9 / (n * std::log2(n));
  state.counters["baseline_us"] = baseline * 1e6;
  state.counters["x_baseline"] = update / baseline;
}
// Tree counts double from 1,250 to 10,000.
BENCHMARK(BM_SceneryUpdate)->Arg(1250)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
