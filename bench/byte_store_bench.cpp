// Saving and loading a project that carries a song in a ByteStore, against one
// plain copy of the same bytes, and against base64-encoding (or decoding) them
// in memory plus one write (or read) of the file, in the same run. peak_x
// is the memory the operation took at its peak, in blocks. BM_HostPeak runs
// the host's "store" and "run --save" of a 200 MB block as processes of their
// own: peak_x is the whole process's peak against the block.
// BM_HostStoreAgainstFloor times the host's store of that block against
// base64-encoding the file into another with coreutils.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include "run_program.h"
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
    if (!StoreFileInChannel(engine, "store", file, &error)) {
      std::fprintf(stderr, "byte_store_bench: %s\n", error.c_str());
    } else if (const ProjectResult saved = engine.SaveProject(project); !saved) {
      std::fprintf(stderr, "byte_store_bench: %s\n", saved.message.c_str());
    }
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

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Encode(const std::vector<char>& bytes) {
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
    o[0] = kB64[v >> 18];
    o[1] = kB64[(v >> 12) & 63];
    o[2] = kB64[(v >> 6) & 63];
    o[3] = kB64[v & 63];
  }
  if (bytes.size() - i >= 1) {
    const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (bytes.size() - i == 2 ? std::uint32_t{p[i + 1]} << 8 : 0);
    o[0] = kB64[v >> 18];
    o[1] = kB64[(v >> 12) & 63];
    if (bytes.size() - i == 2) o[2] = kB64[(v >> 6) & 63];
  }
  return out;
}

std::vector<char> Decode(const std::string& text) {
  static const auto table = [] {
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kB64[i])] = static_cast<std::int8_t>(i);
    return t;
  }();
  std::vector<char> out(text.size() / 4 * 3);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* o = out.data();
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4, o += 3) {
    const std::uint32_t w = (std::uint32_t(table[in[i]] & 63) << 18) | (std::uint32_t(table[in[i + 1]] & 63) << 12) |
                            (std::uint32_t(table[in[i + 2]] & 63) << 6) | std::uint32_t(table[in[i + 3]] & 63);
    o[0] = static_cast<char>(w >> 16);
    o[1] = static_cast<char>(w >> 8);
    o[2] = static_cast<char>(w);
  }
  return out;
}

template <class F>
double Best(F&& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

// The base64 text of the song written to a file with one write.
double EncodeAndWriteSeconds(const Rig& rig) {
  const fs::path out = rig.dir / "plain.b64";
  return Best([&] {
    const std::string text = Encode(rig.song);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0)
      std::fprintf(stderr, "byte_store_bench: cannot write %s\n", out.c_str());
    ::close(fd);
  });
}

// The same file read with one read and decoded.
double ReadAndDecodeSeconds(const Rig& rig) {
  const fs::path in = rig.dir / "plain.b64";
  return Best([&] {
    std::string text(fs::file_size(in), '\0');
    const int fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::read(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      std::fprintf(stderr, "byte_store_bench: cannot read %s\n", in.c_str());
    ::close(fd);
    benchmark::DoNotOptimize(Decode(text).data());
  });
}

// Peak memory of the process since the last ResetPeak, less what it held then.
std::size_t StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}
std::size_t ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusKb("VmRSS:");
}
double PeakBlocks(std::size_t startKb, const Rig& rig) {
  const std::size_t peak = StatusKb("VmHWM:");
  return peak > startKb ? static_cast<double>(peak - startKb) * 1024.0 / static_cast<double>(rig.song.size()) : 0.0;
}

void Report(benchmark::State& state, const Rig& rig, double seconds, double base64, const char* base64Name) {
  const double copy = rig.CopySeconds();
  state.counters["MB"] = static_cast<double>(rig.song.size()) / 1e6;
  state.counters["copy_ms"] = copy * 1e3;
  state.counters["x_copy"] = seconds / copy;
  state.counters[base64Name] = base64 * 1e3;
  state.counters["x_b64"] = seconds / base64;
}

void BM_SaveProject(benchmark::State& state) {
  Rig& rig = RigOf(static_cast<std::size_t>(state.range(0)));
  const fs::path out = rig.dir / "saved.json";
  double total = 0;
  double peak = 0;
  for (auto _ : state) {
    const std::size_t start = ResetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    if (const ProjectResult saved = rig.engine.SaveProject(out); !saved) state.SkipWithError(saved.message.c_str());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peak = std::max(peak, PeakBlocks(start, rig));
  }
  Report(state, rig, total / static_cast<double>(state.iterations()), EncodeAndWriteSeconds(rig), "b64_write_ms");
  state.counters["peak_x"] = peak;
}

void BM_LoadProject(benchmark::State& state) {
  Rig& rig = RigOf(static_cast<std::size_t>(state.range(0)));
  Engine engine;
  engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
  double total = 0;
  double peak = 0;
  for (auto _ : state) {
    engine.Clear();  // the peak counts what one load takes, not two projects side by side
    const std::size_t start = ResetPeak();
    const auto t0 = std::chrono::steady_clock::now();
    if (const ProjectResult loaded = engine.LoadProject(rig.project); !loaded)
      state.SkipWithError(loaded.message.c_str());
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    peak = std::max(peak, PeakBlocks(start, rig));
  }
  EncodeAndWriteSeconds(rig);  // the file the plain read takes
  Report(state, rig, total / static_cast<double>(state.iterations()), ReadAndDecodeSeconds(rig), "b64_read_ms");
  state.counters["peak_x"] = peak;
}

// The peak of a whole process as the kernel counts it, in bytes. A process
// started from this large one would carry this one's memory into that count,
// so the command is started by this program again in a small role of its own
// ("--peak-of"), which reports what wait4 says of it.
std::size_t ProcessPeak(const std::vector<std::string>& command) {
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--peak-of"};
  args.insert(args.end(), command.begin(), command.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe(out) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buf[64];
  for (ssize_t n; spawned == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
  return std::strtoull(text.c_str(), nullptr, 10) * 1024;
}

// The launcher's role: runs the command and prints its peak in kilobytes.
int PeakOf(char** command) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execv(command[0], command);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

// The song of the 200 MB rig as a file, and a project with an empty store to put it in.
struct HostFiles {
  fs::path song, project;
  explicit HostFiles(const Rig& rig) : song(rig.dir / "song.wav"), project(rig.dir / "empty.json") {
    std::ofstream(song, std::ios::binary).write(rig.song.data(), static_cast<std::streamsize>(rig.song.size()));
  }
  ~HostFiles() { fs::remove(song); }
  void ResetProject() const {
    std::ofstream(project) << R"({"kestrum-project": 1, "channels": [{"id": "store", "type": "ByteStore"}]})";
  }
};

std::string HostPath() { return (fs::read_symlink("/proc/self/exe").parent_path() / "kestrum").string(); }

// The host's store of a file into a project's ByteStore, and its run --save
// of the project that holds it.
void BM_HostPeak(benchmark::State& state) {
  Rig& rig = RigOf(200);
  const std::string host = HostPath();
  const HostFiles files(rig);
  const auto block = static_cast<double>(rig.song.size());
  double store = 0, save = 0;
  for (auto _ : state) {
    files.ResetProject();
    store = static_cast<double>(
                ProcessPeak({host, "store", files.project.string(), "store", files.song.string()})) /
            block;
    save = static_cast<double>(
               ProcessPeak({host, "run", rig.project.string(), "--save", (rig.dir / "resaved.json").string()})) /
           block;
    if (store == 0 || save == 0) state.SkipWithError("the host failed");
  }
  state.counters["MB"] = block / 1e6;
  state.counters["store_peak_x"] = store;
  state.counters["save_peak_x"] = save;
  state.counters["target_x"] = 1.5;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The host's store of the 200 MB song against its floor: coreutils' base64
// of the same file written to a file and made durable, as the store's save
// is. Both run as processes of their own, alternately; x_floor is the ratio
// of the medians of their wall times, x_floor_cpu of their processor times.
void BM_HostStoreAgainstFloor(benchmark::State& state) {
  Rig& rig = RigOf(200);
  const HostFiles files(rig);
  const fs::path out = rig.dir / "floor.b64";
  const std::vector<std::string> store = {HostPath(), "store", files.project.string(), "store", files.song.string()};
  const std::vector<std::string> floor = {"sh", "-c", R"(base64 -w0 "$0" > "$1" && sync "$1")", files.song.string(),
                                          out.string()};
  std::vector<double> stores, floors, storeCpu, floorCpu;
  for (auto _ : state) {
    files.ResetProject();
    double sc = 0, fc = 0;
    const double s = RunProgram(store, &sc);
    const double f = RunProgram(floor, &fc);
    if (s < 0 || f < 0) {
      state.SkipWithError(s < 0 ? "the host's store failed" : "the floor failed");
      break;
    }
    stores.push_back(s);
    floors.push_back(f);
    storeCpu.push_back(sc);
    floorCpu.push_back(fc);
    state.SetIterationTime(s);
  }
  fs::remove(out);
  state.counters["MB"] = static_cast<double>(rig.song.size()) / 1e6;
  state.counters["store_ms"] = Median(stores) * 1e3;
  state.counters["floor_ms"] = Median(floors) * 1e3;
  state.counters["x_floor"] = Median(floors) > 0 ? Median(stores) / Median(floors) : 0;
  // Processor time too: on a busy machine the wall time is mostly the wait for the disk.
  state.counters["x_floor_cpu"] = Median(floorCpu) > 0 ? Median(storeCpu) / Median(floorCpu) : 0;
  state.counters["target_x"] = 1.5;
}

}  // namespace

// 50 MB is a song; 200 MB the block size the targets name, and shows the cost stays linear.
BENCHMARK(BM_SaveProject)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadProject)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_HostPeak)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_HostStoreAgainstFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--peak-of") == 0) return PeakOf(argv + 2);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
