// The system utilities' heavy paths against plain baselines in the same run:
// KeyedTableEntry's save, load and lookups against an ordered map of the same
// keys, and DirectoryLister over a large folder against readdir and one sort
// of the same names with the same locale comparison. x_* is the ratio.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kestrum/engine.h"
#include "kestrum/value_channels.h"

using namespace kestrum;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// 32-byte keys in no particular order.
std::vector<std::string> Keys(std::size_t n) {
  std::vector<std::string> keys;
  // A linear congruential generator with a fixed seed of 12345 gives the same keys in every run
  // and for every call with the same n.
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    std::string k(32, ' ');
    for (char& c : k) {
      x = x * 1664525u + 1013904223u;
      // x >> 24 is the top byte, 0 to 255, and % 26 turns it into a letter from a to z.
      c = static_cast<char>('a' + (x >> 24) % 26);
    }
    keys.push_back(k);
  }
  return keys;
}

// A key child that hands out the next key on every read: the lookups are
// measured without the cost of setting a text channel.
class KeyCursor : public Zel_StringChannel {
 public:
  // Only a pointer is held, so the key vector must outlive the cursor; Table's keys serve here.
  explicit KeyCursor(const std::vector<std::string>* keys) : keys_(keys) {}
  // Each read advances next_ and wraps by modulo: with 10,000 keys the 10,001st read returns
  // keys[0] again.
  const char* GetString() override { return (*keys_)[next_++ % keys_->size()].c_str(); }

 private:
  const std::vector<std::string>* keys_;
  std::size_t next_ = 0;
};

// A KeyedTableEntry with a Text key child at input 0, filled with n entries, plus a std::map
// holding the same pairs as the baseline.
struct Table {
  Engine engine;
  Zel_FloatChannel* entry = nullptr;
  Zel_StringChannel* key = nullptr;
  std::vector<std::string> keys;
  std::map<std::string, float> plain;

  explicit Table(std::size_t n) : keys(Keys(n)) {
    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    entry = static_cast<Zel_FloatChannel*>(engine.Create("KeyedTableEntry"));
    key = static_cast<Zel_StringChannel*>(engine.Create("Text"));
    engine.Graph().Link(entry, 0, key);
    for (std::size_t i = 0; i < n; ++i) {
      // The key child is set before the value, and key i gets value i in both the entry and the
      // map.
      key->SetString(keys[i].c_str());
      entry->SetFloat(static_cast<float>(i));
      plain[keys[i]] = static_cast<float>(i);
    }
  }
};

Table& TableOf(std::size_t n) {
  // Each size is built once and kept for the whole program, so the 10,000-entry table is shared by
  // the save/load and lookup benchmarks.
  static std::map<std::size_t, std::unique_ptr<Table>> tables;
  auto& t = tables[n];
  if (!t) t = std::make_unique<Table>(n);
  return *t;
}

// The baseline save: one walk of the map into the same two blobs.
std::vector<std::uint8_t> PlainSave(const std::map<std::string, float>& m) {
  std::size_t k = 0;
  // Each key takes 4 length bytes plus its characters and terminating zero: 37 bytes for a 32-byte
  // key.
  for (const auto& e : m) k += 4 + e.first.size() + 1;
  // All length-prefixed keys come first, then all 4-byte values in the same order, starting at
  // offset k.
  std::vector<std::uint8_t> out(k + 4 * m.size());
  std::uint8_t* p = out.data();
  std::uint8_t* v = out.data() + k;
  for (const auto& e : m) {
    // The stored length counts the terminating zero, so it is 33 for a 32-byte key.
    const std::uint32_t l = static_cast<std::uint32_t>(e.first.size() + 1);
    std::memcpy(p, &l, 4);
    std::memcpy(p + 4, e.first.c_str(), l);
    p += 4 + l;
    std::memcpy(v, &e.second, 4);
    v += 4;
  }
  return out;
}

void BM_KeyedTableSaveLoad(benchmark::State& state) {
  Table& t = TableOf(static_cast<std::size_t>(state.range(0)));
  // A second entry receives each load, so the filled table is never overwritten.
  Vyr_Channel* other = t.engine.Create("KeyedTableEntry");
  double seconds = 0, baseline = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    VyrFileSaver saver;
    t.entry->SaveChannel(saver);
    VyrFileLoader loader(saver.Blocks());
    // A failed load marks the run with an error but the loop keeps going.
    if (!other->LoadChannel(loader, nullptr)) state.SkipWithError("load failed");
    seconds += Since(t0);

    t0 = Clock::now();
    const std::vector<std::uint8_t> blob = PlainSave(t.plain);
    std::map<std::string, float> back;
    const std::uint8_t* p = blob.data();
    // Values begin 4 * size bytes before the end, matching PlainSave's layout.
    const std::uint8_t* v = blob.data() + blob.size() - 4 * t.plain.size();
    for (std::size_t i = 0; i < t.plain.size(); ++i) {
      std::uint32_t l;
      std::memcpy(&l, p, 4);
      float f;
      std::memcpy(&f, v + 4 * i, 4);
      // l - 1 drops the stored terminating zero when rebuilding the key.
      back.emplace(std::string(reinterpret_cast<const char*>(p + 4), l - 1), f);
      p += 4 + l;
    }
    benchmark::DoNotOptimize(back);
    baseline += Since(t0);
  }
  t.engine.Destroy(other);
  state.counters["map_ms"] = baseline / static_cast<double>(state.iterations()) * 1e3;
  state.counters["x_map"] = seconds / baseline;
}

void BM_KeyedTableLookups(benchmark::State& state) {
  Table& t = TableOf(10000);
  const std::size_t lookups = static_cast<std::size_t>(state.range(0));
  // Adopt registers the cursor under the string channel type, so it can be linked where a Text
  // child would be.
  auto* cursor = static_cast<KeyCursor*>(t.engine.Adopt(
      std::make_unique<KeyCursor>(&t.keys),
      MakeChannelType(kStringTypeName, kStringChannelGuid, kStringChannelGuid)));
  // The key input is swapped from the Text child to the cursor for the loop and swapped back
  // afterwards, because the save/load benchmark shares this table.
  t.engine.Graph().Unlink(t.entry, 0);
  t.engine.Graph().Link(t.entry, 0, cursor);
  double seconds = 0, baseline = 0;
  float sum = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Each GetFloat takes the next key from the cursor, so a million lookups walk the 10,000 keys
    // a hundred times.
    for (std::size_t i = 0; i < lookups; ++i) sum += t.entry->GetFloat();
    seconds += Since(t0);
    // The same keys read from the same child, then looked up in a plain map.
    t0 = Clock::now();
    for (std::size_t i = 0; i < lookups; ++i) {
      // The baseline reads the same cursor, which continues from where the entry's reads stopped,
      // so both sides draw from the same set of keys.
      const auto it = t.plain.find(cursor->GetString());
      // A key not found adds 0.
      sum += it != t.plain.end() ? it->second : 0.0f;
    }
    baseline += Since(t0);
  }
  t.engine.Graph().Unlink(t.entry, 0);
  t.engine.Graph().Link(t.entry, 0, t.key);
  benchmark::DoNotOptimize(sum);
  state.counters["map_ms"] = baseline / static_cast<double>(state.iterations()) * 1e3;
  state.counters["x_map"] = seconds / baseline;
}

// A folder of n files with mixed-case names, made once per size.
struct Folder {
  fs::path dir;
  // Names are a key's first 12 letters, capitalised at odd indexes, then the index, then .TXT when
  // i % 3 is 0 and .txt otherwise: i = 3 gives .TXT, i = 4 gives .txt.
  explicit Folder(std::size_t n) {
    std::string templ = (fs::temp_directory_path() / "lister-bench-XXXXXX").string();
    dir = mkdtemp(templ.data());
    const std::vector<std::string> names = Keys(n);
    for (std::size_t i = 0; i < n; ++i) {
      std::string name = names[i].substr(0, 12);
      if (i % 2) name[0] = static_cast<char>(name[0] - 'a' + 'A');
      // The temporary stream creates the empty file and closes it at the end of the statement.
      std::ofstream(dir / (name + std::to_string(i) + (i % 3 ? ".txt" : ".TXT")));
    }
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Folder& FolderOf(std::size_t n) {
  static std::map<std::size_t, std::unique_ptr<Folder>> folders;
  auto& f = folders[n];
  if (!f) f = std::make_unique<Folder>(n);
  return *f;
}

// Compares position by position after toupper through the given ctype facet, so 'abc' and 'ABC'
// tie at every position and the shorter string then comes first.
struct UpperLess {
  const std::ctype<wchar_t>* ct;
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      const wchar_t x = ct->toupper(a[i]), y = ct->toupper(b[i]);
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

// The locale named by the environment, or the classic locale when std::locale("") throws because
// that name cannot be built.
std::locale Native() {
  try {
    return std::locale("");
  } catch (...) {
    return std::locale::classic();
  }
}

void BM_DirectoryListing(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  Folder& folder = FolderOf(n);
  Engine engine;
  engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
  Vyr_Channel* lister = engine.Create("DirectoryLister");
  auto* path = static_cast<Zel_StringChannel*>(engine.Create("Text"));
  auto* types = static_cast<Zel_StringChannel*>(engine.Create("Text"));
  const std::u16string pattern = (folder.dir / "*").u16string();
  path->SetWString(pattern.c_str());
  types->SetWString(u"txt");
  // Eight inputs in the lister's order: the path, four Values and two Texts between, then the
  // types; links[5] is read after the loop for the count check.
  Vyr_Channel* links[] = {path,
                          engine.Create("Value"),
                          engine.Create("Value"),
                          engine.Create("Text"),
                          engine.Create("Value"),
                          engine.Create("Value"),
                          engine.Create("Text"),
                          types};
  for (int i = 0; i < 8; ++i) engine.Graph().Link(lister, i, links[i]);

  const std::locale loc = Native();
  const UpperLess less{&std::use_facet<std::ctype<wchar_t>>(loc)};
  double seconds = 0, baseline = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    engine.Frames().Run(lister);
    seconds += Since(t0);

    t0 = Clock::now();
    std::vector<std::wstring> names;
    DIR* d = opendir(folder.dir.c_str());
    while (const dirent* e = readdir(d)) names.emplace_back(e->d_name, e->d_name + std::strlen(e->d_name));
    closedir(d);
    // Sorted with the same uppercase comparison the lister is measured against.
    std::sort(names.begin(), names.end(), less);
    benchmark::DoNotOptimize(names);
    baseline += Since(t0);
  }
  // After the last run the value at input 5 must be n - 1, 19,999 for 20,000 files; any other
  // value marks the run with an error.
  if (static_cast<Zel_FloatChannel*>(links[5])->GetFloat() != static_cast<float>(n - 1))
    state.SkipWithError("not every file was listed");
  const double per = seconds / static_cast<double>(state.iterations());
  state.counters["readdir_sort_ms"] = baseline / static_cast<double>(state.iterations()) * 1e3;
  state.counters["x_readdir_sort"] = seconds / baseline;
  // Mean listing time over n log2 n: 20,000 files give about 285,754, and a flat value across the
  // three sizes shows n log n growth.
  state.counters["ns_per_nlogn"] = per * 1e9 / (static_cast<double>(n) * std::log2(static_cast<double>(n)));
}

}  // namespace

BENCHMARK(BM_KeyedTableSaveLoad)->Arg(10000)->Unit(benchmark::kMillisecond);
// Three iterations of a million lookups each.
BENCHMARK(BM_KeyedTableLookups)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
// 20,000 files is the figure that matters; the smaller folders show the growth.
BENCHMARK(BM_DirectoryListing)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
