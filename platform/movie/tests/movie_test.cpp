/*
 * Checks BandAnalyzer directly on synthetic windows, and checks the library's four entry points on
 * songs written to a temporary directory. The analyzer tests put a sine at the geometric centre of
 * a band, so that its energy lands in that band. The library tests drive a fake clock whose
 * seconds the test sets, so each query asks at an exact play position. Levels records are built in
 * local byte arrays with the header helpers.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bands.h"
#include "kmovie/movie.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Frequency at the geometric centre of band b of n.
double BandCentre(kmovie::BandAnalyzer& a, std::uint32_t n, std::uint32_t b) {
  // At 44100 Hz with 15 bands the edges span 40 to 16000 Hz, a ratio of 400, so band 9's centre is
  // 40 x 400^(9.5/15), about 1.78 kHz.
  return a.LowHz() * std::pow(a.HighHz() / a.LowHz(), (b + 0.5) / n);
}

std::vector<float> Sine(double hz, double amplitude, int rate, int count, int offset = 0) {
  std::vector<float> v(count);
  // offset shifts the phase: sample i of the window is sample i + offset of an endless tone.
  for (int i = 0; i < count; ++i) v[i] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * (i + offset) / rate));
  return v;
}

TEST(BandAnalyzer, BandsTileTheSpectrumInOrder) {
  for (int rate : {8000, 22050, 44100, 48000, 96000}) {
    kmovie::BandAnalyzer a(rate);
    // Starts at 1 because band bins begin at bin 1, skipping the DC bin.
    int previousEnd = 1;
    for (std::uint32_t b = 0; b < 15; ++b) {
      auto [first, last] = a.BandBins(15, b);
      EXPECT_LT(first, last) << rate << " band " << b;
      EXPECT_GE(first, previousEnd - 1) << rate << " band " << b;  // a narrow band may share its one bin
      EXPECT_LE(last, kmovie::BandAnalyzer::kWindow / 2 + 1);
      previousEnd = last;
    }
  }
}

TEST(BandAnalyzer, SineReadsItsAmplitudeInItsBandOnly) {
  struct Case {
    int rate;
    std::uint32_t band;
    double amplitude;
  };
  const Case cases[] = {{44100, 5, 0.5}, {44100, 9, 1.0}, {44100, 13, 0.1}, {48000, 7, 0.25}, {22050, 11, 0.8}};
  for (const Case& c : cases) {
    kmovie::BandAnalyzer a(c.rate);
    const double hz = BandCentre(a, 15, c.band);
    std::vector<float> w = Sine(hz, c.amplitude, c.rate, kmovie::BandAnalyzer::kWindow);
    float levels[15];
    a.Analyze(w.data(), 15, levels);
    // The band holding the tone must read its amplitude within 3 percent.
    EXPECT_NEAR(levels[c.band], c.amplitude, 0.03 * c.amplitude) << c.rate << " band " << c.band;
    for (std::uint32_t b = 0; b < 15; ++b) {
      // The two bands beside the tone's band are not checked, since leakage of the windowed tone
      // can cross a nearby edge. Every other band must stay under 1 percent of the amplitude.
      if (b + 1 < c.band || b > c.band + 1) {
        EXPECT_LT(levels[b], 0.01 * c.amplitude) << "band " << b;
      }
    }
  }
}

TEST(BandAnalyzer, TopEdgeStaysBelowNyquist) {
  // At 22,050 Hz the top edge is 0.45 of the rate, not 16 kHz: the last band
  // ends at bin ceil(9922.5 / (22050 / 2048)), and a tone above it reads nothing.
  kmovie::BandAnalyzer a(22050);
  EXPECT_DOUBLE_EQ(a.HighHz(), 9922.5);
  EXPECT_DOUBLE_EQ(a.LowHz(), 40.0);
  EXPECT_EQ(a.BandBins(15, 14).second, 922);
  // A bin is about 10.77 Hz here, so 10500 Hz sits near bin 975, past the last band's end. 9500 Hz
  // sits near bin 882, inside band 14, which spans about 6.9 to 9.9 kHz.
  std::vector<float> w = Sine(10500.0, 1.0, 22050, kmovie::BandAnalyzer::kWindow);
  float levels[15];
  a.Analyze(w.data(), 15, levels);
  EXPECT_LT(levels[14], 0.01f);
  w = Sine(9500.0, 1.0, 22050, kmovie::BandAnalyzer::kWindow);
  a.Analyze(w.data(), 15, levels);
  EXPECT_GT(levels[14], 0.9f);
}

TEST(BandAnalyzer, SilenceIsZeroAndLoudnessIsCapped) {
  kmovie::BandAnalyzer a(44100);
  std::vector<float> w(kmovie::BandAnalyzer::kWindow, 0.0f);
  float levels[15];
  a.Analyze(w.data(), 15, levels);
  for (float l : levels) EXPECT_EQ(l, 0.0f);

  // A full-scale square wave carries more than a sine's energy.
  for (int i = 0; i < kmovie::BandAnalyzer::kWindow; ++i) w[i] = (i / 40) % 2 ? 1.0f : -1.0f;
  a.Analyze(w.data(), 15, levels);
  for (float l : levels) {
    EXPECT_GE(l, 0.0f);
    EXPECT_LE(l, 1.0f);
  }
  // NaN fails every comparison in the clamp, so every band must read 0.
  w.assign(w.size(), NAN);
  a.Analyze(w.data(), 15, levels);
  for (float l : levels) EXPECT_EQ(l, 0.0f);
}

// ---- the library on real files

using kestrum::test::TempDir;

// Writes a stereo song: `silent` seconds of silence, then `loud` seconds of
// a sine of amplitude 0.5 in both channels.
void WriteSong(const fs::path& file, int format, int rate, double hz, double silent, double loud) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // Frame counts are whole frames: 2 s at 44100 Hz gives 88200 silent frames.
  const int quiet = static_cast<int>(silent * rate);
  const int total = quiet + static_cast<int>(loud * rate);
  std::vector<float> frames(2 * static_cast<std::size_t>(total), 0.0f);
  // Both channels carry the same sine, so the mono mix is the sine itself at amplitude 0.5.
  for (int i = quiet; i < total; ++i) frames[2 * i] = frames[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * kPi * hz * i / rate));
  ASSERT_EQ(sf_writef_float(f, frames.data(), total), total);
  sf_close(f);
}

struct Clock {
  double seconds = 0.0;
  // Passed as the KMovieClock with the Clock as context, so the movie reads whatever seconds the
  // test has set.
  static double Read(void* self) { return static_cast<Clock*>(self)->seconds; }
};

struct Levels {
  // The header plus 15 floats: 8 + 4 x 1 x 15 = 68 bytes, the size a one-channel, 15-band meter
  // allocates.
  unsigned char bytes[kLevelsHeaderBytes + 4 * 15];
  explicit Levels(std::uint32_t channels = 1, std::uint32_t bands = 15) { SetLevelsCounts(bytes, channels, bands); }
  float at(int b) const { return LevelAt(bytes, b); }
};

int LoudestBand(const Levels& l) {
  int best = 0;
  // A tie keeps the lower band.
  for (int b = 1; b < 15; ++b)
    if (l.at(b) > l.at(best)) best = b;
  return best;
}

TEST(MovieLibrary, AnswersTimeAndLevelsOfRealSongs) {
  TempDir dir;
  struct Format {
    const char* file;
    int format;
  };
  const Format formats[] = {{"song.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                            {"song.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                            {"song.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
  // Built only to compute band 9's centre frequency, with the same edges the library uses at 44100
  // Hz.
  kmovie::BandAnalyzer bands(44100);
  const double hz = BandCentre(bands, 15, 9);
  for (const Format& f : formats) {
    SCOPED_TRACE(f.file);
    const fs::path file = dir.path() / f.file;
    WriteSong(file, f.format, 44100, hz, 2.0, 2.0);
    // The clock reads 10 at open, so startSeconds is 10 and the position starts at 0.
    Clock clock{10.0};
    std::string error;
    KMovieRecord* movie = KMovieOpen(file.c_str(), &Clock::Read, &clock, &error);
    ASSERT_NE(movie, nullptr) << error;
    EXPECT_EQ(MovieTimeScale(movie), 44100);
    EXPECT_EQ(MovieDuration(movie), 4 * 44100);
    EXPECT_EQ(MovieCurrentTime(movie, nullptr), 0);

    // (11 - 10) x 44100 = 44100; the window centred there covers frames 43076 to 45123, all before
    // the sine starts at frame 88200.
    clock.seconds = 11.0;  // one second into the silence
    Levels quiet;
    ASSERT_EQ(MovieAudioFrequencyLevels(movie, kMeterMonoMix, quiet.bytes), kMovieNoErr);
    EXPECT_EQ(MovieCurrentTime(movie, nullptr), 44100);
    for (int b = 0; b < 15; ++b) EXPECT_LT(quiet.at(b), 0.01f) << b;

    // (13 - 10) x 44100 = frame 132300, well inside the sine.
    clock.seconds = 13.0;  // inside the sine
    Levels loud;
    ASSERT_EQ(MovieAudioFrequencyLevels(movie, kMeterMonoMix, loud.bytes), kMovieNoErr);
    EXPECT_EQ(LoudestBand(loud), 9);
    EXPECT_NEAR(loud.at(9), 0.5f, 0.03f);

    // A jump back reads the same window again.
    clock.seconds = 11.0;
    Levels again;
    ASSERT_EQ(MovieAudioFrequencyLevels(movie, kMeterMonoMix, again.bytes), kMovieNoErr);
    for (int b = 0; b < 15; ++b) EXPECT_EQ(again.at(b), quiet.at(b)) << b;

    // The clock runs past the end: the position stays at the end.
    clock.seconds = 100.0;
    EXPECT_EQ(MovieCurrentTime(movie, nullptr), 4 * 44100);
    Levels end;
    EXPECT_EQ(MovieAudioFrequencyLevels(movie, kMeterMonoMix, end.bytes), kMovieNoErr);
    KMovieClose(movie);
  }
}

TEST(MovieLibrary, SequentialQueriesMatchFreshOnes) {
  TempDir dir;
  const fs::path file = dir.path() / "song.wav";
  // 48 kHz float samples: 0.5 s of silence, then 1.5 s of a 1000 Hz sine.
  WriteSong(file, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1000.0, 0.5, 1.5);
  Clock a, b;
  KMovieRecord* played = KMovieOpen(file.c_str(), &Clock::Read, &a, nullptr);
  ASSERT_NE(played, nullptr);
  // 120 steps of 1/60 s read the song forward through buffered blocks, as a meter polling once per
  // video frame would.
  for (int frame = 1; frame <= 120; ++frame) {
    a.seconds = frame / 60.0;
    Levels step;
    ASSERT_EQ(MovieAudioFrequencyLevels(played, kMeterMonoMix, step.bytes), kMovieNoErr);
    // Frames 17, 34, ... 119 are compared; the others only advance the played movie.
    if (frame % 17 != 0) continue;
    // A movie that has never been read gives the same levels at that time.
    b.seconds = a.seconds;
    KMovieRecord* fresh = KMovieOpen(file.c_str(), &Clock::Read, &b, nullptr);
    ASSERT_NE(fresh, nullptr);
    // Doubling and subtracting a.seconds is exact in floating point, so both movies ask for the
    // same frame; at frame 17 that is frame 13600.
    b.seconds = 2 * a.seconds;  // fresh started at a.seconds
    Levels direct;
    ASSERT_EQ(MovieAudioFrequencyLevels(fresh, kMeterMonoMix, direct.bytes), kMovieNoErr);
    // Exact equality: the block-buffered mono mix must match a fresh decode sample for sample.
    for (int k = 0; k < 15; ++k) EXPECT_EQ(step.at(k), direct.at(k)) << "frame " << frame << " band " << k;
    KMovieClose(fresh);
  }
  KMovieClose(played);
}

TEST(MovieLibrary, BadQueriesGiveResultCodes) {
  TempDir dir;
  const fs::path file = dir.path() / "song.wav";
  WriteSong(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 440.0, 0.0, 1.0);
  Clock clock;
  KMovieRecord* movie = KMovieOpen(file.c_str(), &Clock::Read, &clock, nullptr);
  ASSERT_NE(movie, nullptr);
  // Position 0.5 x 22050 = 11025, inside the one-second tone.
  clock.seconds = 0.5;

  // stereo names two channels, none names zero bands, and many names kMaxLevelBands + 1 bands.
  Levels ok, stereo(2, 15), none(1, 0), many(1, kMaxLevelBands + 1);
  EXPECT_EQ(MovieAudioFrequencyLevels(nullptr, kMeterMonoMix, ok.bytes), kMovieErrBadMovie);
  // Any selector other than kMeterMonoMix is refused.
  EXPECT_EQ(MovieAudioFrequencyLevels(movie, 0x6D636C78, ok.bytes), kMovieErrBadMeter);
  EXPECT_EQ(MovieAudioFrequencyLevels(movie, kMeterMonoMix, stereo.bytes), kMovieErrBadMeter);
  EXPECT_EQ(MovieAudioFrequencyLevels(movie, kMeterMonoMix, none.bytes), kMovieErrBadLevels);
  EXPECT_EQ(MovieAudioFrequencyLevels(movie, kMeterMonoMix, many.bytes), kMovieErrBadLevels);
  EXPECT_EQ(MovieAudioFrequencyLevels(movie, kMeterMonoMix, nullptr), kMovieErrBadLevels);
  EXPECT_EQ(MovieTimeScale(nullptr), 0);
  EXPECT_EQ(MovieDuration(nullptr), 0);
  EXPECT_EQ(MovieCurrentTime(nullptr, nullptr), 0);

  // The song is read on first use: gone by then, it cannot be measured.
  fs::remove(file);
  EXPECT_EQ(MovieAudioFrequencyLevels(movie, kMeterMonoMix, ok.bytes), kMovieErrDecode);
  // The counts read at open stay in the record, so time questions still work without the file.
  EXPECT_EQ(MovieTimeScale(movie), 22050);
  KMovieClose(movie);
}

TEST(MovieLibrary, OnlyAudioFilesOpen) {
  TempDir dir;
  const fs::path text = dir.path() / "notes.wav";
  std::FILE* f = std::fopen(text.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("not a song at all", f);
  std::fclose(f);
  Clock clock;
  // Text saved with a .wav name, a path that does not exist, and an empty path must each be
  // refused with a reason.
  for (const std::string& path : {text.string(), (dir.path() / "missing.wav").string(), std::string()}) {
    std::string error;
    EXPECT_EQ(KMovieOpen(path.c_str(), &Clock::Read, &clock, &error), nullptr) << path;
    EXPECT_FALSE(error.empty()) << path;
  }
  // A null path is refused even when no error string is given to fill.
  EXPECT_EQ(KMovieOpen(nullptr, &Clock::Read, &clock, nullptr), nullptr);
}

}  // namespace
