// The main job against its floor. The main job is the host running the road
// example to the song's end and writing its meshes, as tools/main.sh does.
// The floor is a bare program doing the same essential work: it decodes the
// same song with libsndfile, runs FFTW over the same windows (one a frame at
// 60 frames a second) and writes the same OBJ bytes with one buffered write.
// Both run as their own processes, alternately; x_floor is the ratio of the
// best times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fftw3.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWindow = 2048;
constexpr int kFps = 60;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The floor: returns 0 on success.
int Floor(const char* song, const char* objDir, const char* outDir) {
  SF_INFO info{};
  SNDFILE* f = sf_open(song, SFM_READ, &info);
  if (!f || info.channels <= 0) return 1;
  // Decoded in blocks, mixed to mono as they come.
  constexpr sf_count_t kBlock = 16384;
  std::vector<float> frames(static_cast<std::size_t>(kBlock) * static_cast<std::size_t>(info.channels));
  std::vector<float> mono;
  mono.reserve(static_cast<std::size_t>(info.frames));
  const float inv = 1.0f / static_cast<float>(info.channels);
  for (sf_count_t n; (n = sf_readf_float(f, frames.data(), kBlock)) > 0;) {
    for (sf_count_t i = 0; i < n; ++i) {
      float sum = 0;
      for (int c = 0; c < info.channels; ++c) sum += frames[static_cast<std::size_t>(i * info.channels + c)];
      mono.push_back(sum * inv);
    }
  }
  sf_close(f);
  const auto got = static_cast<long>(mono.size());
  double* in = fftw_alloc_real(kWindow);
  fftw_complex* out = fftw_alloc_complex(kWindow / 2 + 1);
  fftw_plan plan = fftw_plan_dft_r2c_1d(kWindow, in, out, FFTW_ESTIMATE);
  std::vector<double> hann(kWindow);
  for (int i = 0; i < kWindow; ++i) hann[i] = 0.5 - 0.5 * std::cos(2 * M_PI * i / (kWindow - 1));
  double total = 0;
  const long windows = static_cast<long>(got) * kFps / info.samplerate + 1;
  for (long w = 0; w < windows; ++w) {
    const long start = w * info.samplerate / kFps - kWindow / 2;
    for (int i = 0; i < kWindow; ++i) {
      const long at = start + i;
      in[i] = (at >= 0 && at < got ? mono[static_cast<std::size_t>(at)] : 0.0f) * hann[i];
    }
    fftw_execute(plan);
    for (int k = 0; k <= kWindow / 2; ++k) total += out[k][0] * out[k][0] + out[k][1] * out[k][1];
  }
  fftw_destroy_plan(plan);
  fftw_free(in);
  fftw_free(out);
  for (const auto& e : fs::directory_iterator(objDir)) {
    const std::string bytes = ReadText(e.path());
    std::FILE* o = std::fopen((fs::path(outDir) / e.path().filename()).c_str(), "wb");
    if (!o) return 1;
    std::fwrite(bytes.data(), 1, bytes.size(), o);
    std::fclose(o);
  }
  return total >= 0 ? 0 : 1;
}

void BM_MainJobAgainstFloor(benchmark::State& state) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path host = self.parent_path() / "kestrum";
  const fs::path song = self.parent_path().parent_path() / "songs" / "song-road.wav";
  char tmpl[] = "/tmp/song-floor-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  // The example, playing the build's song wherever the bench runs from.
  std::string project = ReadText(fs::path(KESTRUM_SOURCE_DIR) / "examples" / "song-road.json");
  const std::string relative = "build/songs/song-road.wav";
  if (const auto at = project.find(relative); at != std::string::npos) project.replace(at, relative.size(), song.string());
  std::ofstream(dir / "song-road.json") << project;
  fs::create_directories(dir / "floor");
  const std::vector<std::string> job = {host.string(), "run", (dir / "song-road.json").string(), "--until",
                                        "song-over", "--report", "--dump-meshes", (dir / "meshes").string()};
  const std::vector<std::string> floor = {self.string(), "--floor", song.string(), (dir / "meshes").string(),
                                          (dir / "floor").string()};
  if (RunProgram(job) < 0) {  // also writes the meshes the floor copies
    state.SkipWithError("the main job failed");
    fs::remove_all(dir);
    return;
  }
  double bestJob = 1e9, bestFloor = 1e9;
  for (auto _ : state) {
    const double j = RunProgram(job);
    const double f = RunProgram(floor);
    if (j < 0 || f < 0) {
      state.SkipWithError("a run failed");
      break;
    }
    bestJob = std::min(bestJob, j);
    bestFloor = std::min(bestFloor, f);
    state.SetIterationTime(j);
  }
  state.counters["job_ms"] = bestJob * 1e3;
  state.counters["floor_ms"] = bestFloor * 1e3;
  state.counters["x_floor"] = bestJob / bestFloor;
  fs::remove_all(dir);
}
BENCHMARK(BM_MainJobAgainstFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--floor") == 0) return Floor(argv[2], argv[3], argv[4]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
