// Songs the channels open by path or from bytes: a named pipe must not hold
// the engine, and a damaged Ogg Vorbis song, opened again every frame, must
// cost no memory.
#include <fcntl.h>
#include <malloc.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "kestrum/movie_core.h"
#include "kestrum/sound.h"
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

// Runs `work`; false when it is still blocked after a generous wait, after
// which writers open the pipe and leave until the work ends.
bool FinishesWithoutWaitingOn(const fs::path& pipe, const std::function<void()>& work) {
  std::packaged_task<void()> task(work);
  auto done = task.get_future();
  std::thread runner(std::move(task));
  const bool finished = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  runner.join();
  return finished;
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
