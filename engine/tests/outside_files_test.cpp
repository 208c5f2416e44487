// Files the engine and the channels open by a name from outside: a named
// pipe must not hold the engine, and a damaged Ogg Vorbis song, opened again
// every frame, must cost no memory.
#include <fcntl.h>
#include <malloc.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "kestrum/movie_core.h"
#include "kestrum/phrase_table.h"
#include "kestrum/sound.h"
#include "kestrum/texture.h"
#include "pipe_watchdog.h"
#include "temp_dir.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

// The first bytes of a one-second Ogg Vorbis tone: enough to be taken for a
// song, too few for its headers.
std::vector<char> DamagedOgg(const fs::path& dir) {
  const fs::path whole = dir / "whole.ogg";
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
  SNDFILE* f = sf_open(whole.c_str(), SFM_WRITE, &info);
  if (!f) return {};
  std::vector<float> samples(44100 * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  sf_writef_float(f, samples.data(), 44100);
  sf_close(f);
  std::ifstream in(whole, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.resize(std::min<std::size_t>(bytes.size(), 500));
  return bytes;
}

void Write(const fs::path& file, const std::vector<char>& bytes) {
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Heap bytes in use (0 where the allocator does not count them; a leak
// checker then judges the run instead).
std::size_t HeapInUse() { return mallinfo2().uordblks; }

struct Rig {
  Fixture fx;
  TempDir dir;
  Vyr_Channel* opener = fx.Make("MediaClipOpen");
  Zel_MovieCoreChannel* core = fx.Make<Zel_MovieCoreChannel>("QuickTime_Core");
  Zel_StringChannel* clipPath = fx.Text("", "clip-path");
  Zel_FloatChannel* opened = fx.Float(-1, "opened");
  Vyr_Channel* source = fx.Make("SoundSourceStart");
  Zel_SoundChannel* bass = fx.Make<Zel_SoundChannel>("BASS", "bass");
  Zel_StreamHandleChannel* stream = fx.Make<Zel_StreamHandleChannel>("Bass_Stream", "stream");
  Zel_StringChannel* streamPath = fx.Text("", "stream-path");

  Rig() {
    fx.Link(opener, 0, core);
    fx.Link(opener, 1, clipPath);
    fx.Link(opener, 3, opened);
    fx.Link(source, 0, bass);
    fx.Link(source, 1, stream);
    fx.Link(source, 3, streamPath);
  }
  void Point(const fs::path& song) {
    clipPath->SetWString(song.u16string().c_str());
    streamPath->SetString(song.c_str());
  }
  void RunBoth() {
    stream->SetStreamHandle(-1);
    fx.Run(opener);
    fx.Run(source);
  }
};

}  // namespace

TEST(OutsideFiles, ANamedPipeAsASongFailsAtOnce) {
  Rig r;
  const fs::path pipe = r.dir / "song.ogg";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  r.Point(pipe);
  ASSERT_TRUE(FinishesWithoutWaitingOn(pipe, [&] { r.RunBoth(); })) << "an open waited for a writer";
  EXPECT_EQ(r.opened->GetFloat(), 0.0f);
  EXPECT_EQ(r.core->GetClipHandle(), nullptr);
  EXPECT_EQ(r.stream->GetStreamHandle(), 0);
  const auto errors = r.fx.Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("QuickTime_Core: cannot open \"" + pipe.string() + "\"", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("BASS: cannot open the stream \"" + pipe.string() + "\"", 0), 0u) << errors[1];
}

// Every other file named by a project, or found in a folder, that turns out
// to be a named pipe: refused at once, with the line of the channel that
// opens it, and nothing changed.
TEST(OutsideFiles, ANamedPipeInPlaceOfAnyFileFailsAtOnce) {
  TempDir dir;
  const fs::path pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Fixture fx;
  Vyr_Channel* doc = fx.Make("WideDocumentLoad");
  Zel_StringChannel* docText = fx.Text("kept");
  fx.Link(doc, 0, fx.WideText(pipe.u16string()));
  fx.Link(doc, 1, docText);
  Zel_FloatChannel* write = fx.Float(0);
  fx.Link(doc, 2, write);
  auto* pack = fx.Make<Zel_PhraseTableChannel>("LanguagePack");
  auto* texture = fx.Make<Zel_ImageSourceChannel>("CustomTexture");
  // A plug-in folder whose index is the pipe.
  const fs::path plugins = dir / "plugins";
  fs::create_directory(plugins);
  fs::copy_file(fs::path(KESTRUM_PLUGIN_DIR) / "SoundHalt.so", plugins / "SoundHalt.so");
  ASSERT_EQ(::mkfifo((plugins / ".kestrum-plugin-index").c_str(), 0600), 0);
  Engine host;

  const struct {
    const char* what;
    std::function<void()> open;
    std::string line;  // the start of the one line logged
    std::function<void()> check;
  } cases[] = {
      {"a document read", [&] { fx.Run(doc); }, "WideDocumentLoad failed to read file",
       [&] { EXPECT_STREQ(docText->GetString(), "kept"); }},
      {"a document written",
       [&] {
         write->SetFloat(1);
         fx.Run(doc);
         write->SetFloat(0);
       },
       "WideDocumentLoad failed to write file", [] {}},
      {"a language pack", [&] { pack->OpenPhraseBook(pipe.u16string()); },
       "LanguagePack: cannot load \"" + pipe.string() + "\": not a regular file",
       [&] { EXPECT_EQ(pack->PhraseCount(), 0u); }},
      {"a texture", [&] { texture->SetFile(pipe.string()); },
       "CustomTexture: cannot read the PNG file \"" + pipe.string() + "\"",
       [&] { EXPECT_EQ(texture->GetValidationStatus(), -1.0f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fx.ClearLog();
    ASSERT_TRUE(FinishesWithoutWaitingOn(pipe, c.open)) << "an open waited for the other end";
    EXPECT_EQ(fx.LogTexts().size(), 1u);
    ASSERT_EQ(fx.Errors().size(), 1u);
    EXPECT_EQ(fx.Errors()[0].rfind(c.line, 0), 0u) << fx.Errors()[0];
    c.check();
    EXPECT_TRUE(fs::is_fifo(pipe));
  }

  // The folder's index is made again as a file of its own.
  const fs::path index = plugins / ".kestrum-plugin-index";
  ASSERT_TRUE(FinishesWithoutWaitingOn(index, [&] { EXPECT_EQ(host.UsePluginFolder(plugins), 1u); }))
      << "the index was waited for";
  ASSERT_EQ(host.GetLog().Texts().size(), 1u);
  EXPECT_EQ(host.GetLog().Texts()[0],
            "plug-in index " + index.string() + " cannot be used (not a regular file); it is made again");
  EXPECT_TRUE(fs::is_regular_file(index));
  EXPECT_NE(host.Create("SoundHaltRelease"), nullptr);
}

TEST(OutsideFiles, RetriedOpensOfADamagedOggCostNoMemory) {
  Rig r;
  const std::vector<char> damaged = DamagedOgg(r.dir / "");
  ASSERT_EQ(damaged.size(), 500u);
  const fs::path song = r.dir / "damaged.ogg";
  Write(song, damaged);
  r.Point(song);
  std::size_t errors = 0;
  auto frame = [&] {
    r.RunBoth();
    EXPECT_EQ(r.bass->PlayFromMemory(damaged.data(), 0, false, false, static_cast<DWORD>(damaged.size())), 0.0f);
    EXPECT_EQ(r.opened->GetFloat(), 0.0f);
    EXPECT_EQ(r.stream->GetStreamHandle(), 0);
    errors += r.fx.Errors().size();
    r.fx.ClearLog();
    r.bass->ClearCalls();
  };
  frame();  // first use: state built once is not a leak
  errors = 0;
  const std::size_t before = HeapInUse();
  constexpr int kFrames = 200;
  for (int i = 0; i < kFrames; ++i) frame();
  const std::size_t grown = HeapInUse() - std::min(HeapInUse(), before);
  EXPECT_EQ(errors, 3u * kFrames);  // each failure keeps its line
  // A decoder that leaks keeps kilobytes on every failed open.
  EXPECT_LT(grown, std::size_t{64} << 10) << grown << " bytes kept after " << kFrames << " frames";
}
