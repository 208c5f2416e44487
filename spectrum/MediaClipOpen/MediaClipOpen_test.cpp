/*
 * Tests the MediaClipOpen channel through the engine test fixture. It covers the type record,
 * links and dependencies, every mix of linked core, path, flush and output against a recording
 * core, and path conversion to UTF-8. It ends with a real movie core that opens and plays
 * generated songs. Fixture helpers make value and text channels and link them by index. Adopt
 * hands a hand-built channel to the engine, which then owns it. Each case builds its own fixture,
 * so no case sees another's channels or log.
 */
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kestrum/movie_core.h"
#include "songgen.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

constexpr GUID kTypeGuid = MakeGuid("6B001D77-4E0A-4DFC-9665-C16E337EDE4B");

// A movie core that records what it is asked and answers as scripted.
class RecordingCore : public Zel_MovieCoreChannel {
 public:
  bool OpenClip(const char* path) override {
    calls.push_back("open:" + std::string(path));
    return openResult;
  }
  bool CloseClip() override {
    calls.push_back("close");
    return closeResult;
  }
  // Each call appends one entry, an open with its path, so a test compares the whole sequence of
  // calls.
  std::vector<std::string> calls;
  bool openResult = true;
  bool closeResult = true;
};

// A text channel whose wide text is null.
class NullWideText : public Zel_StringChannel {
 public:
  // Null instead of text shows that the opener still opens, with an empty path.
  const char16_t* GetWString() override { return nullptr; }
};

template <class T>
T* Adopt(Fixture& fx, T* channel, const char* typeName, const GUID& guid) {
  // The engine takes ownership; the raw pointer returned stays usable while the fixture lives.
  fx.engine.Adopt(std::unique_ptr<Vyr_Channel>(channel), MakeChannelType(typeName, guid, guid));
  return channel;
}

RecordingCore* AddRecordingCore(Fixture& fx) {
  return Adopt(fx, new RecordingCore, kMovieCoreTypeName, kMovieCoreGuid);
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/MediaClipOpen-XXXXXX";
    // mkdtemp replaces the XXXXXX in place with a unique name and creates the folder; the
    // destructor removes it with everything inside.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

}  // namespace

TEST(MediaClipOpen, TypeRecordLinksAndDependencies) {
  Fixture fx;
  const TypeInfo* t = fx.engine.FindOrLoadType("MediaClipOpen");
  ASSERT_NE(t, nullptr);
  // The plugin's one GUID is both its type and its base type.
  EXPECT_EQ(t->type.typeGuid, kTypeGuid);
  EXPECT_EQ(t->type.baseTypeGuid, kTypeGuid);
  EXPECT_EQ(t->type.flags, 1u);
  EXPECT_EQ(fs::path(t->file).filename(), "MediaClipOpen.so");

  Vyr_Channel* opener = fx.Make("MediaClipOpen");
  ASSERT_NE(opener, nullptr);
  EXPECT_STREQ(opener->GetChannelName(), "MediaClipOpen");
  const auto& links = ChannelGraph::DeclaredLinks(opener);
  ASSERT_EQ(links.size(), 4u);
  struct Want {
    const char* name;
    const char* type;
    GUID guid;
  };
  // Expected links in the enum order the plugin declares, each carrying the index it was declared
  // at.
  const Want want[4] = {{"QuickTime_Core", "QuickTime_Core", kMovieCoreGuid},
                        {"File Path", "Text", kStringChannelGuid},
                        {"Flush? (0 to Load)", "Value", kFloatChannelGuid},
                        {"OUT: success?", "Value", kFloatChannelGuid}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(links[i].displayName, want[i].name) << i;
    EXPECT_STREQ(links[i].acceptedType.typeName, want[i].type) << i;
    EXPECT_EQ(links[i].acceptedType.typeGuid, want[i].guid) << i;
    EXPECT_EQ(links[i].linkIndex, i);
  }

  const auto& deps = fx.engine.Graph().RecordOf(opener)->dependencies.entries;
  // One channel-type dependency on the movie core, then two libraries, in the order
  // DoDependencyInit adds them.
  ASSERT_EQ(deps.size(), 3u);
  EXPECT_FALSE(deps[0].isLibrary);
  EXPECT_EQ(deps[0].channelType, kMovieCoreGuid);
  EXPECT_EQ(deps[1].library, "MSVCR71.dll");
  EXPECT_EQ(deps[2].library, "MSVCP71.dll");
}

TEST(MediaClipOpen, OpenCloseAndFlushTable) {
  struct Case {
    const char* name;
    bool core;
    bool path;
    std::optional<float> flush;  // none: no flush child
    bool out;
    bool openResult;
    bool closeResult;
    std::vector<std::string> calls;
    float success;  // what "OUT: success?" holds after the run (-7: untouched)
  };
  // Flush decides only when it is linked: above zero closes even with a path, and zero, negative
  // or unlinked loads. Success is 1 only when the core's call returned true, and 0 whenever
  // nothing was called.
  const std::vector<Case> cases = {
      {"no flush child loads", true, true, std::nullopt, true, true, true, {"open:song.wav"}, 1},
      {"flush 0 loads", true, true, 0.0f, true, true, true, {"open:song.wav"}, 1},
      {"negative flush loads", true, true, -1.0f, true, true, true, {"open:song.wav"}, 1},
      {"flush above 0 closes despite a path", true, true, 0.1f, true, true, true, {"close"}, 1},
      {"flush without a path closes", true, false, 1.0f, true, true, true, {"close"}, 1},
      {"failed open", true, true, 0.0f, true, false, true, {"open:song.wav"}, 0},
      {"failed close", true, true, 2.0f, true, true, false, {"close"}, 0},
      {"load without a path", true, false, 0.0f, true, true, true, {}, 0},
      {"no movie core", false, true, 0.0f, true, true, true, {}, 0},
      {"no movie core, flushing", false, true, 1.0f, true, true, true, {}, 0},
      {"no success child still opens", true, true, 0.0f, false, true, true, {"open:song.wav"}, -7},
      {"no success child still closes", true, true, 1.0f, false, true, true, {"close"}, -7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    Vyr_Channel* opener = fx.Make("MediaClipOpen");
    // The core is always adopted, so core->calls can be checked, but it is linked only when the
    // case asks.
    RecordingCore* core = AddRecordingCore(fx);
    core->openResult = c.openResult;
    core->closeResult = c.closeResult;
    // -7 is neither 0 nor 1, so a value still at -7 shows the output was never written.
    Zel_FloatChannel* success = fx.Float(-7);
    if (c.core) fx.Link(opener, 0, core);
    if (c.path) fx.Link(opener, 1, fx.WideText(u"song.wav"));
    if (c.flush) fx.Link(opener, 2, fx.Float(*c.flush));
    if (c.out) fx.Link(opener, 3, success);
    fx.ClearLog();  // only this run's lines
    fx.Run(opener);
    EXPECT_EQ(core->calls, c.calls);
    EXPECT_EQ(success->GetFloat(), c.success);
    // No case, failed ones included, logs anything.
    EXPECT_TRUE(fx.LogTexts().empty());

    // Nothing is remembered: a second run does the same again.
    core->calls.clear();
    fx.Run(opener);
    EXPECT_EQ(core->calls, c.calls);
  }
}

TEST(MediaClipOpen, WidePathsReachTheCoreAsUtf8) {
  struct Case {
    const char* name;
    std::u16string wide;
    std::string utf8;
  };
  // A lone surrogate reaches the core as a replacement sequence rather than being dropped, and an
  // empty path is still opened.
  const Case cases[] = {
      {"latin", u"C:\\M\u00FCsik\\\u00DCber.wav", "C:\\M\xC3\xBCsik\\\xC3\x9C" "ber.wav"},
      {"cjk", u"/songs/\u65E5\u672C.ogg", "/songs/\xE6\x97\xA5\xE6\x9C\xAC.ogg"},
      {"pair", u"\U0001F3B5.flac", "\xF0\x9F\x8E\xB5.flac"},
      {"lone surrogate", std::u16string(u"a") + char16_t(0xD800) + u".wav", "a\xEF\xBF\xBD.wav"},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    Vyr_Channel* opener = fx.Make("MediaClipOpen");
    RecordingCore* core = AddRecordingCore(fx);
    fx.Link(opener, 0, core);
    fx.Link(opener, 1, fx.WideText(c.wide));
    fx.Run(opener);
    ASSERT_EQ(core->calls.size(), 1u);
    EXPECT_EQ(core->calls[0], "open:" + c.utf8);
  }

  // A null wide text opens the empty path.
  Fixture fx;
  Vyr_Channel* opener = fx.Make("MediaClipOpen");
  RecordingCore* core = AddRecordingCore(fx);
  fx.Link(opener, 0, core);
  fx.Link(opener, 1, Adopt(fx, new NullWideText, kStringTypeName, kStringChannelGuid));
  fx.Run(opener);
  EXPECT_EQ(core->calls, std::vector<std::string>{"open:"});
}

TEST(MediaClipOpen, OpensAndFlushesRealSongsInTheMovieCore) {
  TempDir dir;
  // Folder and file names outside ASCII check that the wide path survives the UTF-8 conversion on
  // a real file.
  const fs::path folder = dir.path() / u8"M\u00FCsik \u65E5\u672C";
  fs::create_directories(folder);
  const fs::path song = folder / u8"\U0001F3B5 road.wav";
  std::string error;
  ASSERT_TRUE(songgen::WriteSong(song.string(), 1.5, &error)) << error;

  Fixture fx;
  Vyr_Channel* opener = fx.Make("MediaClipOpen");
  auto* core = fx.Make<Zel_MovieCoreChannel>("QuickTime_Core");
  ASSERT_NE(core, nullptr);
  Zel_StringChannel* path = fx.WideText(song.u16string());
  Zel_FloatChannel* flush = fx.Float(0);
  Zel_FloatChannel* success = fx.Float(-1);
  Zel_FloatChannel* over = fx.Float(-1);
  Zel_FloatChannel* length = fx.Float(-1);
  fx.Link(opener, 0, core);
  fx.Link(opener, 1, path);
  fx.Link(opener, 2, flush);
  fx.Link(opener, 3, success);
  fx.Link(core, 0, over);
  fx.Link(core, 1, length);

  fx.Run(opener);
  EXPECT_EQ(success->GetFloat(), 1.0f);
  ASSERT_NE(core->GetClipHandle(), nullptr);
  // The handle is copied so the reopen below can be compared against it.
  Movie held = *core->GetClipHandle();
  // Running the core fills its outputs: link 0 reads 0 while the clip plays, and link 1 gives the
  // song's 1.5 s length.
  fx.Run(core);
  EXPECT_EQ(over->GetFloat(), 0.0f);
  EXPECT_FLOAT_EQ(length->GetFloat(), 1.5f);

  // Opening the same song again keeps it playing.
  fx.Run(opener);
  EXPECT_EQ(success->GetFloat(), 1.0f);
  // The same handle shows that the reopen kept the clip rather than replacing it.
  EXPECT_EQ(*core->GetClipHandle(), held);

  flush->SetFloat(1);
  fx.Run(opener);
  EXPECT_EQ(success->GetFloat(), 1.0f);
  EXPECT_EQ(core->GetClipHandle(), nullptr);
  fx.Run(opener);  // nothing left to flush
  EXPECT_EQ(success->GetFloat(), 0.0f);

  // A file that is not there, or is not a song, does not open.
  flush->SetFloat(0);
  const fs::path text = dir.path() / "notes.wav";
  FILE* f = fopen(text.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("just words", f);
  fclose(f);
  // A missing file and a text file named .wav each fail with success 0, no clip, and exactly one
  // error from the core.
  for (const fs::path& bad : {dir.path() / "missing.wav", text}) {
    path->SetWString(bad.u16string().c_str());
    fx.ClearLog();
    fx.Run(opener);
    EXPECT_EQ(success->GetFloat(), 0.0f) << bad;
    EXPECT_EQ(core->GetClipHandle(), nullptr);
    ASSERT_EQ(fx.Errors().size(), 1u);
    EXPECT_NE(fx.Errors()[0].find("QuickTime_Core: cannot open"), std::string::npos);
  }
}

TEST(MediaClipOpen, SongPlaysOnTheEnginesFrames) {
  TempDir dir;
  std::string error;
  ASSERT_TRUE(songgen::WriteSong((dir.path() / "song.wav").string(), 0.25, &error)) << error;

  Fixture fx;
  Vyr_Channel* opener = fx.Make("MediaClipOpen");
  auto* core = fx.Make<Zel_MovieCoreChannel>("QuickTime_Core");
  Zel_FloatChannel* over = fx.Float(-1);
  fx.Link(opener, 0, core);
  fx.Link(opener, 1, fx.WideText((dir.path() / "song.wav").u16string()));
  fx.Link(core, 0, over);
  // Frames last 0.1 s, and each frame runs the core before the opener.
  fx.engine.Frames().SetFrameSeconds(0.1);
  fx.engine.Frames().SetRunList({core, opener});
  std::vector<float> overAt;
  for (int frame = 0; frame < 5; ++frame) {
    fx.engine.Frames().RunFrame();
    overAt.push_back(over->GetFloat());
  }
  // Opened in frame 0 at 0 s; 0.25 s have played by frame 3 (0.3 s).
  EXPECT_EQ(overAt, (std::vector<float>{0, 0, 0, 1, 1}));
}

TEST(MediaClipOpen, OutOfMemoryIsAFailureNotAnEarlierSuccess) {
  // A movie core that runs out of memory on demand.
  class StarvedCore : public RecordingCore {
   public:
    bool OpenClip(const char* path) override {
      // The throw lands inside the opener's inner try, which writes 0 and reports one error.
      if (starved) throw std::bad_alloc();
      return RecordingCore::OpenClip(path);
    }
    bool CloseClip() override {
      if (starved) throw std::bad_alloc();
      return RecordingCore::CloseClip();
    }
    bool starved = false;
  };
  for (float flush : {0.0f, 1.0f}) {
    SCOPED_TRACE(flush);
    Fixture fx;
    Vyr_Channel* opener = fx.Make("MediaClipOpen");
    auto* core = Adopt(fx, new StarvedCore, kMovieCoreTypeName, kMovieCoreGuid);
    Zel_FloatChannel* success = fx.Float(-7);
    fx.Link(opener, 0, core);
    fx.Link(opener, 1, fx.WideText(u"song.wav"));
    fx.Link(opener, 2, fx.Float(flush));
    fx.Link(opener, 3, success);
    fx.Run(opener);
    // The first run succeeds and leaves 1 in the output, so the starved run must overwrite it.
    EXPECT_EQ(success->GetFloat(), 1.0f);

    core->starved = true;
    fx.ClearLog();
    fx.Run(opener);
    EXPECT_EQ(success->GetFloat(), 0.0f);
    EXPECT_EQ(fx.Errors(), std::vector<std::string>{"MediaClipOpen: out of memory; the open or close failed"});
  }
}
