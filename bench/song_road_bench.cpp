// The road of a song on a 4-minute song: decoding, recording at 60 frames a
// second, resampling, the ring scan and the wall, all run by the example
// project through the engine. Beside it, in the same run, the movie library's
// own work for the same song: decoding and the same level queries, called
// directly. x_library is the ratio of the two.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kestrum/engine.h"
#include "kestrum/movie_core.h"
#include "kestrum/value_channels.h"

using namespace kestrum;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using CurrentTimeFn = std::int32_t (*)(Movie, void*);
using LevelsFn = std::int16_t (*)(Movie, std::uint32_t, void*);
// The selector handed unchanged to every levels call in RunLibraryAlone.
constexpr std::uint32_t kMonoMix = 0x6D6F6D78;

// The song, written by the project's own generator beside this program.
fs::path Song(int seconds, std::string* error) {
  // The file name carries the song's length, so each length is written once per temporary
  // directory and reused afterwards: a 240-second run reads song-road-bench-240.wav.
  const fs::path song = fs::temp_directory_path() / ("song-road-bench-" + std::to_string(seconds) + ".wav");
  // An existing file is reused as it stands, without checking its content.
  if (fs::exists(song)) return song;
  // The generator is found beside the running executable through the Linux /proc/self/exe link, so
  // the current directory does not matter.
  const fs::path songgen = fs::read_symlink("/proc/self/exe").parent_path() / "songgen";
  // Both paths go in single quotes so a path with spaces reaches the shell as one argument; the
  // length follows as a plain number.
  const std::string command = "'" + songgen.string() + "' '" + song.string() + "' " + std::to_string(seconds);
  // Any nonzero shell status, including a missing generator, returns an empty path, which
  // BM_SongRoad turns into a skip.
  if (std::system(command.c_str()) != 0) {
    *error = "cannot write the song with " + songgen.string();
    return {};
  }
  return song;
}

// The movie library, found where the recorder finds it: beside the engine library.
bool MovieLibrary(CurrentTimeFn* time, LevelsFn* levels, std::string* error) {
  Dl_info info{};
  // dladdr on a function the engine library exports gives the file that library was loaded from; a
  // zero return or no file name means it cannot be located.
  if (dladdr(reinterpret_cast<void*>(&kestrum::CurrentEngine), &info) == 0 || info.dli_fname == nullptr) {
    *error = "cannot find the engine library";
    return false;
  }
  const fs::path path = fs::path(info.dli_fname).parent_path() / "libkmovie.so";
  // RTLD_NOW resolves every symbol when the library opens, so a broken library fails here and not
  // inside the timed loop; RTLD_LOCAL keeps its symbols out of the global namespace.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    *error = dlerror();
    return false;
  }
  *time = reinterpret_cast<CurrentTimeFn>(dlsym(lib, "MovieCurrentTime"));
  *levels = reinterpret_cast<LevelsFn>(dlsym(lib, "MovieAudioFrequencyLevels"));
  // Both symbols must resolve; a missing one leaves its pointer null and returns false without
  // setting error.
  return *time != nullptr && *levels != nullptr;
}

// One road run: wall seconds of the frame loop, and the element counts of the samples and
// ring-songtime channels after the last frame.
struct RoadResult {
  double seconds = 0;
  std::size_t samples = 0;
  std::size_t rings = 0;
};

// A fresh engine is built on every call, so plugin and project loading happen each iteration, but
// only the frame loop is timed.
RoadResult RunRoad(const fs::path& song, int frames, std::string* error) {
  Engine engine;
  engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
  // A failed load puts the message into error and returns an all-zero result; BM_SongRoad sees
  // samples == 0 and skips.
  if (const ProjectResult loaded = engine.LoadProject(fs::path(KESTRUM_SOURCE_DIR) / "examples" / "song-road.json");
      !loaded) {
    if (error) *error = loaded.message;
    return {};
  }
  // The song path is set before any frame runs; the cast takes song-path to be a string channel.
  static_cast<Zel_StringChannel*>(engine.Graph().FindChannel("song-path"))->SetWString(song.u16string().c_str());
  const auto t0 = Clock::now();
  for (int f = 0; f < frames; ++f) engine.Frames().RunFrame();
  RoadResult r;
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.samples = static_cast<Zel_FloatChannel*>(engine.Graph().FindChannel("samples"))->Elements().size();
  r.rings = static_cast<Zel_FloatChannel*>(engine.Graph().FindChannel("ring-songtime"))->Elements().size();
  return r;
}

double RunLibraryAlone(const fs::path& song, int frames, CurrentTimeFn currentTime, LevelsFn levels) {
  Engine engine;  // only for the clock the movie plays on
  auto* core = static_cast<Zel_MovieCoreChannel*>(engine.Create("QuickTime_Core"));
  core->OpenClip(song.c_str());
  const Movie movie = *core->GetClipHandle();
  // Layout: two 32-bit counts, 1 and 15, in the first 8 bytes, then 15 floats, for 8 + 4 * 15 = 68
  // bytes.
  unsigned char record[8 + 4 * 15];
  const std::uint32_t counts[2] = {1, 15};
  std::memcpy(record, counts, sizeof counts);
  float sum = 0;
  const auto t0 = Clock::now();
  for (int f = 0; f < frames; ++f) {
    engine.Frames().RunFrame();
    // Frames before the movie's time passes zero make no levels call.
    if (currentTime(movie, nullptr) <= 0) continue;
    // A nonzero result ends the loop early; the time up to that frame is still returned.
    if (levels(movie, kMonoMix, record) != 0) break;
    // Bands 3 to 14, twelve floats, are summed; memcpy reads each at offset 8 + 4 * b because the
    // byte buffer has no float alignment.
    for (int b = 3; b < 15; ++b) {
      float v;
      std::memcpy(&v, record + 8 + 4 * b, 4);
      sum += v;
    }
  }
  // Keeps the sum live so the compiler cannot drop the loads it depends on.
  benchmark::DoNotOptimize(sum);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_SongRoad(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  // One frame per sixtieth of a second plus one: 240 seconds gives 14,401 frames.
  const int frames = seconds * 60 + 1;
  std::string error;
  const fs::path song = Song(seconds, &error);
  CurrentTimeFn currentTime = nullptr;
  LevelsFn levels = nullptr;
  // Setup failures skip the benchmark with the message from Song or MovieLibrary.
  if (song.empty() || !MovieLibrary(&currentTime, &levels, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }

  RoadResult last;
  double roadTotal = 0;
  int roads = 0;
  for (auto _ : state) {
    last = RunRoad(song, frames, &error);
    if (last.samples == 0) {
      state.SkipWithError(("the road made no samples: " + error).c_str());
      return;
    }
    // With UseManualTime, only the frame-loop seconds count as the iteration's time.
    state.SetIterationTime(last.seconds);
    roadTotal += last.seconds;
    ++roads;
  }
  double libraryTotal = 0;
  // The library runs follow the timed loop, one per road run, so both totals cover the same count
  // and x_library = roadTotal / libraryTotal.
  for (int i = 0; i < roads; ++i) libraryTotal += RunLibraryAlone(song, frames, currentTime, levels);

  state.counters["samples"] = static_cast<double>(last.samples);
  state.counters["rings"] = static_cast<double>(last.rings);
  // Mean seconds per library run, converted to milliseconds.
  state.counters["library_ms"] = libraryTotal / roads * 1e3;
  state.counters["x_library"] = roadTotal / libraryTotal;
}

}  // namespace

// One 240-second song, manual timing, and at least two seconds of measured road time.
BENCHMARK(BM_SongRoad)->Arg(240)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
