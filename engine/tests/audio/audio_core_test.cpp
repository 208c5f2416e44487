// The audio core under the sound channel: decoding, voices, mixing, the clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "audio/decoder.h"
#include "audio/mixer.h"
#include "tone.h"

using kestrum::audio::Decoder;
using kestrum::audio::Mixer;
using kestrum::audio::SoundInfo;
using kestrum::audio::VoiceKind;
using kestrum::audio::VoiceState;
using kestrum::test::ToneFormat;

namespace {

// One format under test; name becomes the suffix of the test's name.
struct DecodeCase {
  const char* name;
  ToneFormat format;
  int rate;
  int channels;
  double seconds;
  double tolerance;  // lossy encoders pad the end
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, MemoryAndFileGiveTheRealLength) {
  const DecodeCase& c = GetParam();
  kestrum::test::TempDir dir;
  const auto path = dir / (std::string("tone") + kestrum::test::ToneExtension(c.format));
  ASSERT_TRUE(kestrum::test::WriteTone(path, c.format, c.rate, c.channels, c.seconds));
  const auto bytes = kestrum::test::ReadBytes(path);

  std::string error;
  auto mem = Decoder::OpenMemory(bytes.data(), bytes.size(), &error);
  ASSERT_TRUE(mem) << error;
  EXPECT_EQ(mem->Info().channels, c.channels);
  EXPECT_EQ(mem->Info().sampleRate, c.rate);
  // Lossless formats must match the length exactly; a tolerance of 1e-3 s is about 44 frames at
  // 44100 Hz.
  EXPECT_NEAR(mem->Info().Seconds(), c.seconds, c.tolerance);

  auto file = Decoder::OpenFile(path.string(), &error);
  ASSERT_TRUE(file) << error;
  // The file path and the memory path must agree on the frame count.
  EXPECT_EQ(file->Info().frames, mem->Info().frames);

  // Every frame the header promises can be read, and the tone is in it.
  std::vector<float> buf(static_cast<std::size_t>(4096 * c.channels));
  std::int64_t total = 0;
  float peak = 0;
  // Reads 4096 frames at a time; total grows after each pass, and peak is taken over every
  // interleaved sample.
  for (std::int64_t n; (n = mem->Read(buf.data(), 4096)) > 0; total += n)
    for (std::int64_t i = 0; i < n * c.channels; ++i) peak = std::max(peak, std::fabs(buf[static_cast<std::size_t>(i)]));
  EXPECT_EQ(total, mem->Info().frames);
  // The tone was written at amplitude 0.5; 0.05 leaves room for lossy coding.
  EXPECT_NEAR(peak, 0.5f, 0.05f);

  // Rewinding plays it again from the start.
  ASSERT_TRUE(mem->Rewind());
  EXPECT_EQ(mem->Read(buf.data(), 16), 16);
}

// The name lambda makes cases such as Formats/DecodeTest.MemoryAndFileGiveTheRealLength/vorbis.
INSTANTIATE_TEST_SUITE_P(Formats, DecodeTest,
                         ::testing::Values(DecodeCase{"wav16", ToneFormat::Wav16, 44100, 2, 1.5, 1e-9},
                                           DecodeCase{"wavfloat", ToneFormat::WavFloat, 22050, 1, 0.5, 1e-9},
                                           DecodeCase{"flac", ToneFormat::Flac, 48000, 2, 2.0, 1e-9},
                                           DecodeCase{"vorbis", ToneFormat::Vorbis, 44100, 2, 3.0, 1e-3},
                                           DecodeCase{"mp3", ToneFormat::Mp3, 44100, 2, 2.0, 0.1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Decoder, RefusesWhatIsNotSound) {
  std::string error;
  const std::vector<std::uint8_t> junk(4000, 0x5A);
  // Junk bytes and a null pointer with a non-zero size must also fill in the error; zero size, a
  // missing path and an empty path need only fail.
  EXPECT_FALSE(Decoder::OpenMemory(junk.data(), junk.size(), &error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_FALSE(Decoder::OpenMemory(nullptr, 100, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(Decoder::OpenMemory(junk.data(), 0, &error));
  EXPECT_FALSE(Decoder::OpenFile("/nonexistent/song.ogg", &error));
  EXPECT_FALSE(Decoder::OpenFile("", &error));
}

TEST(Decoder, TruncatedSoundFileStaysInsideItsBytes) {
  kestrum::test::TempDir dir;
  for (ToneFormat f : {ToneFormat::Wav16, ToneFormat::Flac, ToneFormat::Vorbis, ToneFormat::Mp3}) {
    const auto path = dir / (std::string("t") + kestrum::test::ToneExtension(f));
    ASSERT_TRUE(kestrum::test::WriteTone(path, f, 44100, 2, 1.0));
    auto bytes = kestrum::test::ReadBytes(path);
    // Cuts inside the header (12 and 100 bytes) and halfway through. There are no expectations:
    // the test passes if nothing crashes and the sanitizer stays quiet.
    for (std::size_t keep : {std::size_t{12}, std::size_t{100}, bytes.size() / 2}) {
      // A copy of exactly `keep` bytes, so the sanitizer sees any read past it.
      std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
      std::string error;
      auto d = Decoder::OpenMemory(cut.data(), cut.size(), &error);
      // Refusing the cut file is allowed; opening it means it must then be read to the end.
      if (!d) continue;
      std::vector<float> buf(8192);
      while (d->Read(buf.data(), 4096) > 0) {
      }
    }
  }
}

// A float WAV of known samples, so mixed output can be checked sample by sample.
std::unique_ptr<Decoder> Samples(const kestrum::test::TempDir& dir, const std::string& name, int rate,
                                 const std::vector<float>& samples) {
  const auto path = dir / name;
  if (!kestrum::test::WriteSamples(path, rate, samples)) return nullptr;
  // A null decoder here makes Mixer::Add return 0, which the tests check.
  return Decoder::OpenFile(path.string(), nullptr);
}

std::vector<float> Ramp(int n, float scale) {
  std::vector<float> v(static_cast<std::size_t>(n));
  // A sawtooth repeating every 100 samples: i = 250 gives 0.5 × scale.
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = scale * static_cast<float>(i % 100) / 100.0f;
  return v;
}

TEST(Mixer, OutputIsEachVoiceAtItsVolumeTimesTheMaster) {
  kestrum::test::TempDir dir;
  const auto a = Ramp(3000, 0.8f);
  const auto b = Ramp(3000, -0.4f);
  Mixer m;
  std::vector<float> out;
  // The tap receives interleaved stereo, two floats per frame; the mono sources must come out the
  // same on both sides.
  m.SetTap([&](const float* s, std::size_t frames) { out.insert(out.end(), s, s + 2 * frames); });
  // The arguments after the name are volume, frequency and whether to start playing.
  const int ha = m.Add(Samples(dir, "a.wav", Mixer::kOutputRate, a), VoiceKind::Song, "a", 1.0f, 1.0f, true);
  const int hb = m.Add(Samples(dir, "b.wav", Mixer::kOutputRate, b), VoiceKind::Effect, "b", 0.5f, 1.0f, true);
  ASSERT_NE(ha, 0);
  ASSERT_NE(hb, 0);
  m.SetMasterVolume(0.5f);
  m.MixFrames(2000);
  ASSERT_EQ(out.size(), 4000u);
  for (std::size_t k = 0; k < 2000; k += 37) {
    // For k = 50: a = 0.4 and b = -0.2, so (0.4 - 0.1) × 0.5 = 0.15.
    const float want = (a[k] * 1.0f + b[k] * 0.5f) * 0.5f;
    EXPECT_FLOAT_EQ(out[2 * k], want) << k;
    EXPECT_FLOAT_EQ(out[2 * k + 1], want) << k;
  }
  EXPECT_EQ(m.FramesMixed(), 2000);
  auto s = m.Voice(ha);
  ASSERT_TRUE(s);
  // Position is in seconds of source played.
  EXPECT_NEAR(s->position, 2000.0 / Mixer::kOutputRate, 1e-9);
  EXPECT_EQ(s->state, VoiceState::Playing);
}

TEST(Mixer, MasterVolumeIsClampedAndNaNIgnored) {
  Mixer m;
  struct Case {
    float in, want;
  } cases[] = {{0.25f, 0.25f}, {1.5f, 1.0f}, {-0.2f, 0.0f}, {NAN, 0.0f}, {0.7f, 0.7f}, {INFINITY, 1.0f}};
  for (const Case& c : cases) {
    m.SetMasterVolume(c.in);
    EXPECT_FLOAT_EQ(m.MasterVolume(), c.want) << c.in;
  }
}

TEST(Mixer, SongsAndStreamsStayWhenEndedEffectsGo) {
  kestrum::test::TempDir dir;
  Mixer m;
  const int song = m.Add(Samples(dir, "s.wav", 44100, Ramp(500, 1)), VoiceKind::Song, "s", 1, 1, true);
  const int fx = m.Add(Samples(dir, "e.wav", 44100, Ramp(500, 1)), VoiceKind::Effect, "e", 1, 1, true);
  // Added without playing, so only two voices are in Playing().
  const int st = m.Add(Samples(dir, "t.wav", 44100, Ramp(500, 1)), VoiceKind::Stream, "t", 1, 1, false);
  EXPECT_EQ(m.Playing().size(), 2u);
  // 600 output frames outlast each 500-frame source: the song stays as Ended, the effect is
  // removed and the unstarted stream stays Stopped.
  m.MixFrames(600);
  EXPECT_EQ(m.Voice(song)->state, VoiceState::Ended);
  EXPECT_FALSE(m.Has(fx));
  EXPECT_EQ(m.Voice(st)->state, VoiceState::Stopped);
  EXPECT_TRUE(m.Playing().empty());
  // An ended song starts over; a stopped stream resumes where it stood.
  ASSERT_TRUE(m.Play(song));
  EXPECT_EQ(m.Voice(song)->position, 0.0);
  ASSERT_TRUE(m.Play(st));
  m.MixFrames(100);
  ASSERT_TRUE(m.Stop(st));
  m.MixFrames(100);
  // Position moves only while playing: the 100 frames mixed after the stop add nothing.
  EXPECT_NEAR(m.Voice(st)->position, 100.0 / 44100, 1e-9);
  ASSERT_TRUE(m.Play(st));
  m.MixFrames(100);
  EXPECT_NEAR(m.Voice(st)->position, 200.0 / 44100, 1e-9);
}

TEST(Mixer, HandlesAreUniqueNonZeroAndDieWithFree) {
  kestrum::test::TempDir dir;
  Mixer m;
  // A null decoder yields handle 0, which no real voice gets.
  EXPECT_EQ(m.Add(nullptr, VoiceKind::Stream, "none"), 0);
  const int h1 = m.Add(Samples(dir, "1.wav", 44100, Ramp(10, 1)), VoiceKind::Stream, "1");
  const int h2 = m.Add(Samples(dir, "2.wav", 44100, Ramp(10, 1)), VoiceKind::Stream, "2");
  EXPECT_NE(h1, 0);
  EXPECT_NE(h2, 0);
  EXPECT_NE(h1, h2);
  EXPECT_TRUE(m.Free(h1));
  EXPECT_FALSE(m.Free(h1));
  EXPECT_FALSE(m.Play(h1));
  EXPECT_FALSE(m.Play(0));
  EXPECT_FALSE(m.Stop(12345));
  const int h3 = m.Add(Samples(dir, "3.wav", 44100, Ramp(10, 1)), VoiceKind::Stream, "3");
  EXPECT_NE(h3, h1);  // a freed handle is not handed out again at once
  m.FreeAll();
  EXPECT_TRUE(m.Voices().empty());
}

// A named pipe is no sound file: it is refused at once, even while a writer
// holds it open with a whole song in it.
TEST(Decoder, RefusesANamedPipe) {
  kestrum::test::TempDir dir;
  const auto pipe = dir / "song.pipe";
  ASSERT_TRUE(kestrum::test::WriteTone(dir / "mono.wav", ToneFormat::Wav16, 8000, 1, 0.5));
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opened read-write, so the open does not wait for a reader. About 8 KB of tone fits in the
  // pipe's buffer (64 KiB by default on Linux), so the write completes.
  const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  const auto bytes = kestrum::test::ReadBytes(dir / "mono.wav");
  EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::string error;
  EXPECT_FALSE(Decoder::OpenFile(pipe.string(), &error));
  // The error must be exactly the text of EINVAL.
  EXPECT_EQ(error, std::strerror(EINVAL));
  ::close(writer);
}

TEST(Mixer, ResamplesToTheOutputRateAndScalesFrequency) {
  kestrum::test::TempDir dir;
  Mixer m;
  // One second at 22050 Hz takes one second of output; at frequency 2, half of it.
  const int slow = m.Add(Samples(dir, "a.wav", 22050, Ramp(22050, 1)), VoiceKind::Song, "a", 1, 1, true);
  const int fast = m.Add(Samples(dir, "b.wav", 22050, Ramp(22050, 1)), VoiceKind::Stream, "b", 1, 2, true);
  // 22050 source frames at frequency 2 end after 22050 output frames; checking 10 frames either
  // side pins the end.
  m.MixFrames(44100 / 2 - 10);
  EXPECT_EQ(m.Voice(fast)->state, VoiceState::Playing);
  m.MixFrames(20);
  EXPECT_EQ(m.Voice(fast)->state, VoiceState::Ended);
  EXPECT_EQ(m.Voice(slow)->state, VoiceState::Playing);
  // The frequency-1 song is at 0.5 s after 22060 output frames.
  EXPECT_NEAR(m.Voice(slow)->position, 0.5, 1e-3);
  m.MixFrames(44100 / 2 + 10);
  EXPECT_EQ(m.Voice(slow)->state, VoiceState::Ended);
}

TEST(Mixer, FrequencyOutsideItsRangeStillEnds) {
  kestrum::test::TempDir dir;
  Mixer m;
  // Zero, negative, NaN, infinite and huge frequencies must all still reach Ended within 442
  // frames.
  const float bad[] = {0.0f, -1.0f, NAN, INFINITY, 1e9f};
  std::vector<int> handles;
  for (float f : bad)
    handles.push_back(m.Add(Samples(dir, "x.wav", 44100, Ramp(441, 1)), VoiceKind::Stream, "x", 1, f, true));
  m.MixFrames(441 + 1);
  for (int h : handles) EXPECT_EQ(m.Voice(h)->state, VoiceState::Ended);
}

TEST(Mixer, ClockStartsAtFirstTickAndNeverMixesBackwards) {
  kestrum::test::TempDir dir;
  Mixer m;
  const int h = m.Add(Samples(dir, "a.wav", 44100, Ramp(44100 * 2, 1)), VoiceKind::Song, "a", 1, 1, true);
  m.AdvanceTo(100.0);  // sets the start only
  EXPECT_EQ(m.FramesMixed(), 0);
  m.AdvanceTo(100.5);
  // Half a second is 22050 frames.
  EXPECT_EQ(m.FramesMixed(), 22050);
  m.AdvanceTo(3.0);  // a new clock: nothing mixed, counting goes on from here
  EXPECT_EQ(m.FramesMixed(), 22050);
  m.AdvanceTo(3.25);
  EXPECT_EQ(m.FramesMixed(), 22050 + 11025);
  m.AdvanceTo(NAN);
  // 33075 frames mixed is 0.75 s, so the NaN tick advanced nothing.
  EXPECT_NEAR(m.Voice(h)->position, 0.75, 1e-6);
  // Silence is free: a long jump with nothing playing only counts.
  m.StopAll();
  m.AdvanceTo(3.25 + 3600.0);
  // One hour adds 158,760,000 frames to the count with nothing mixed.
  EXPECT_EQ(m.FramesMixed(), 22050 + 11025 + 3600LL * 44100);
  EXPECT_EQ(m.LastPeak(), 0.0f);
}

TEST(Mixer, PeakFollowsTheMasterVolume) {
  kestrum::test::TempDir dir;
  const auto path = dir / "tone.ogg";
  ASSERT_TRUE(kestrum::test::WriteTone(path, ToneFormat::Vorbis, 44100, 2, 1.0, 440.0, 0.5));
  for (float master : {1.0f, 0.5f, 0.0f}) {
    Mixer m;
    m.SetMasterVolume(master);
    m.Add(Decoder::OpenFile(path.string(), nullptr), VoiceKind::Song, "tone", 1, 1, true);
    m.MixFrames(22050);
    // LastPeak leaves the peak as it is; TakePeak returns it and resets it, so the second call
    // sees 0.
    EXPECT_NEAR(m.LastPeak(), 0.5f * master, 0.03f) << master;
    EXPECT_NEAR(m.TakePeak(), 0.5f * master, 0.03f);
    EXPECT_EQ(m.TakePeak(), 0.0f);
  }
}

}  // namespace
