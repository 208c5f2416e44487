// WideConcat joining many texts, WideDocumentLoad reading a large UTF-8 file
// and the language pack loading a large pack, each against a baseline of the
// same work done plainly in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "kestrum/engine.h"
#include "kestrum/phrase_table.h"
#include "kestrum/value_channels.h"
#include "seconds_per.h"
#include "text/convert.h"

using namespace kestrum;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double Seconds(int reps, F&& work) {
  // One untimed call warms caches and any lazy state; the result is the mean of reps further
  // calls, so with reps = 3 it is the total divided by 3.
  work();
  const auto t0 = Clock::now();
  for (int i = 0; i < reps; ++i) work();
  return std::chrono::duration<double>(Clock::now() - t0).count() / reps;
}

// A WideConcat with count Text children, each holding length copies of one letter, all linked at
// the join's input 0.
struct ConcatRig {
  Engine engine;
  std::vector<Zel_StringChannel*> inputs;
  Zel_StringChannel* join = nullptr;

  ConcatRig(int count, int length) {
    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    join = static_cast<Zel_StringChannel*>(engine.Create("WideConcat"));
    for (int i = 0; i < count; ++i) {
      auto* t = static_cast<Zel_StringChannel*>(engine.Create("Text"));
      // Child i repeats the letter 'a' + i % 26, so child 27 holds b's.
      std::u16string text(static_cast<std::size_t>(length), static_cast<char16_t>(u'a' + i % 26));
      // Wide mode is set before the text so the child serves it through GetWString.
      t->SetIfUseWChar(true);
      t->SetWString(text.c_str());
      engine.Graph().Link(join, 0, t);
      inputs.push_back(t);
    }
  }

  // What the join cannot do without: each child's flag and text read once,
  // and one append of the whole text.
  std::size_t Baseline(std::u16string& out, std::u16string& whole) {
    // Counts the characters of every child in wide mode, then appends the whole joined text once;
    // returning the sum keeps both steps from being optimised away.
    std::size_t n = 0;
    for (Zel_StringChannel* c : inputs)
      if (c->GetIfUseWChar()) n += std::char_traits<char16_t>::length(c->GetWString());
    out.clear();
    out += whole;
    return n + out.size();
  }
};

void BM_WideConcat(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const int length = static_cast<int>(state.range(1));
  ConcatRig rig(count, length);
  // Each timed iteration reads the join 1000 times so one iteration is long enough to measure.
  const int reads = 1000;
  for (auto _ : state)
    for (int i = 0; i < reads; ++i) benchmark::DoNotOptimize(rig.join->GetWString());

  // The joined text feeds the baseline; out is reserved to its size so the baseline's append never
  // reallocates.
  std::u16string whole = rig.join->GetWString();
  std::u16string out;
  out.reserve(whole.size());
  const double join = Seconds(3, [&] {
    for (int i = 0; i < reads; ++i) benchmark::DoNotOptimize(rig.join->GetWString());
  });
  const double base = Seconds(3, [&] {
    for (int i = 0; i < reads; ++i) benchmark::DoNotOptimize(rig.Baseline(out, whole));
  });
  // Total characters across the children: 200 x 100 gives 20,000, and ns_per_char divides the time
  // of one read by it.
  const double chars = static_cast<double>(count) * length;
  state.counters["chars"] = chars;
  state.counters["ns_per_char"] = join / reads / chars * 1e9;
  state.counters["baseline_ms"] = base * 1e3;
  // A value above 1 means one join read costs more than the child reads plus one append.
  state.counters["x_baseline"] = join / base;
}

struct FileRig {
  fs::path dir;
  fs::path file;
  Engine engine;
  Vyr_Channel* doc = nullptr;
  Zel_StringChannel* text = nullptr;

  explicit FileRig(std::size_t megabytes) {
    std::string t = (fs::temp_directory_path() / "strings-bench-XXXXXX").string();
    // mkdtemp fills the XXXXXX in place, which is why the template is a writable std::string.
    dir = mkdtemp(t.data());
    file = dir / "text.txt";
    // Mixed one-, two-, three- and four-byte characters, as a translated text has.
    const std::string line = "The quick brown fox \xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xF0\x9F\x98\x80 jumps.\n";
    std::string bytes;
    while (bytes.size() < megabytes * 1000000) bytes += line;
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    doc = engine.Create("WideDocumentLoad");
    auto* path = static_cast<Zel_StringChannel*>(engine.Create("Text"));
    path->SetIfUseWChar(true);
    // The lister takes its path as UTF-16, converted from the UTF-8 file name.
    path->SetWString(text::Utf8ToUtf16(file.string()).c_str());
    text = static_cast<Zel_StringChannel*>(engine.Create("Text"));
    // Input 0 is the path to read and input 1 the text the load writes into.
    engine.Graph().Link(doc, 0, path);
    engine.Graph().Link(doc, 1, text);
  }
  ~FileRig() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir, ec);
  }

  // Read the file, convert it once, write it once into a string channel.
  void Baseline() {
    // read may return fewer bytes than asked, so it loops until the buffer is full or read reports
    // end of file or an error.
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    std::string bytes(static_cast<std::size_t>(fs::file_size(file)), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(fd);
    const std::u16string wide = text::Utf8ToUtf16(bytes);
    text->SetIfUseWChar(true);
    text->SetWString(wide.c_str());
  }
};

void BM_WideDocumentRead(benchmark::State& state) {
  FileRig rig(static_cast<std::size_t>(state.range(0)));
  // Timed by the framework first, then again with Seconds beside the baseline so the ratio comes
  // from paired measurements.
  for (auto _ : state) rig.engine.Frames().Run(rig.doc);
  const double load = Seconds(3, [&] { rig.engine.Frames().Run(rig.doc); });
  const double base = Seconds(3, [&] { rig.Baseline(); });
  state.counters["MB"] = static_cast<double>(state.range(0));
  state.counters["baseline_ms"] = base * 1e3;
  state.counters["x_baseline"] = load / base;
}

// A pack of phrases translated into mixed one-, two- and three-byte text.
struct PackRig {
  fs::path dir;
  std::string file;
  // Kept after writing, so the baseline parses the same bytes from memory without touching the
  // file.
  std::string bytes;
  Engine engine;
  Zel_PhraseTableChannel* pack = nullptr;

  explicit PackRig(int phrases) {
    std::string t = (fs::temp_directory_path() / "strings-bench-XXXXXX").string();
    dir = mkdtemp(t.data());
    file = (dir / "pack.xml").string();
    bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<languagepack language=\"xx\">\n";
    // Each phrase carries its index in both the attribute and the text, so every key is distinct:
    // phrase 7 has en="Phrase number 7".
    for (int i = 0; i < phrases; ++i)
      bytes += "  <phrase en=\"Phrase number " + std::to_string(i) + "\">Phrase \xC3\xA9t\xC3\xA9 \xE6\x97\xA5 " +
               std::to_string(i) + "</phrase>\n";
    bytes += "</languagepack>\n";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    pack = static_cast<Zel_PhraseTableChannel*>(engine.Create("LanguagePack"));
  }
  ~PackRig() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // Every call opens the file again by its UTF-16 path, so file reading is part of each load.
  void Load() { pack->OpenPhraseBook(text::Utf8ToUtf16(file)); }
  // The parser alone on the bytes in memory.
  void Baseline() {
    pugi::xml_document doc;
    // Only the parse is measured; no phrase lookup structure is built from the tree.
    benchmark::DoNotOptimize(doc.load_buffer(bytes.data(), bytes.size()));
  }
};

void BM_LanguagePackLoad(benchmark::State& state) {
  PackRig rig(static_cast<int>(state.range(0)));
  for (auto _ : state) rig.Load();
  // After the timed loop, a phrase count different from the argument marks the run with an error.
  if (rig.pack->PhraseCount() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("the pack did not load");
  // Load and baseline go through the same SecondsPer call with the same 50, so the ratio compares
  // like with like.
  const double load = SecondsPer([&] { rig.Load(); }, 50);
  const double base = SecondsPer([&] { rig.Baseline(); }, 50);
  state.counters["MB"] = static_cast<double>(rig.bytes.size()) / 1e6;
  // 50,000 phrases loading in 0.5 seconds gives 10 microseconds per phrase.
  state.counters["us_per_phrase"] = load / static_cast<double>(state.range(0)) * 1e6;
  state.counters["baseline_ms"] = base * 1e3;
  state.counters["x_baseline"] = load / base;
}

}  // namespace

// 200 inputs of 100 characters, then twice the inputs and twice the length: linear in the total.
BENCHMARK(BM_WideConcat)->Args({200, 100})->Args({400, 100})->Args({200, 200})->Unit(benchmark::kMillisecond);
// Five iterations fix the timed work at five reads of the 20 MB file.
BENCHMARK(BM_WideDocumentRead)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(5);
// Twice the phrases take twice the time, not four times.
BENCHMARK(BM_LanguagePackLoad)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_MAIN();
