// The sound channel and the stream-handle channel, through the engine, on real audio.
#include "kestrum/sound.h"
#include "testkit.h"
#include "tone.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

// Members are built in declaration order, so fx exists before bass is made through it; moving bass
// above fx would call Make on an unbuilt fixture.
struct Rig {
  Fixture fx;
  TempDir dir;
  Zel_SoundChannel* bass = fx.Make<Zel_SoundChannel>(kSoundTypeName, "bass");

  // Writes a 440 Hz tone of the given format to a new file in the rig's folder and returns the
  // file's bytes; counter makes each name distinct (song0, song1, ...), so songs made earlier are
  // not overwritten.
  std::vector<std::uint8_t> Song(ToneFormat f, double seconds, int rate = 44100, int channels = 2,
                                 double amplitude = 0.5) {
    const auto path = dir / ("song" + std::to_string(counter++) + ToneExtension(f));
    // A failed write is reported but does not stop the test, so the case that follows fails on its
    // own.
    EXPECT_TRUE(WriteTone(path, f, rate, channels, seconds, 440.0, amplitude));
    return ReadBytes(path);
  }
  // Runs frames of 1/60 s; the first frame only starts the output's clock.
  void Frames(int n) {
    for (int i = 0; i < n; ++i) fx.engine.Frames().RunFrame();
  }
  int counter = 0;
};

}  // namespace

// Checks the type records the engine registers for sound, and that sound channels of one engine
// share one output object and its master volume.
TEST(SoundChannel, TypesAndTheSharedOutput) {
  Fixture fx;
  const TypeInfo* bass = fx.engine.FindType("BASS");
  ASSERT_NE(bass, nullptr);
  EXPECT_EQ(GuidToString(bass->type.typeGuid), "3B1F74D6-65D7-4B91-9114-827027E4500D");
  EXPECT_TRUE(bass->builtin);
  const TypeInfo* stream = fx.engine.FindType("Bass_Stream");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(GuidToString(stream->type.typeGuid), "A3B27F92-27C6-4E4A-B805-8AA68F23A82A");

  // Two sound channels of one engine play through one output.
  auto* a = fx.Make<Zel_SoundChannel>("BASS");
  auto* b = fx.Make<Zel_SoundChannel>("BASS");
  EXPECT_STREQ(a->GetChannelName(), "BASS");
  // Addresses are compared, so both channels hold the same output, not equal copies.
  EXPECT_EQ(&a->Output(), &b->Output());
  a->SetMasterVolume(0.25f);
  // The volume set through a is read back through b, so master volume belongs to the shared
  // output, not to a channel.
  EXPECT_EQ(b->MasterVolume(), 0.25f);
  // Another engine has an output of its own.
  Fixture other;
  auto* c = other.Make<Zel_SoundChannel>("BASS");
  EXPECT_NE(&a->Output(), &c->Output());
  // A separate engine starts at full volume, untouched by the 0.25 set on the first engine's
  // output.
  EXPECT_EQ(c->MasterVolume(), 1.0f);

  auto* h = fx.Make<Zel_StreamHandleChannel>("Bass_Stream");
  // The stream handle starts at zero and reads back exactly what was set.
  EXPECT_EQ(h->GetStreamHandle(), 0);
  h->SetStreamHandle(42);
  EXPECT_EQ(h->GetStreamHandle(), 42);
}

TEST(SoundChannel, SongLengthIsRealForEveryFormat) {
  Rig r;
  struct Case {
    ToneFormat format;
    double seconds, tolerance;
  } cases[] = {{ToneFormat::Wav16, 1.25, 1e-6},
               {ToneFormat::Flac, 2.5, 1e-6},
               {ToneFormat::Vorbis, 3.0, 1e-3},
               {ToneFormat::Mp3, 2.0, 0.1}};
  for (const Case& c : cases) {
    const auto bytes = r.Song(c.format, c.seconds);
    // With both flags true the call only measures: it returns the length in seconds and starts no
    // voice, as the check after the loop shows.
    const float length = r.bass->PlayFromMemory(bytes.data(), 1, true, true, static_cast<DWORD>(bytes.size()));
    EXPECT_NEAR(length, c.seconds, c.tolerance) << ToneExtension(c.format);
  }
  // Measuring plays nothing.
  EXPECT_TRUE(r.bass->Voices().empty());
  EXPECT_EQ(r.fx.Errors(), std::vector<std::string>{});
}

TEST(SoundChannel, PlayingASongFromMemory) {
  Rig r;
  auto bytes = r.Song(ToneFormat::Vorbis, 2.0);
  // With both flags false the song plays, and the call still returns its length.
  const float length = r.bass->PlayFromMemory(bytes.data(), 1, false, false, static_cast<DWORD>(bytes.size()));
  EXPECT_NEAR(length, 2.0f, 1e-3f);
  const int song = r.bass->CurrentSong();
  ASSERT_NE(song, 0);
  // The channel keeps its own copy: the caller's bytes may go.
  std::fill(bytes.begin(), bytes.end(), 0);
  bytes.clear();
  bytes.shrink_to_fit();

  // The first frame only starts the clock, so the next 60 frames of 1/60 s bring the position to
  // 1.0 s.
  r.Frames(61);  // one second
  auto playing = r.bass->Playing();
  ASSERT_EQ(playing.size(), 1u);
  EXPECT_EQ(playing[0].handle, song);
  EXPECT_EQ(playing[0].kind, "song");
  EXPECT_EQ(playing[0].source, "memory");
  EXPECT_NEAR(playing[0].position, 1.0, 0.001);
  // The tone was written at amplitude 0.5 and master volume is 1, so the peak is about 0.5.
  EXPECT_NEAR(r.bass->TakePeak(), 0.5f, 0.03f);

  // A second song replaces the first.
  const auto next = r.Song(ToneFormat::Flac, 1.0);
  r.bass->PlayFromMemory(next.data(), 1, false, true, static_cast<DWORD>(next.size()));
  EXPECT_NE(r.bass->CurrentSong(), song);
  // Only one voice remains, and it is the new song: the first song's voice is gone, not left
  // beside it.
  ASSERT_EQ(r.bass->Voices().size(), 1u);
  EXPECT_EQ(r.bass->Voices()[0].handle, r.bass->CurrentSong());

  // It plays to its end and stays there.
  r.Frames(70);
  ASSERT_EQ(r.bass->Voices().size(), 1u);
  EXPECT_EQ(r.bass->Voices()[0].state, "ended");
  EXPECT_NEAR(r.bass->Voices()[0].position, 1.0, 1e-6);
}

// Each bad input (junk measured or played, a 40-byte Vorbis head, a null pointer with a size, a
// zero size) must return 0, log exactly one error and leave no current song.
TEST(SoundChannel, BytesThatAreNotASong) {
  Rig r;
  const std::vector<std::uint8_t> junk(5000, 0x33);
  auto bytes = r.Song(ToneFormat::Vorbis, 1.0);
  const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + 40);
  struct Case {
    const void* data;
    std::size_t size;
    bool measure;
  } cases[] = {{junk.data(), junk.size(), true},  {junk.data(), junk.size(), false}, {cut.data(), cut.size(), false},
               {nullptr, 100, false},             {junk.data(), 0, true}};
  for (const Case& c : cases) {
    // The log is cleared per case so each case's error count is its own.
    r.fx.ClearLog();
    EXPECT_EQ(r.bass->PlayFromMemory(c.data, 0, c.measure, c.measure, static_cast<DWORD>(c.size)), 0.0f);
    EXPECT_EQ(r.fx.Errors().size(), 1u);
    EXPECT_EQ(r.bass->CurrentSong(), 0);
  }
  r.fx.ClearLog();
  // A sound effect from junk returns 0 and adds no voice.
  EXPECT_EQ(r.bass->PlaySoundEffect(junk.data(), static_cast<DWORD>(junk.size()), 0.5f, 1.0f), 0);
  EXPECT_EQ(r.fx.Errors().size(), 1u);
  EXPECT_TRUE(r.bass->Voices().empty());
}

TEST(SoundChannel, EffectsPlayAtTheirVolumeAndGo) {
  Rig r;
  // A 0.2 s mono tone at 22050 Hz and amplitude 0.8.
  const auto fx1 = r.Song(ToneFormat::Wav16, 0.2, 22050, 1, 0.8);
  // A played effect returns 1, not a voice handle.
  EXPECT_EQ(r.bass->PlaySoundEffect(fx1.data(), static_cast<DWORD>(fx1.size()), 0.5f, 1.0f), 1);
  r.Frames(1);
  // One frame started the clock; six more make 0.1 s, inside the 0.2 s effect.
  r.Frames(6);  // 0.1 s
  auto voices = r.bass->Voices();
  ASSERT_EQ(voices.size(), 1u);
  EXPECT_EQ(voices[0].kind, "effect");
  EXPECT_EQ(voices[0].volume, 0.5f);
  // Amplitude 0.8 at effect volume 0.5 gives a peak of 0.4.
  EXPECT_NEAR(r.bass->TakePeak(), 0.4f, 0.01f);
  r.Frames(12);
  // After 18 running frames (0.3 s) the finished effect is removed, unlike a song, which stays as
  // ended.
  EXPECT_TRUE(r.bass->Voices().empty());

  // Twice the frequency plays in half the time.
  EXPECT_EQ(r.bass->PlaySoundEffect(fx1.data(), static_cast<DWORD>(fx1.size()), 1.0f, 2.0f), 1);
  // At twice the frequency the 0.2 s effect lasts 0.1 s: the clock already runs, so 5 frames
  // (about 0.083 s) leave it playing and 7 (about 0.117 s) end it.
  r.Frames(5);
  ASSERT_EQ(r.bass->Voices().size(), 1u);
  EXPECT_EQ(r.bass->Voices()[0].frequency, 2.0f);
  r.Frames(2);
  EXPECT_TRUE(r.bass->Voices().empty());
}

TEST(SoundChannel, StreamsOpenStartStopAndFree) {
  Rig r;
  // The file on disk is named with the two UTF-8 bytes for é.
  const auto path = r.dir / "caf\xC3\xA9.flac";  // "café" in UTF-8 on disk
  ASSERT_TRUE(WriteTone(path, ToneFormat::Flac, 44100, 2, 2.0));
  // The same name with é as the single byte 0xE9, as in Latin-1; the voice's source later equals
  // the UTF-8 path, so the channel finds the file under its on-disk name.
  const std::string ansi = (r.dir.path().string() + "/caf\xE9.flac");

  // Opening gives a positive handle and a voice that stays stopped until StartStream.
  const int h = r.bass->OpenStreamFile(ansi.c_str());
  ASSERT_GT(h, 0);
  auto v = r.bass->Voices();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].kind, "stream");
  EXPECT_EQ(v[0].state, "stopped");
  EXPECT_EQ(v[0].source, path.string());
  EXPECT_NEAR(v[0].length, 2.0, 1e-9);

  EXPECT_EQ(r.bass->StartStream(h), 1);
  // One frame starts the clock, 30 more make 0.5 s.
  r.Frames(31);  // half a second
  EXPECT_NEAR(r.bass->Voices()[0].position, 0.5, 0.001);
  r.bass->StopPlayback();
  EXPECT_EQ(r.bass->Voices()[0].state, "stopped");
  // While stopped the position holds at 0.5 s; starting again resumes from there, so 30 more
  // frames reach 1.0 s rather than 0.5 s.
  r.Frames(30);
  EXPECT_NEAR(r.bass->Voices()[0].position, 0.5, 0.001);
  EXPECT_EQ(r.bass->StartStream(h), 1);
  r.Frames(30);
  EXPECT_NEAR(r.bass->Voices()[0].position, 1.0, 0.001);

  const int h2 = r.bass->OpenStreamFile(ansi.c_str());
  EXPECT_NE(h2, h);
  // FreePlayback drops every voice, so the first handle no longer names a stream and starting it
  // fails with the logged line checked below.
  r.bass->FreePlayback();
  EXPECT_TRUE(r.bass->Voices().empty());
  r.fx.ClearLog();
  EXPECT_EQ(r.bass->StartStream(h), 0);
  EXPECT_EQ(r.fx.Errors(), (std::vector<std::string>{"BASS: no stream has the handle " + std::to_string(h)}));

  r.fx.ClearLog();
  // A missing file, an empty name and a null name each return 0 and log one error apiece, three in
  // all.
  EXPECT_EQ(r.bass->OpenStreamFile((r.dir.path().string() + "/missing.ogg").c_str()), 0);
  EXPECT_EQ(r.bass->OpenStreamFile(""), 0);
  EXPECT_EQ(r.bass->OpenStreamFile(nullptr), 0);
  EXPECT_EQ(r.fx.Errors().size(), 3u);
  EXPECT_TRUE(r.bass->Voices().empty());
}

TEST(SoundChannel, MasterVolumeScalesWhatPlays) {
  struct Case {
    // The held volume is the set value clamped to 0..1 (1.5 gives 1, -0.2 gives 0), and the peak
    // is the song's 0.5 amplitude times the held volume.
    float set, held, peak;
  } cases[] = {{1.0f, 1.0f, 0.5f}, {0.5f, 0.5f, 0.25f}, {0.0f, 0.0f, 0.0f}, {1.5f, 1.0f, 0.5f}, {-0.2f, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    // A new rig per case gives a new engine and so a new output, so no volume carries over from
    // the case before.
    Rig r;
    const auto bytes = r.Song(ToneFormat::Vorbis, 1.0);
    r.bass->SetMasterVolume(c.set);
    EXPECT_EQ(r.bass->MasterVolume(), c.held) << c.set;
    r.bass->PlayFromMemory(bytes.data(), 1, false, false, static_cast<DWORD>(bytes.size()));
    r.Frames(20);
    EXPECT_NEAR(r.bass->TakePeak(), c.peak, 0.03f) << c.set;
    // The channel still tells what it was asked.
    EXPECT_EQ(r.bass->Calls().front().value1, c.set);
  }
}

TEST(SoundChannel, CallRecordReadsBack) {
  Rig r;
  const auto bytes = r.Song(ToneFormat::Wav16, 0.1);
  r.bass->PrepareStream();
  // In the record below the flags print as 1 and 0 and the second argument appears as type=7.
  r.bass->PlayFromMemory(bytes.data(), 7, true, false, static_cast<DWORD>(bytes.size()));
  r.bass->PlaySoundEffect(bytes.data(), static_cast<DWORD>(bytes.size()), 0.5f, 1.25f);
  // An unknown handle is still recorded as called.
  r.bass->StartStream(-3);
  r.bass->SetMasterVolume(-0.2f);
  r.bass->StopPlayback();
  r.bass->FreePlayback();
  const std::string size = std::to_string(bytes.size());
  EXPECT_EQ(r.bass->CallTexts(),
            (std::vector<std::string>{"PrepareStream()", "PlayFromMemory(type=7, 1, 0, size=" + size + ")",
                                      "PlaySoundEffect(size=" + size + ", 0.5, 1.25)", "StartStream(-3)",
                                      "SetMasterVolume(-0.2)", "StopPlayback()", "FreePlayback()"}));
  // The record holds the caller's data pointer itself.
  EXPECT_EQ(r.bass->Calls()[1].data, bytes.data());
  r.bass->ClearCalls();
  EXPECT_TRUE(r.bass->Calls().empty());
}
