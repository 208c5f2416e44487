// MediaSpectrum against a scripted movie library, so level sequences and
// movie times are exact; the road test drives it with the real one.
#include <dlfcn.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MediaSpectrum.h"
#include "kestrum/movie_core.h"
#include "movie_double.h"
#include "songgen.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

const bool g_useDouble = setenv("KESTRUM_MOVIE_LIBRARY", MOVIE_DOUBLE_PATH, 1) == 0;

constexpr GUID kTypeGuid = MakeGuid("F474FC75-E281-4FDE-992A-90DC88802B2F");

// One scripted run: the movie time and the level of band 3 (others 0).
movie_double::Step At(std::int32_t time, float band3 = 0.0f, std::int16_t result = 0) {
  std::vector<float> levels(15, 0.0f);
  levels[3] = band3;
  return movie_double::Step{time, levels, result};
}

// A MediaSpectrum with every link wired to engine channels, as a project
// would, and a real song held in the real movie core.
struct Rig {
  Fixture fx;
  fs::path song;
  Vyr_Channel* ms;
  Zel_MovieCoreChannel* core;
  Zel_FloatChannel *mode, *fftIndex, *fftValues, *size, *sampleIndex, *samples, *maxValue, *maxId, *normalize;

  Rig() {
    EXPECT_TRUE(g_useDouble);
    ms = fx.Make("MediaSpectrum");
    core = fx.Make<Zel_MovieCoreChannel>("QuickTime_Core");
    mode = fx.Float(2);
    fftIndex = fx.Float(-7);
    fftValues = fx.FloatArray(fftIndex);
    size = fx.Float(-7);
    sampleIndex = fx.Float(-7);
    samples = fx.FloatArray(sampleIndex);
    maxValue = fx.Float(-7);
    maxId = fx.Float(-7);
    normalize = fx.Float(0);
    Vyr_Channel* links[10] = {core, mode, fftIndex, fftValues, size, sampleIndex, samples, maxValue, maxId, normalize};
    for (int i = 0; i < 10; ++i) fx.Link(ms, i, links[i]);

    // The movie core needs a real song to hold; the levels come from the script.
    song = fs::temp_directory_path() / ("MediaSpectrum-" + std::to_string(getpid()) + ".wav");
    std::string error;
    EXPECT_TRUE(songgen::WriteSong(song.string(), 0.2, &error)) << error;
    fx.ClearLog();  // only the lines of the runs
  }
  ~Rig() { fs::remove(song); }

  void Open() { ASSERT_TRUE(core->OpenClip(song.c_str())); }
  void Drop() { core->CloseClip(); }
  void Run() { fx.Run(ms); }
  // Starts a recording (a mode-1 run at movie time 0), records the steps (one
  // run each) and resamples once the song is dropped.
  void Record(std::int32_t timeScale, std::int32_t duration, std::vector<movie_double::Step> steps) {
    steps.insert(steps.begin(), movie_double::Step{0, {}, 0});
    const std::size_t runs = steps.size();
    movie_double::Script(timeScale, duration, std::move(steps));
    Open();
    mode->SetFloat(1);
    for (std::size_t i = 0; i < runs; ++i) Run();
    Drop();
    Run();
  }
};

// A movie core that counts how often its movie is asked for.
class CountingCore : public Zel_MovieCoreChannel {
 public:
  Movie* GetClipHandle() override {
    ++handleCalls;
    return Zel_MovieCoreChannel::GetClipHandle();
  }
  int handleCalls = 0;
};

// A class member of the loaded plug-in, by its symbol: the copy constructor
// and assignment are exported for the project's use, not linked by tests.
template <class Fn>
Fn PluginMember(Fixture& fx, const char* symbol) {
  const TypeInfo* t = fx.engine.FindOrLoadType("MediaSpectrum");
  if (t == nullptr) return nullptr;
  void* lib = dlopen(t->file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (lib == nullptr) return nullptr;
  void* f = dlsym(lib, symbol);
  dlclose(lib);  // the engine keeps it loaded
  return reinterpret_cast<Fn>(f);
}

}  // namespace

TEST(MediaSpectrum, TypeRecordLinksAndDependencies) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("MediaSpectrum");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type.typeGuid, kTypeGuid);
  EXPECT_EQ(t->type.baseTypeGuid, kTypeGuid);
  EXPECT_EQ(t->type.flags, 1u);

  Vyr_Channel* ms = fx.Make("MediaSpectrum");
  EXPECT_STREQ(ms->GetChannelName(), "MediaSpectrum");
  const auto& links = ChannelGraph::DeclaredLinks(ms);
  const char* names[12] = {"QuickTime_Core",    "Mode",         "FFT Index",     "FFT Values",
                           "Sample Array size", "Sample Array index", "Sample Array", "Max Intensity",
                           "Max Intensity sampleid", "FFT Normalize Mode (0-4)", "Mod Out", "Mod In"};
  ASSERT_EQ(links.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    EXPECT_STREQ(links[i].displayName, names[i]);
    EXPECT_EQ(links[i].linkIndex, i);
    EXPECT_EQ(links[i].acceptedType.typeGuid, i == 0 ? kMovieCoreGuid : kFloatChannelGuid) << i;
    EXPECT_STREQ(links[i].acceptedType.typeName, i == 0 ? "QuickTime_Core" : "Value") << i;
  }
  const auto& deps = fx.engine.Graph().RecordOf(ms)->dependencies.entries;
  ASSERT_EQ(deps.size(), 3u);
  EXPECT_EQ(deps[0].channelType, kMovieCoreGuid);
  EXPECT_EQ(deps[1].library, "MSVCR71.dll");
  EXPECT_EQ(deps[2].library, "MSVCP71.dll");
}

TEST(MediaSpectrum, ModeIsRoundedByAddingAHalfAndTruncating) {
  struct Case {
    float mode;
    int rounded;
  };
  const Case cases[] = {{0.4f, 0}, {0.5f, 1}, {1.49f, 1}, {2.5f, 3}, {-0.7f, 0}, {-1.5f, -1}, {2.0f, 2}, {4.0f, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Rig rig;
    Zel_FloatChannel* modOut = rig.fx.Float(-7);
    rig.fx.Link(rig.ms, 10, modOut);
    rig.fx.Link(rig.ms, 11, rig.fx.Curve(modOut, {{0, 0}, {1, 1}}));
    movie_double::Script(600, 2400, {At(600, 0.5f)});
    rig.Open();
    rig.mode->SetFloat(c.mode);
    rig.Run();

    const int m = c.rounded;
    EXPECT_EQ(rig.mode->GetFloat(), m == 1 ? 2.0f : c.mode);
    // Bands are measured below mode 3; only mode 0 shows them.
    EXPECT_EQ(modOut->GetFloat() != -7.0f, m < 3);
    EXPECT_EQ(rig.fftIndex->GetFloat(), m == 0 ? 11.0f : -7.0f);
    // Mode 3 resamples the fresh series of zeros: sample 0 only (all at time 0).
    EXPECT_EQ(rig.sampleIndex->GetFloat(), m == 3 ? 0.0f : -7.0f);

    // Only mode 2 records: drop the song and resample to see it.
    rig.Drop();
    rig.mode->SetFloat(2);
    rig.Run();
    EXPECT_EQ(rig.mode->GetFloat(), 3.0f);
    const std::vector<float> s = rig.samples->Elements();
    // The one entry at 600 ends the recording there: samples 0 to 25.
    ASSERT_EQ(s.size(), m == 2 ? 26u : 1u);
    if (m == 2) {
      EXPECT_EQ(s[25], 0.5f);
    }
  }
}

TEST(MediaSpectrum, RecordsOnlyInModeTwoWithAPositiveMovieTime) {
  Rig rig;
  rig.Record(600, 1200, {At(0, 9.0f), At(-5, 9.0f), At(600, 1.0f), At(900, 7.0f, -3), At(1200, 2.0f)});
  EXPECT_EQ(rig.mode->GetFloat(), 3.0f);
  EXPECT_EQ(movie_double::Observed().levelQueries, 3);  // none at times 0 and -5
  EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{"QT: failed to fetch fft"});

  // 70 zero entries at time 0, then (600, 1) and (1200, 2): 2 s give 50 samples.
  const std::vector<float> s = rig.samples->Elements();
  ASSERT_EQ(s.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    const int target = 24 * i;
    float want;
    if (target <= 600) {
      want = static_cast<float>(static_cast<double>(target) * 1.0) / 600.0f;
    } else {
      want = static_cast<float>((target - 600) * 2.0 + (1200 - target) * 1.0) / 600.0f;
    }
    EXPECT_EQ(s[i], want) << "sample " << i;
  }
  EXPECT_EQ(s[25], 1.0f);           // on an entry: its level
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_EQ(rig.maxValue->GetFloat(), s[49]);
  EXPECT_EQ(rig.maxId->GetFloat(), 49.0f);
  EXPECT_EQ(rig.sampleIndex->GetFloat(), 49.0f);

  // Later runs at mode 3 find the series empty and write nothing.
  rig.sampleIndex->SetFloat(-7);
  rig.Run();
  EXPECT_EQ(rig.sampleIndex->GetFloat(), -7.0f);
}

TEST(MediaSpectrum, NormalizeModesComparedExactlyAndComputedInDouble) {
  struct Case {
    float normalize;
    int reads;  // GetFloat calls per band: one per comparison
    double (*f)(double);
  };
  const Case cases[] = {
      {0, 1, [](double x) { return x; }},
      {1, 2, [](double x) { return std::sqrt(x); }},
      {2, 3, [](double x) { return x * x; }},
      {3, 4, [](double x) { return x * x * x; }},
      {4, 5, [](double x) { return std::log(std::sqrt(x) * 0.0021 + 2.1) - std::log(2.1); }},
      {1.5f, 5, [](double x) { return x; }},
      {5, 5, [](double x) { return x; }},
  };
  const std::vector<float> levels = {9, 9, 9, 0.3f, 0.7f, 0.01f, 1.0f, 0.5f, 0.25f, 0.125f, 0.9f, 0.33f, 0.66f, 0.05f, 0.8f};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.normalize);
    Rig rig;
    Trace trace;
    RecordingFloat* normalize = AddRecordingFloat(rig.fx, trace, "norm");
    normalize->Zel_FloatChannel::SetFloat(c.normalize);
    rig.fx.engine.Graph().Unlink(rig.ms, 9);
    rig.fx.Link(rig.ms, 9, normalize);
    movie_double::Script(600, 600, {{600, levels, 0}});
    rig.Open();
    rig.mode->SetFloat(0);
    rig.Run();

    const std::vector<float> shown = rig.fftValues->Elements();
    ASSERT_EQ(shown.size(), 12u);
    for (int b = 0; b < 12; ++b) EXPECT_EQ(shown[b], static_cast<float>(c.f(levels[b + 3]))) << "band " << b + 3;
    EXPECT_EQ(trace.Filter("norm.GetFloat").size(), static_cast<std::size_t>(12 * c.reads));
    const Movie held = *rig.core->GetClipHandle();
    const movie_double::Seen seen = movie_double::Observed();
    EXPECT_EQ(seen.lastMovie, held);
    EXPECT_EQ(seen.lastMeter, 0x6D6F6D78u);
    EXPECT_EQ(seen.lastChannels, 1u);
    EXPECT_EQ(seen.lastBands, 15u);
  }
}

TEST(MediaSpectrum, BandsALibraryReportsBeyondTheRecordAreNotRead) {
  // The library writes a count of 40 into a record made for 15.
  Rig rig;
  movie_double::Script(600, 600, {{600, std::vector<float>(15, 0.5f), 0, 40}});
  rig.Open();
  rig.mode->SetFloat(0);
  rig.Run();
  EXPECT_EQ(rig.fftValues->Elements(), std::vector<float>(12, 0.5f));
  EXPECT_TRUE(rig.fx.LogTexts().empty());
}

TEST(MediaSpectrum, ModPairReplacesEachLevelBeforeItIsShownAndSummed) {
  for (bool both : {true, false}) {
    SCOPED_TRACE(both);
    Rig rig;
    Zel_FloatChannel* modOut = rig.fx.Float(-7);
    rig.fx.Link(rig.ms, 10, modOut);
    if (both) rig.fx.Link(rig.ms, 11, rig.fx.Curve(modOut, {{0, 1}, {1, 3}}));  // 2x + 1
    std::vector<float> levels(15, 0.25f);
    movie_double::Script(600, 1200, {{600, levels, 0}, {1200, levels, 0}});
    rig.Open();
    rig.mode->SetFloat(0);
    rig.Run();
    const std::vector<float> shown = rig.fftValues->Elements();
    ASSERT_EQ(shown.size(), 12u);
    for (float v : shown) EXPECT_EQ(v, both ? 1.5f : 0.25f);
    EXPECT_EQ(modOut->GetFloat(), both ? 0.25f : -7.0f);

    // The recorded sum is of the replaced levels: 12 x 1.5 = 18 at time 1200.
    rig.mode->SetFloat(2);
    rig.Run();
    rig.Drop();
    rig.Run();
    const std::vector<float> s = rig.samples->Elements();
    ASSERT_EQ(s.size(), 50u);
    EXPECT_EQ(s[49], static_cast<float>(1176.0 * (both ? 18.0 : 3.0)) / 1200.0f);
  }
}

TEST(MediaSpectrum, SampleCountFollowsWholeSecondsAndTheRecording) {
  struct Case {
    const char* name;
    std::int32_t duration;
    std::int32_t lastRecorded;
    std::size_t samples;
  };
  const Case cases[] = {
      {"3.9 seconds", 2340, 2340, 75},
      {"under a second", 599, 599, 0},
      {"exactly one second", 600, 600, 25},
      {"ends early", 2400, 1000, 42},  // targets 0, 24, ..., 984
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    std::vector<movie_double::Step> steps;
    for (std::int32_t t = 10; t <= c.lastRecorded; t += 10) steps.push_back(At(t, 1.0f));
    rig.Record(600, c.duration, steps);
    EXPECT_EQ(rig.samples->Elements().size(), c.samples);
    EXPECT_EQ(rig.sampleIndex->GetFloat(), c.samples ? static_cast<float>(c.samples - 1) : -7.0f);
  }
}

TEST(MediaSpectrum, MidwayEntriesAverageAndTheFirstMaximumWins) {
  Rig rig;
  // Entries midway between targets, alternating 2 and 4, then two equal peaks.
  std::vector<movie_double::Step> steps;
  for (int i = 0; i < 10; ++i) steps.push_back(At(12 + 24 * i, i % 2 ? 4.0f : 2.0f));
  steps.push_back(At(264, 8.0f));
  steps.push_back(At(288, 1.0f));
  steps.push_back(At(312, 8.0f));
  steps.push_back(At(600, 1.0f));
  rig.Record(600, 600, steps);
  const std::vector<float> s = rig.samples->Elements();
  ASSERT_EQ(s.size(), 25u);
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_EQ(s[1], 3.0f);  // between 2 at 12 and 4 at 36
  EXPECT_EQ(s[2], 3.0f);
  EXPECT_EQ(s[11], 8.0f);
  EXPECT_EQ(s[13], 8.0f);
  EXPECT_EQ(rig.maxValue->GetFloat(), 8.0f);
  EXPECT_EQ(rig.maxId->GetFloat(), 11.0f);
}

TEST(MediaSpectrum, MaximumNotWrittenWhenNoSampleIsPositive) {
  Rig rig;
  rig.Record(600, 1200, {At(600, -1.0f), At(1200, 0.0f)});
  EXPECT_EQ(rig.samples->Elements().size(), 50u);
  EXPECT_EQ(rig.maxValue->GetFloat(), -7.0f);
  EXPECT_EQ(rig.maxId->GetFloat(), -7.0f);
}

TEST(MediaSpectrum, BadTimeScaleOrDurationGivesNoSamples) {
  struct Case {
    std::int32_t timeScale, duration;
  };
  for (const Case& c : {Case{0, 2400}, Case{-600, 2400}, Case{600, -600}}) {
    SCOPED_TRACE(c.timeScale);
    SCOPED_TRACE(c.duration);
    Rig rig;
    rig.Record(c.timeScale, c.duration, {At(100, 1.0f), At(200, 1.0f)});
    EXPECT_EQ(rig.mode->GetFloat(), 3.0f);
    EXPECT_TRUE(rig.samples->Elements().empty());
    EXPECT_EQ(rig.sampleIndex->GetFloat(), -7.0f);
    EXPECT_TRUE(rig.fx.Errors().empty());
  }
}

TEST(MediaSpectrum, ModeOneWithoutAMovieWaitsForOne) {
  Rig rig;
  movie_double::Script(600, 1200, {At(600, 1.0f), At(1200, 1.0f)});
  rig.mode->SetFloat(1);
  rig.Run();
  EXPECT_EQ(rig.mode->GetFloat(), 2.0f);
  EXPECT_EQ(movie_double::Observed().timeQueries, 0);
  rig.Run();  // still no movie
  EXPECT_EQ(movie_double::Observed().timeQueries, 0);

  rig.Open();
  rig.Run();
  rig.Run();
  EXPECT_EQ(movie_double::Observed().levelQueries, 2);
  rig.Drop();
  rig.Run();
  EXPECT_EQ(rig.mode->GetFloat(), 3.0f);
  ASSERT_EQ(rig.samples->Elements().size(), 50u);
  EXPECT_EQ(rig.samples->Elements()[25], 1.0f);
}

TEST(MediaSpectrum, AMissingRequiredChildLeavesOnlyTheInitialisation) {
  for (int missing : {2, 4, 9}) {
    SCOPED_TRACE(missing);
    Rig rig;
    rig.fx.engine.Graph().Unlink(rig.ms, missing);
    movie_double::Script(600, 1200, {At(600, 1.0f), At(900, 1.0f)});
    rig.Open();
    rig.mode->SetFloat(1);
    rig.Run();
    rig.Run();
    EXPECT_EQ(rig.mode->GetFloat(), 2.0f);
    EXPECT_EQ(movie_double::Observed().timeScaleQueries, 1);  // initialised once
    EXPECT_EQ(movie_double::Observed().timeQueries, 0);       // never measured
    rig.Drop();
    rig.Run();
    EXPECT_EQ(rig.mode->GetFloat(), 2.0f);
    EXPECT_TRUE(rig.samples->Elements().empty());
    EXPECT_TRUE(rig.fx.LogTexts().empty());
  }
  Fixture fx;
  Vyr_Channel* lonely = fx.Make("MediaSpectrum");
  fx.ClearLog();
  fx.Run(lonely);  // nothing linked at all
  EXPECT_TRUE(fx.LogTexts().empty());
}

TEST(MediaSpectrum, AsksForTheMovieOnlyToInitialiseCheckTheEndAndMeasure) {
  Rig rig;
  auto* core = new CountingCore;
  rig.fx.engine.Adopt(std::unique_ptr<Vyr_Channel>(core), MakeChannelType(kMovieCoreTypeName, kMovieCoreGuid, kMovieCoreGuid));
  rig.fx.engine.Graph().Unlink(rig.ms, 0);
  rig.fx.Link(rig.ms, 0, core);
  movie_double::Script(600, 1200, {At(0), At(600, 1.0f), At(900, 1.0f)});
  ASSERT_TRUE(core->OpenClip(rig.song.c_str()));

  struct Step {
    float mode;
    bool drop;
    int handleCalls;
  };
  const Step steps[] = {
      {1, false, 2},  // initialise, then measure
      {2, false, 2},  // end check, then measure
      {0, false, 1},  // measure
      {2, true, 1},   // end check: the song is over, resample
      {3, false, 0},  // nothing left to do
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.mode);
    if (st.drop) core->CloseClip();
    rig.mode->SetFloat(st.mode);
    core->handleCalls = 0;
    rig.Run();
    EXPECT_EQ(core->handleCalls, st.handleCalls);
  }
  EXPECT_EQ(movie_double::Observed().levelQueries, 2);  // times 600 and 900
  EXPECT_EQ(rig.samples->Elements().size(), 26u);       // recorded up to 600 only
}

TEST(MediaSpectrum, CopiesKeepTheRecordingAndOwnTheirLevels) {
  Rig rig;
  using CopyFn = void (*)(void* self, const void* other);
  using AssignFn = void* (*)(void* self, const void* other);
  const auto copyConstruct = PluginMember<CopyFn>(rig.fx, "_ZN17Zel_MediaSpectrumC1ERKS_");
  const auto assign = PluginMember<AssignFn>(rig.fx, "_ZN17Zel_MediaSpectrumaSERKS_");
  ASSERT_NE(copyConstruct, nullptr);
  ASSERT_NE(assign, nullptr);

  // The source records (600, 1) and (1200, 2) behind its 70 zero entries.
  movie_double::Script(600, 1200, {At(0), At(600, 1.0f), At(1200, 2.0f)});
  rig.Open();
  rig.mode->SetFloat(1);
  for (int i = 0; i < 3; ++i) rig.Run();
  auto* source = static_cast<Zel_MediaSpectrum*>(rig.ms);

  void* memory = ::operator new(sizeof(Zel_MediaSpectrum));
  copyConstruct(memory, source);
  auto* copy = static_cast<Zel_MediaSpectrum*>(memory);
  rig.fx.engine.Adopt(std::unique_ptr<Vyr_Channel>(copy), MakeChannelType("MediaSpectrum", kTypeGuid, kTypeGuid));
  auto* assigned = static_cast<Zel_MediaSpectrum*>(rig.fx.Make("MediaSpectrum"));
  EXPECT_EQ(assign(assigned, source), assigned);

  struct Wired {
    Vyr_Channel* ms;
    Zel_FloatChannel *mode, *fftValues, *samples;
  };
  auto wire = [&](Vyr_Channel* ms) {
    Zel_FloatChannel* fftIndex = rig.fx.Float(-7);
    Zel_FloatChannel* sampleIndex = rig.fx.Float(-7);
    Wired w{ms, rig.fx.Float(0), rig.fx.FloatArray(fftIndex), rig.fx.FloatArray(sampleIndex)};
    Vyr_Channel* links[10] = {rig.core, w.mode,  fftIndex,         w.fftValues,      rig.fx.Float(-7),
                              sampleIndex, w.samples, rig.fx.Float(-7), rig.fx.Float(-7), rig.fx.Float(0)};
    for (int i = 0; i < 10; ++i) rig.fx.Link(ms, i, links[i]);
    return w;
  };
  const Wired copies[2] = {wire(copy), wire(assigned)};

  // Each copy meters through a levels record of its own (the last step repeats).
  for (const Wired& w : copies) {
    rig.fx.Run(w.ms);
    ASSERT_EQ(w.fftValues->Elements().size(), 12u);
    EXPECT_EQ(w.fftValues->Elements()[0], 2.0f);
  }
  EXPECT_TRUE(rig.fx.Errors().empty());

  // Once the song is gone each resamples the recording it copied.
  rig.Drop();
  rig.Run();
  const std::vector<float> recorded = rig.samples->Elements();
  ASSERT_EQ(recorded.size(), 50u);
  EXPECT_EQ(recorded[25], 1.0f);
  for (const Wired& w : copies) {
    w.mode->SetFloat(2);
    rig.fx.Run(w.ms);
    EXPECT_EQ(w.mode->GetFloat(), 3.0f);
    EXPECT_EQ(w.samples->Elements(), recorded);
  }
}

TEST(MediaSpectrum, ALongGapIsDividedByItsExactLength) {
  // One entry 2^24 + 1 units after the zeros at time 0: a total that a float
  // cannot hold. Every sample is target / total, rounded once.
  constexpr std::int32_t kGapEnd = (1 << 24) + 1;
  Rig rig;
  rig.Record(600, kGapEnd - 17, {At(kGapEnd, 1.0f)});
  const std::vector<float> s = rig.samples->Elements();
  ASSERT_EQ(s.size(), 27962u * 25u);
  int rounded = 0;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const double target = 24.0 * static_cast<double>(k);
    const float want = static_cast<float>(target / kGapEnd);
    if (s[k] != want) ++rounded;
  }
  EXPECT_EQ(rounded, 0);
}
