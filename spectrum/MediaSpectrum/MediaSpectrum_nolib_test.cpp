// MediaSpectrum when the movie library cannot be loaded.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kestrum/movie_core.h"
#include "songgen.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

const fs::path g_missing = fs::temp_directory_path() / "no-such-folder-for-kestrum" / "libkmovie.so";
const bool g_libraryGone = setenv("KESTRUM_MOVIE_LIBRARY", g_missing.c_str(), 1) == 0;

}  // namespace

TEST(MediaSpectrumWithoutMovieLibrary, LogsAndRecordsNothing) {
  ASSERT_TRUE(g_libraryGone);
  const fs::path song = fs::temp_directory_path() / ("MediaSpectrum-nolib-" + std::to_string(getpid()) + ".wav");
  std::string error;
  ASSERT_TRUE(songgen::WriteSong(song.string(), 1.0, &error)) << error;

  Fixture fx;
  Vyr_Channel* ms = fx.Make("MediaSpectrum");
  auto* core = fx.Make<Zel_MovieCoreChannel>("QuickTime_Core");
  Zel_FloatChannel* mode = fx.Float(1);
  Zel_FloatChannel* sampleIndex = fx.Float(-7);
  Zel_FloatChannel* samples = fx.FloatArray(sampleIndex);
  Zel_FloatChannel* maxValue = fx.Float(-7);
  Vyr_Channel* links[10] = {core, mode, fx.Float(-7), fx.Float(-7), fx.Float(0), sampleIndex, samples,
                            maxValue, fx.Float(-7), fx.Float(0)};
  for (int i = 0; i < 10; ++i) fx.Link(ms, i, links[i]);
  fx.engine.Frames().SetRunList({core, ms});
  fx.ClearLog();  // only the lines of the runs

  // No movie yet: the library is not needed, and nothing is logged.
  fx.engine.Frames().RunFrame();
  EXPECT_TRUE(fx.LogTexts().empty());
  EXPECT_EQ(mode->GetFloat(), 2.0f);

  ASSERT_TRUE(core->OpenClip(song.c_str()));
  for (int frame = 0; frame < 30; ++frame) fx.engine.Frames().RunFrame();
  const auto errors = fx.Errors();
  ASSERT_EQ(errors.size(), 30u);  // one line a run while a movie is held
  EXPECT_EQ(errors[0].rfind("QT: failed to load the movie library: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(g_missing.string()), std::string::npos) << errors[0];

  // Without the library the recording never started: dropping the song
  // resamples nothing.
  core->CloseClip();
  fx.ClearLog();
  fx.engine.Frames().RunFrame();
  fx.engine.Frames().RunFrame();
  EXPECT_EQ(mode->GetFloat(), 2.0f);
  EXPECT_EQ(sampleIndex->GetFloat(), -7.0f);
  EXPECT_TRUE(samples->Elements().empty());
  EXPECT_EQ(maxValue->GetFloat(), -7.0f);
  EXPECT_TRUE(fx.LogTexts().empty());
  fs::remove(song);
}
