// PersonaRoster with 1,000 friends per run, against the bare child traffic of
// the same run (the index, id and name writes, one UTF-8 to UTF-16 conversion
// per friend) in the same program.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kestrum/engine.h"
#include "kestrum/value_channels.h"
#include "text/convert.h"

using namespace kestrum;
namespace fs = std::filesystem;

namespace {

constexpr int kFriends = 1000;

// The name holds non-ASCII UTF-8 bytes, so each friend costs a real UTF-8 to UTF-16 conversion on
// the way into the names channel; the number keeps every one of the 1,000 names distinct.
std::string FriendName(int i) { return "Fr\xC3\xA9" "d\xC3\xA9ric \xE6\x97\xA5 " + std::to_string(i); }

// Holds the temporary profile, the engine, the roster and its three bound children; both
// benchmarks share one Rig, so they drive the same channels.
struct Rig {
  fs::path dir;
  Engine engine;
  Vyr_Channel* roster = nullptr;
  Zel_FloatChannel* index = nullptr;
  Zel_StringChannel* names = nullptr;
  Zel_StringChannel* ids = nullptr;

  Rig() {
    std::string templ = (fs::temp_directory_path() / "kestrum-online-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX of templ in place, giving each run its own directory for the
    // profile.
    dir = mkdtemp(templ.data());
    nlohmann::json profile = {{"user", {{"steamId", "76561198012345678"}, {"name", "Rider"}}}};
    profile["friends"] = nlohmann::json::array();
    for (int i = 0; i < kFriends; ++i) {
      profile["friends"].push_back({{"steamId", std::to_string(76561198000000000ull + i)}, {"name", FriendName(i)}});
    }
    std::ofstream(dir / "steam-profile.json") << profile.dump();
    ::setenv("KESTRUM_STEAM_PROFILE", (dir / "steam-profile.json").c_str(), 1);

    // The plugins must be loaded before "PersonaRoster" can be created.
    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    roster = engine.Create("PersonaRoster", "roster");
    index = static_cast<Zel_FloatChannel*>(engine.Create(kFloatTypeName, "index"));
    names = static_cast<Zel_StringChannel*>(engine.Create(kStringTypeName, "names"));
    ids = static_cast<Zel_StringChannel*>(engine.Create(kStringTypeName, "ids"));
    // Both string channels are bound to the one index channel, so a write to index selects the
    // element that the next name or id write goes to.
    names->BindIndex(index);
    ids->BindIndex(index);
    // A failed link is only reported; the benchmark still runs, and the element count check in
    // BM_PersonaRoster1000Friends catches the result.
    if (!roster || !engine.Graph().Link(roster, 3, index) || !engine.Graph().Link(roster, 4, names) ||
        !engine.Graph().Link(roster, 5, ids))
      std::fprintf(stderr, "online_bench: cannot build the roster\n");
    // Each pair is an output slot of the roster and the type of a fresh channel to hang on it, so
    // every one of these outputs has a target; their link results are not checked.
    const char* outputs[][2] = {{"0", "Text"}, {"1", "Text"}, {"6", "Value"}, {"9", "Value"}, {"10", "Text"},
                                {"11", "Text"}};
    for (const auto& o : outputs) engine.Graph().Link(roster, std::atoi(o[0]), engine.Create(o[1]));
  }
  // The engine's channels are cleared before the directory holding their profile is removed.
  ~Rig() {
    engine.Clear();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built on first use by whichever benchmark runs first, then reused, so the profile and plugin
// load are never timed.
Rig& TheRig() {
  static Rig rig;
  return rig;
}

void BM_PersonaRoster1000Friends(benchmark::State& state) {
  Rig& rig = TheRig();
  for (auto _ : state) {
    rig.engine.Frames().Run(rig.roster);
    benchmark::ClobberMemory();
  }
  // After the loop, the names channel must hold one element per friend, or the timing measured
  // nothing.
  if (rig.names->Elements().size() != kFriends) state.SkipWithError("the friends did not arrive");
  // Items are friends, so items per second compares directly with BM_BareFriendWrites.
  state.SetItemsProcessed(state.iterations() * kFriends);
}

// Baseline: the same child writes with the texts at hand, one conversion per friend.
void BM_BareFriendWrites(benchmark::State& state) {
  Rig& rig = TheRig();
  std::vector<std::string> names;
  std::vector<std::string> ids;
  for (int i = 0; i < kFriends; ++i) {
    names.push_back(FriendName(i));
    // Each id is the low 32 bits of the friend's number, read as a signed 32-bit integer and
    // written out in decimal.
    ids.push_back(std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(76561198000000000ull + i))));
  }
  for (auto _ : state) {
    for (int i = 0; i < kFriends; ++i) {
      // The index is written first in each group of writes, then the id, then the name.
      rig.index->SetFloat(static_cast<float>(i));
      rig.ids->SetString(ids[static_cast<std::size_t>(i)].c_str());
      // The wide-character flag is set again before every wide write, so the baseline pays that
      // call too.
      rig.names->SetIfUseWChar(true);
      rig.names->SetWString(text::Utf8ToUtf16(names[static_cast<std::size_t>(i)]).c_str());
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFriends);
}

BENCHMARK(BM_BareFriendWrites)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PersonaRoster1000Friends)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
