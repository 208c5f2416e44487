// Saving and loading a project that carries a song in a ByteStore, against one
// plain copy of the same bytes in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrum/engine.h"
#include "kestrum/sound.h"
#include "store_file.h"

using namespace kestrum;
namespace fs = std::filesystem;

namespace {

// A 16-bit stereo 44.1 kHz WAV of a sine, `megabytes` long.
std::vector<char> Wav(std::size_t megabytes) {
  const std::uint32_t data = static_cast<std::uint32_t>(megabytes * 1000000 / 4 * 4);
  std::vector<char> out(44 + data);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
  };
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    out[at] = static_cast<char>(v);
    out[at + 1] = static_cast<char>(v >> 8);
  };
  std::memcpy(out.data(), "RIFF", 4);
  put32(4, 36 + data);
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);
  put16(22, 2);
  put32(24, 44100);
  put32(28, 44100 * 4);
  put16(32, 4);
  put16(34, 16);
  std::memcpy(out.data() + 36, "data", 4);
  put32(40, data);
  for (std::uint32_t i = 0; i < data / 4; ++i) {
    const auto s = static_cast<std::int16_t>(12000 * std::sin(2 * 3.14159265 * 440.0 * i / 44100.0));
    put16(44 + 4 * std::size_t{i}, static_cast<std::uint16_t>(s));
    put16(46 + 4 * std::size_t{i}, static_cast<std::uint16_t>(s));
  }
  return out;
}

// One project with one ByteStore holding a song of this size, saved once.
struct Rig {
  fs::path dir;
  fs::path project;
  std::vector<char> song;
  Engine engine;

  explicit Rig(std::size_t megabytes) {
    std::string templ = (fs::temp_directory_path() / "kestrum-bench-XXXXXX").string();
    dir = mkdtemp(templ.data());
    project = dir / "project.json";
    song = Wav(megabytes);
    const fs::path file = dir / "song.wav";
    std::ofstream(file, std::ios::binary).write(song.data(), static_cast<std::streamsize>(song.size()));
    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    engine.Create("ByteStore", "store");
    std::string error;
    if (!StoreFileInChannel(engine, "store", file, &error) || !engine.SaveProject(project, &error))
      std::fprintf(stderr, "byte_store_bench: %s\n", error.c_str());
    fs::remove(file);
  }
  ~Rig() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // One plain copy of the song's bytes into fresh memory, in seconds (best of five).
  double CopySeconds() const {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::unique_ptr<char[]> copy(new char[song.size()]);
      std::memcpy(copy.get(), song.data(), song.size());
      benchmark::DoNotOptimize(copy.get());
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
  }
};

Rig& RigOf(std::size_t megabytes) {
  static std::map<std::size_t, std::unique_ptr<Rig>> rigs;
  auto& r = rigs[megabytes];
  if (!r) r = std::make_unique<Rig>(megabytes);
  return *r;
}

void Report(benchmark::State& state, const Rig& rig, double seconds) {
  const double copy = rig.CopySeconds();
  state.counters["MB"] = static_cast<double>(rig.song.size()) / 1e6;
  state.counters["copy_ms"] = copy * 1e3;
  state.counters["x_copy"] = seconds / copy;
}

void BM_SaveProject(benchmark::State& state) {
  Rig& rig = RigOf(static_cast<std::size_t>(state.range(0)));
  const fs::path out = rig.dir / "saved.json";
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    if (!rig.engine.SaveProject(out, &error)) state.SkipWithError(error.c_str());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(state, rig, total / static_cast<double>(state.iterations()));
}

void BM_LoadProject(benchmark::State& state) {
  Rig& rig = RigOf(static_cast<std::size_t>(state.range(0)));
  Engine engine;
  engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::string error;
    if (!engine.LoadProject(rig.project, &error)) state.SkipWithError(error.c_str());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  Report(state, rig, total / static_cast<double>(state.iterations()));
}

}  // namespace

// 50 MB is the figure that matters; 100 MB shows the cost stays linear.
BENCHMARK(BM_SaveProject)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadProject)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
