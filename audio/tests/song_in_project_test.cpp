// The example project that carries its song: it plays with no song file anywhere.
#include "kestrum/sound.h"
#include "store_file.h"
#include "testkit.h"
#include "tone.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

const std::string kExample = std::string(KESTRUM_SOURCE_DIR) + "/examples/song-in-project.json";

// Loads the example project. The first frame must measure the song it carries at about eight
// seconds and leave the master volume at 0.8 before any playback is checked.
TEST(SongInProject, PlaysTheSongItCarries) {
  Fixture fx;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProject(kExample)));
  auto* bass = static_cast<Zel_SoundChannel*>(fx.engine.Graph().FindChannel("bass"));
  auto* length = static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("song-length"));
  ASSERT_NE(bass, nullptr);

  fx.engine.Frames().RunFrame();
  EXPECT_NEAR(length->GetFloat(), 8.0f, 0.01f);
  EXPECT_EQ(bass->MasterVolume(), 0.8f);
  // Two seconds of frames: the song plays once, later runs only measure it.
  for (int i = 0; i < 120; ++i) fx.engine.Frames().RunFrame();
  const auto playing = bass->Playing();
  ASSERT_EQ(playing.size(), 1u);
  EXPECT_EQ(playing[0].kind, "song");
  // 120 frames after the first one put the song at 2.0 s, which is 60 frames per second; the
  // tolerance is one millisecond.
  EXPECT_NEAR(playing[0].position, 2.0, 0.001);
  EXPECT_GT(bass->TakePeak(), 0.1f);
  EXPECT_EQ(fx.Errors(), std::vector<std::string>{});
  EXPECT_EQ(fx.Infos(), std::vector<std::string>{"BASS: playing a song of 8.00 s from memory"});

  // The halt channel stops the song and frees it.
  fx.Run(fx.engine.Graph().FindChannel("halt"));
  EXPECT_TRUE(bass->Voices().empty());
  EXPECT_EQ(fx.Infos().back(), "BASS: stopped the song at 2.00 s of 8.00 s");
}

// Stores a three-second FLAC into a copy of the example's store channel, deletes the FLAC, and
// then reloads the project. A song length of 3.0 s can then only come from bytes the project
// itself now holds.
TEST(SongInProject, StoreCommandPutsAFileIntoTheProject) {
  TempDir dir;
  const auto project = dir / "project.json";
  std::filesystem::copy_file(kExample, project);
  const auto song = dir / "other.flac";
  ASSERT_TRUE(WriteTone(song, ToneFormat::Flac, 44100, 1, 3.0));
  {
    Engine engine;
    engine.UsePluginFolder(KESTRUM_PLUGIN_DIR);  // as the host's store command does
    std::string error;
    ASSERT_TRUE(StoreFileInProject(engine, project, "store", song, &error)) << error;
  }
  std::filesystem::remove(song);
  Fixture fx;
  std::string error;
  ASSERT_TRUE(Succeeded(fx.engine.LoadProject(project)));
  fx.engine.Frames().RunFrame();
  EXPECT_NEAR(static_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel("song-length"))->GetFloat(), 3.0f, 1e-4f);
}

// Every refusal is tried against the same project copy, and each must leave the project's bytes
// exactly as they were.
TEST(SongInProject, StoreCommandRefusals) {
  TempDir dir;
  const auto project = dir / "project.json";
  std::filesystem::copy_file(kExample, project);
  // The untouched project's bytes, compared after each refused store.
  const auto before = ReadBytes(project);
  WriteTone(dir / "song.wav", ToneFormat::Wav16, 8000, 1, 0.1);
  struct Case {
    std::string channel;
    std::filesystem::path file;
    std::string error;
  } cases[] = {
      {"nope", dir / "song.wav", "no channel \"nope\" in the project"},
      {"cue", dir / "song.wav", "channel \"cue\" is a \"SoundMemoryCue\", not a \"ByteStore\""},
      {"store", dir / "missing.ogg",
       (dir / "missing.ogg").string() + ": No such file or directory"},
      {"store", dir / "\xE4\xB8\xAD.ogg",
       (dir / "\xE4\xB8\xAD.ogg").string() + ": the name holds a character the ANSI code page (Windows-1252) lacks"},
  };
  for (const Case& c : cases) {
    Engine engine;
    engine.UsePluginFolder(KESTRUM_PLUGIN_DIR);  // as the host's store command does
    std::string error;
    EXPECT_FALSE(StoreFileInProject(engine, project, c.channel, c.file, &error)) << c.channel;
    // The error text is compared exactly, so rewording any of the store command's messages breaks
    // this test.
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ReadBytes(project), before) << c.channel;
  }
}

}  // namespace
