// SoundSourceStart, SoundMasterLevel and SoundHalt driving the real sound channel.
#include <functional>

#include "kestrum/sound.h"
#include "testkit.h"
#include "tone.h"

using namespace kestrum;
using namespace kestrum::test;

namespace {

// The DLLs each control declares, in declaration order. In every dependency list they come right
// after the sound channel's GUID entry.
const std::vector<std::string> kBassDlls = {"bass.dll", "basscd.dll", "basswma.dll", "bassflac.dll",
                                            "tags.dll", "MSVCR71.dll", "MSVCP71.dll"};

// For each of the three control types, checks the loaded type's GUIDs and the file it came from.
// It also checks the declared links in order with their accepted types, and the eight
// dependencies: the sound channel first, then the seven DLLs.
TEST(SoundControls, TypesLinksAndDependencies) {
  struct Case {
    const char* type;
    const char* file;
    const char* guid;
    std::vector<std::pair<std::string, std::string>> links;  // display name, accepted type
  } cases[] = {
      {"SoundSourceStart", "SoundSourceStart.so", "7BAF7288-0FC0-4125-B78F-C77D72B6E37D",
       {{"BASS", "BASS"}, {"Bass_Stream", "Bass_Stream"}, {"Play? (0 for load)", "Value"}, {"Load: File Path", "Text"}}},
      {"SoundMasterLevel", "SoundMasterLevel.so", "33A16BFB-56D5-4701-A416-C40CEE4F574C",
       {{"BASS", "BASS"}, {"Volume (0-1)", "Value"}}},
      {"SoundHaltRelease", "SoundHalt.so", "8B4C3A0E-94D0-4586-87DA-5831DB7A3EC3", {{"BASS", "BASS"}}},
  };
  Fixture fx;
  for (const Case& c : cases) {
    const TypeInfo* t = fx.engine.FindOrLoadType(c.type);
    ASSERT_NE(t, nullptr) << c.type;
    EXPECT_EQ(GuidToString(t->type.typeGuid), c.guid);
    // The base type GUID equals the type GUID, as SoundSourceStart's kIdentity passes kTypeGuid
    // for both.
    EXPECT_EQ(t->type.baseTypeGuid, t->type.typeGuid);
    EXPECT_EQ(t->type.flags, 1u);
    EXPECT_EQ(t->type.reserved, 0u);
    EXPECT_EQ(std::filesystem::path(t->file).filename(), c.file);
    Vyr_Channel* ch = fx.Make(c.type);
    EXPECT_STREQ(ch->GetChannelName(), c.type);
    const auto& links = ChannelGraph::DeclaredLinks(ch);
    ASSERT_EQ(links.size(), c.links.size()) << c.type;
    for (std::size_t i = 0; i < links.size(); ++i) {
      EXPECT_EQ(links[i].displayName, c.links[i].first) << c.type << " " << i;
      EXPECT_EQ(links[i].acceptedType.typeName, c.links[i].second) << c.type << " " << i;
      // Each linkIndex must equal its position, which is what lets a control use enum values such
      // as kBass through kPath as GetChild indexes.
      EXPECT_EQ(links[i].linkIndex, static_cast<int>(i));
    }
    const auto& deps = fx.engine.Graph().RecordOf(ch)->dependencies.entries;
    // One channel dependency plus seven DLLs makes eight.
    ASSERT_EQ(deps.size(), 8u) << c.type;
    EXPECT_FALSE(deps[0].isLibrary);
    EXPECT_EQ(deps[0].channelType, kSoundChannelGuid);
    for (std::size_t i = 0; i < kBassDlls.size(); ++i) EXPECT_EQ(deps[i + 1].library, kBassDlls[i]) << c.type;
  }
}

// Each case gets its own sound channel, stream-handle channel, value and text channel. A
// one-second stereo Vorbis file is written into a temporary directory, the text channel starts out
// holding that file's path, and the value starts at 0.
struct Rig {
  Fixture fx;
  TempDir dir;
  // song is built from dir and path from song, so these members must stay declared in this order
  // to be initialised in it.
  std::string song = (dir / "song.ogg").string();
  Zel_SoundChannel* bass = fx.Make<Zel_SoundChannel>("BASS", "bass");
  Zel_StreamHandleChannel* stream = fx.Make<Zel_StreamHandleChannel>("Bass_Stream", "stream");
  Zel_FloatChannel* value = fx.Float(0, "value");
  Zel_StringChannel* path = fx.Text(song, "path");
  // Set by RunTable to the control under test before wire runs.
  Vyr_Channel* control = nullptr;
  Rig() { EXPECT_TRUE(WriteTone(song, ToneFormat::Vorbis, 44100, 2, 1.0)); }
};

// One table row. wire links children by link index and presets values, and runs is how many times
// the control is called. calls builds the sound channel's expected call log from the rig, and
// check, when not null, asserts the end state.
struct Case {
  const char* name;
  const char* type;
  std::function<void(Rig&)> wire;  // links the children and sets what the run finds
  int runs;
  std::function<std::vector<std::string>(Rig&)> calls;
  std::function<void(Rig&)> check;
};

// A stream of the song, loaded before the control runs.
int Preload(Rig& r) {
  // Opens the song straight on the sound channel and then clears the call log. The case's expected
  // calls therefore begin with what the control does, not with this open.
  const int h = r.bass->OpenStreamFile(r.song.c_str());
  r.bass->ClearCalls();
  return h;
}

std::vector<Case> Cases() {
  using V = std::vector<std::string>;
  // Expected log text for opening the rig's song; its path is only known once the rig exists.
  auto open = [](Rig& r) { return "OpenStreamFile(" + r.song + ")"; };
  return {
      {"source: load", "SoundSourceStart",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 1, r.stream);
         r.fx.Link(r.control, 2, r.value);
         r.fx.Link(r.control, 3, r.path);
       },
       1, [=](Rig& r) { return V{"PrepareStream()", open(r)}; },
       [](Rig& r) {
         ASSERT_EQ(r.bass->Voices().size(), 1u);
         EXPECT_EQ(r.stream->GetStreamHandle(), r.bass->Voices()[0].handle);
         EXPECT_EQ(r.bass->Voices()[0].state, "stopped");
       }},
      {"source: load without a play child", "SoundSourceStart",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 1, r.stream);
         r.fx.Link(r.control, 3, r.path);
         // The value is 1 but unlinked, so Start finds no play child and loads anyway.
         r.value->SetFloat(1);
       },
       1, [=](Rig& r) { return V{"PrepareStream()", open(r)}; }, [](Rig& r) { EXPECT_GT(r.stream->GetStreamHandle(), 0); }},
      {"source: load without a path prepares only", "SoundSourceStart",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 1, r.stream);
         r.fx.Link(r.control, 2, r.value);
         // With no path link Start only prepares, so the preset handle 77 must survive.
         r.stream->SetStreamHandle(77);
       },
       1, [](Rig&) { return V{"PrepareStream()"}; }, [](Rig& r) { EXPECT_EQ(r.stream->GetStreamHandle(), 77); }},
      {"source: loading twice keeps the second handle and frees nothing", "SoundSourceStart",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 1, r.stream);
         r.fx.Link(r.control, 3, r.path);
       },
       2, [=](Rig& r) { return V{"PrepareStream()", open(r), "PrepareStream()", open(r)}; },
       [](Rig& r) {
         // Two runs open two streams. The first stays in Voices because loading frees no earlier
         // handle, and the stream channel keeps the second.
         const auto v = r.bass->Voices();
         ASSERT_EQ(v.size(), 2u);
         EXPECT_EQ(r.stream->GetStreamHandle(), v[1].handle);
       }},
      {"source: a file that cannot be opened stores handle 0", "SoundSourceStart",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 1, r.stream);
         r.fx.Link(r.control, 3, r.path);
         // The preset 5 shows that a failed open overwrites the stored handle with the 0 that
         // OpenStreamFile returns.
         r.stream->SetStreamHandle(5);
         r.path->SetString((r.dir.path().string() + "/missing.ogg").c_str());
       },
       1, [](Rig& r) { return V{"PrepareStream()", "OpenStreamFile(" + r.dir.path().string() + "/missing.ogg)"}; },
       [](Rig& r) { EXPECT_EQ(r.stream->GetStreamHandle(), 0); }},
      {"source: play starts the stored handle", "SoundSourceStart",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 1, r.stream);
         r.fx.Link(r.control, 2, r.value);
         r.fx.Link(r.control, 3, r.path);
         // Preload supplies a real handle. 0.5 is above zero, so Start plays that handle instead
         // of loading from the linked path.
         r.stream->SetStreamHandle(Preload(r));
         r.value->SetFloat(0.5f);
       },
       1, [](Rig& r) { return V{"PrepareStream()", "StartStream(" + std::to_string(r.stream->GetStreamHandle()) + ")"}; },
       [](Rig& r) {
         ASSERT_EQ(r.bass->Playing().size(), 1u);
         EXPECT_EQ(r.bass->Playing()[0].handle, r.stream->GetStreamHandle());
       }},
      {"source: play starts a handle no load has set", "SoundSourceStart",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 1, r.stream);
         r.fx.Link(r.control, 2, r.value);
         // Play with no stored handle passes 0 to StartStream, and the error comes from the sound
         // channel, since the control does not check the handle.
         r.value->SetFloat(1);
       },
       1, [](Rig&) { return V{"PrepareStream()", "StartStream(0)"}; },
       [](Rig& r) { EXPECT_EQ(r.fx.Errors(), V{"BASS: no stream has the handle 0"}); }},
      {"source: a negative play value loads", "SoundSourceStart",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 1, r.stream);
         r.fx.Link(r.control, 2, r.value);
         r.fx.Link(r.control, 3, r.path);
         // -1 is not above zero, so it loads just as 0 does.
         r.value->SetFloat(-1);
       },
       1, [=](Rig& r) { return V{"PrepareStream()", open(r)}; }, nullptr},
      {"source: no stream channel, no call", "SoundSourceStart",
       [](Rig& r) {
         // With no stream link Start returns before PrepareStream, so the log stays empty.
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 3, r.path);
       },
       1, [](Rig&) { return V{}; }, nullptr},
      {"source: no sound channel, nothing stored", "SoundSourceStart",
       [](Rig& r) {
         r.fx.Link(r.control, 1, r.stream);
         r.fx.Link(r.control, 3, r.path);
         // With no sound link the preset 9 stays; nothing is opened or stored.
         r.stream->SetStreamHandle(9);
       },
       1, [](Rig&) { return V{}; }, [](Rig& r) { EXPECT_EQ(r.stream->GetStreamHandle(), 9); }},
      {"level: 1.5 passes unchanged, every run", "SoundMasterLevel",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 1, r.value);
         // 1.5 reaches SetMasterVolume unchanged on each of the two runs, yet MasterVolume reads
         // 1.0 afterwards, so any limiting happens in the sound channel.
         r.value->SetFloat(1.5f);
       },
       2, [](Rig&) { return V{"SetMasterVolume(1.5)", "SetMasterVolume(1.5)"}; },
       [](Rig& r) { EXPECT_EQ(r.bass->MasterVolume(), 1.0f); }},
      {"level: -0.2 passes unchanged", "SoundMasterLevel",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 1, r.value);
         // A negative volume is passed through too. The check reads the recorded argument rather
         // than MasterVolume.
         r.value->SetFloat(-0.2f);
       },
       1, [](Rig&) { return V{"SetMasterVolume(-0.2)"}; },
       [](Rig& r) { EXPECT_EQ(r.bass->Calls()[0].value1, -0.2f); }},
      {"level: 0.35", "SoundMasterLevel",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         r.fx.Link(r.control, 1, r.value);
         r.value->SetFloat(0.35f);
       },
       1, [](Rig&) { return V{"SetMasterVolume(0.35)"}; }, [](Rig& r) { EXPECT_EQ(r.bass->MasterVolume(), 0.35f); }},
      {"level: no volume, no call", "SoundMasterLevel", [](Rig& r) { r.fx.Link(r.control, 0, r.bass); }, 1,
       [](Rig&) { return V{}; }, [](Rig& r) { EXPECT_EQ(r.bass->MasterVolume(), 1.0f); }},
      {"level: no sound channel", "SoundMasterLevel", [](Rig& r) { r.fx.Link(r.control, 1, r.value); }, 1,
       [](Rig&) { return V{}; }, nullptr},
      {"halt: stops then frees, every run", "SoundHaltRelease",
       [](Rig& r) {
         r.fx.Link(r.control, 0, r.bass);
         // Starts the preloaded stream directly so the halt has a playing voice, then clears the
         // log again so that start is not counted.
         r.bass->StartStream(Preload(r));
         r.bass->ClearCalls();
       },
       2, [](Rig&) { return V{"StopPlayback()", "FreePlayback()", "StopPlayback()", "FreePlayback()"}; },
       [](Rig& r) { EXPECT_TRUE(r.bass->Voices().empty()); }},
      {"halt: no sound channel", "SoundHaltRelease", [](Rig& r) { r.stream->SetStreamHandle(Preload(r)); }, 1,
       [](Rig&) { return V{}; }, [](Rig& r) { EXPECT_EQ(r.bass->Voices().size(), 1u); }},
  };
}

// Each row builds a fresh Rig, so no state carries between cases. The log is cleared after wiring,
// so calls made while wiring, such as StartStream, are not counted.
TEST(SoundControls, RunTable) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.control = r.fx.Make(c.type);
    c.wire(r);
    r.fx.ClearLog();
    for (int i = 0; i < c.runs; ++i) r.fx.Run(r.control);
    // CallTexts lists, in order, every call the sound channel received during the runs. It is
    // compared whole against the row's expected list.
    EXPECT_EQ(r.bass->CallTexts(), c.calls(r));
    if (c.check) c.check(r);
  }
}

}  // namespace
