// SoundMemoryCue with a real ByteStore and the real sound channel.
#include <fstream>
#include <functional>

#include "ByteStore.h"
#include "kestrum/sound.h"
#include "testkit.h"
#include "tone.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

// The same order as the plugin's links; LinkAll uses these values as indices into its kids array.
enum Link { kBass, kStore, kType, kOut, kNoPlayback, kEffect, kVolume, kFrequency };

// Every input starts set: type 1, no-playback 0, effect 0, volume 0.8 and frequency 1.5. out
// starts at -1 so a write shows. The store holds a 2-second Vorbis tone, and size keeps its byte
// count as text for the expected call strings.
struct Rig {
  Fixture fx;
  TempDir dir;
  Vyr_Channel* cue = fx.Make("SoundMemoryCue", "cue");
  Zel_SoundChannel* bass = fx.Make<Zel_SoundChannel>("BASS", "bass");
  ByteStore* store = fx.Make<ByteStore>("ByteStore", "store");
  Zel_FloatChannel* type = fx.Float(1, "type");
  Zel_FloatChannel* out = fx.Float(-1, "out");
  Zel_FloatChannel* noPlayback = fx.Float(0, "noPlayback");
  Zel_FloatChannel* effect = fx.Float(0, "effect");
  Zel_FloatChannel* volume = fx.Float(0.8f, "volume");
  Zel_FloatChannel* frequency = fx.Float(1.5f, "frequency");
  std::string size;

  Rig() {
    const auto song = dir / "song.ogg";
    EXPECT_TRUE(WriteTone(song, ToneFormat::Vorbis, 44100, 2, 2.0));
    std::string p = song.string();
    store->StoreFile(p.data());
    size = std::to_string(store->GetDataSize());
    fx.ClearLog();
  }
  // Only the listed indices are linked; this is how cases leave links missing.
  void LinkAll(const std::vector<int>& links) {
    Vyr_Channel* kids[] = {bass, store, type, out, noPlayback, effect, volume, frequency};
    for (int i : links) fx.Link(cue, i, kids[i]);
  }
};

TEST(SoundMemoryCue, TypeLinksAndDependencies) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("SoundMemoryCue");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(GuidToString(t->type.typeGuid), "91401116-EE76-47A7-B3A4-50C60EDB43A6");
  EXPECT_EQ(t->type.baseTypeGuid, t->type.typeGuid);
  EXPECT_EQ(t->type.flags, 1u);
  EXPECT_EQ(t->type.reserved, 0u);
  EXPECT_EQ(std::filesystem::path(t->file).filename(), "SoundMemoryCue.so");
  Vyr_Channel* cue = fx.Make("SoundMemoryCue");
  EXPECT_STREQ(cue->GetChannelName(), "SoundMemoryCue");
  const std::pair<const char*, const char*> want[] = {
      {"BASS", "BASS"},
      {"ByteStore", "ByteStore"},
      {"Type (0-WMA/MP3, 1-OGG,AAC,MP4/MPA,ALAC,FLAC", "Value"},
      {"OUT: SongLength", "Value"},
      {"No Playback? (1 to just get song length)", "Value"},
      {"Sound Effect?", "Value"},
      {"Volume Scaler (optional)", "Value"},
      {"Frequency Scaler (optional)", "Value"}};
  const auto& links = ChannelGraph::DeclaredLinks(cue);
  ASSERT_EQ(links.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_STREQ(links[i].displayName, want[i].first);
    EXPECT_STREQ(links[i].acceptedType.typeName, want[i].second);
    EXPECT_EQ(links[i].linkIndex, static_cast<int>(i));
  }
  EXPECT_EQ(links[1].acceptedType.typeGuid, kByteStoreTypeGuid);
  EXPECT_EQ(links[0].acceptedType.typeGuid, kSoundChannelGuid);

  const auto& deps = fx.engine.Graph().RecordOf(cue)->dependencies.entries;
  // Nine entries: the two channel types first, then the seven libraries in the order they are
  // added.
  ASSERT_EQ(deps.size(), 9u);
  EXPECT_EQ(deps[0].channelType, kByteStoreTypeGuid);
  EXPECT_EQ(deps[1].channelType, kSoundChannelGuid);
  const char* dlls[] = {"bass.dll", "basscd.dll", "basswma.dll", "bassflac.dll", "tags.dll", "MSVCR71.dll", "MSVCP71.dll"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(deps[static_cast<std::size_t>(i) + 2].library, dlls[i]);
}

TEST(SoundMemoryCue, BranchTable) {
  struct Case {
    const char* name;
    std::vector<int> links;
    float noPlayback, effect;
    std::function<std::string(const std::string& size)> call;  // empty: no call
    bool outWritten;
    const char* playing;  // the kind of what plays afterwards, or ""
  } cases[] = {
      {"song plays", {0, 1, 2, 3, 4, 5}, 0, 0, [](auto s) { return "PlayFromMemory(type=1, 0, 0, size=" + s + ")"; },
       true, "song"},
      {"song without the optional flags", {0, 1, 2, 3}, 0, 0,
       [](auto s) { return "PlayFromMemory(type=1, 0, 0, size=" + s + ")"; }, true, "song"},
      {"measure only", {0, 1, 2, 3, 4}, 1, 0, [](auto s) { return "PlayFromMemory(type=1, 1, 1, size=" + s + ")"; },
       true, ""},
      {"any value above 0 measures", {0, 1, 2, 3, 4}, 0.25f, 0,
       [](auto s) { return "PlayFromMemory(type=1, 1, 1, size=" + s + ")"; }, true, ""},
      {"a negative no-playback value plays", {0, 1, 2, 3, 4}, -1, 0,
       [](auto s) { return "PlayFromMemory(type=1, 0, 0, size=" + s + ")"; }, true, "song"},
      {"effect wins over a full song set-up", {0, 1, 2, 3, 4, 5, 6, 7}, 1, 1,
       [](auto s) { return "PlaySoundEffect(size=" + s + ", 0.8, 1.5)"; }, false, "effect"},
      {"effect defaults", {0, 1, 5}, 0, 1, [](auto s) { return "PlaySoundEffect(size=" + s + ", 0.5, 1)"; }, false,
       "effect"},
      {"a negative effect value is a song", {0, 1, 2, 3, 5}, 0, -2,
       [](auto s) { return "PlayFromMemory(type=1, 0, 0, size=" + s + ")"; }, true, "song"},
      {"effect without the store", {0, 5, 6, 7}, 0, 1, nullptr, false, ""},
      {"song without OUT: SongLength", {0, 1, 2, 4}, 0, 0, nullptr, false, ""},
      {"song without the type", {0, 1, 3}, 0, 0, nullptr, false, ""},
      {"song without the store", {0, 2, 3}, 0, 0, nullptr, false, ""},
      {"nothing without the sound channel", {1, 2, 3, 4, 5}, 0, 0, nullptr, false, ""},
  };
  // A fresh Rig for each case, so nothing played or logged carries over between cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.noPlayback->SetFloat(c.noPlayback);
    r.effect->SetFloat(c.effect);
    r.LinkAll(c.links);
    r.fx.Run(r.cue);
    const auto calls = r.bass->CallTexts();
    if (c.call) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0], c.call(r.size));
      // The sound channel receives the store's own buffer pointer, not a copy.
      EXPECT_EQ(r.bass->Calls()[0].data, r.store->GetData());
    } else {
      EXPECT_TRUE(calls.empty());
    }
    // A written length is close to 2.0, the tone's duration; otherwise out keeps its -1.
    if (c.outWritten)
      EXPECT_NEAR(r.out->GetFloat(), 2.0f, 1e-3f);
    else
      EXPECT_EQ(r.out->GetFloat(), -1.0f);
    const auto playing = r.bass->Playing();
    if (*c.playing) {
      ASSERT_EQ(playing.size(), 1u);
      EXPECT_EQ(playing[0].kind, c.playing);
    } else {
      EXPECT_TRUE(playing.empty());
    }
    EXPECT_TRUE(r.fx.Errors().empty());
  }
}

TEST(SoundMemoryCue, TypeIsTruncatedTowardZero) {
  struct Case {
    float value;
    int passed;
  } cases[] = {{0.9f, 0}, {1.7f, 1}, {-0.5f, 0}, {-1.5f, -1}, {1.0f, 1}, {NAN, INT32_MIN}, {3e9f, INT32_MIN}};
  // Each case only measures, so the call is recorded without starting playback, and the recorded
  // number is the truncated type.
  for (const Case& c : cases) {
    Rig r;
    r.LinkAll({0, 1, 2, 3, 4});
    r.noPlayback->SetFloat(1);
    r.type->SetFloat(c.value);
    r.fx.Run(r.cue);
    ASSERT_EQ(r.bass->Calls().size(), 1u) << c.value;
    EXPECT_EQ(r.bass->Calls()[0].number, c.passed) << c.value;
    // The type selects nothing: the content decides, so the length is real.
    EXPECT_NEAR(r.out->GetFloat(), 2.0f, 1e-3f) << c.value;
  }
}

TEST(SoundMemoryCue, SongFromTheStorePlaysThroughTheFrames) {
  Rig r;
  r.LinkAll({0, 1, 2, 3});
  // With an empty run list, each frame moves playback on without running any channel again.
  r.fx.engine.Frames().SetRunList({});
  r.fx.Run(r.cue);
  for (int i = 0; i < 31; ++i) r.fx.engine.Frames().RunFrame();
  ASSERT_EQ(r.bass->Playing().size(), 1u);
  // After 31 frames the test expects the song position at 0.5 and a peak level near 0.5.
  EXPECT_NEAR(r.bass->Playing()[0].position, 0.5, 0.001);
  EXPECT_NEAR(r.bass->TakePeak(), 0.5f, 0.03f);

  // A store that holds no song: the sound channel says so and the length is 0.
  const auto junk = r.dir / "junk.bin";
  { std::ofstream(junk) << std::string(1000, 'x'); }
  std::string p = junk.string();
  // 1000 'x' bytes store without trouble but are no song. The sound channel logs one error, and
  // the length becomes 0.
  r.store->StoreFile(p.data());
  r.fx.ClearLog();
  r.fx.Run(r.cue);
  EXPECT_EQ(r.out->GetFloat(), 0.0f);
  ASSERT_EQ(r.fx.Errors().size(), 1u);
  EXPECT_EQ(r.fx.Errors()[0].rfind("BASS: the song cannot be decoded", 0), 0u);

  // An empty store hands on size 0; the sound channel refuses it.
  const auto empty = r.dir / "empty.bin";
  { std::ofstream(empty).close(); }
  p = empty.string();
  // An empty file gives a size of 0, which the sound channel refuses with its own message.
  r.store->StoreFile(p.data());
  r.fx.ClearLog();
  r.fx.Run(r.cue);
  EXPECT_EQ(r.out->GetFloat(), 0.0f);
  EXPECT_EQ(r.fx.Errors(), std::vector<std::string>{"BASS: no song bytes to play"});
}

}  // namespace
