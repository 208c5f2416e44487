// The road of a song, end to end with the real movie library: a generated
// song is opened, recorded while it plays, resampled when it is over, turned
// into rings and walled, by the example project itself.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "d3d9/device.h"
#include "kestrum/mesh.h"
#include "songgen.h"
#include "testkit.h"

using namespace kestrum;
using namespace kestrum::test;
namespace fs = std::filesystem;

namespace {

constexpr int kSongSeconds = 60;
constexpr int kFrames = kSongSeconds * 60 + 1;  // the song's frames, then the one that ends it

struct Road {
  Fixture fx;

  explicit Road(const fs::path& song) {
    EXPECT_TRUE(Succeeded(fx.engine.LoadProject(fs::path(KESTRUM_SOURCE_DIR) / "examples" / "song-road.json")));
    auto* path = dynamic_cast<Zel_StringChannel*>(fx.engine.Graph().FindChannel("song-path"));
    EXPECT_NE(path, nullptr);
    if (path) path->SetWString(song.u16string().c_str());
    fx.ClearLog();  // only the lines of the frames
  }
  Zel_FloatChannel* Value(const char* id) {
    auto* c = dynamic_cast<Zel_FloatChannel*>(fx.engine.Graph().FindChannel(id));
    EXPECT_NE(c, nullptr) << id;
    return c;
  }
  float Get(const char* id) { return Value(id)->GetFloat(); }
  std::vector<float> Array(const char* id) { return Value(id)->Elements(); }
};

double Mean(const std::vector<float>& v, std::size_t from, std::size_t to) {
  return std::accumulate(v.begin() + from, v.begin() + to, 0.0) / static_cast<double>(to - from);
}

class SongRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    song_ = fs::temp_directory_path() / ("song-road-" + std::to_string(getpid()) + ".wav");
    std::string error;
    ASSERT_TRUE(songgen::WriteSong(song_.string(), kSongSeconds, &error)) << error;
  }
  static void TearDownTestSuite() { fs::remove(song_); }
  static fs::path song_;
};
fs::path SongRoad::song_;

}  // namespace

TEST_F(SongRoad, FromAGeneratedSongToRings) {
  Road road(song_);
  for (int frame = 0; frame < kFrames - 1; ++frame) road.fx.engine.Frames().RunFrame();
  // Still playing: recording, nothing resampled yet.
  EXPECT_EQ(road.Get("song-over"), 0.0f);
  EXPECT_EQ(road.Get("spectrum-mode"), 2.0f);
  EXPECT_TRUE(road.Array("samples").empty());
  EXPECT_TRUE(road.Array("ring-songtime").empty());

  road.fx.engine.Frames().RunFrame();
  EXPECT_EQ(road.Get("song-over"), 1.0f);
  EXPECT_EQ(road.Get("song-length"), 60.0f);
  EXPECT_EQ(road.Get("spectrum-mode"), 3.0f);
  EXPECT_TRUE(road.fx.Errors().empty()) << road.fx.Errors()[0];

  // 25 samples a second; the quiet sections read well below the loud ones.
  const std::vector<float> samples = road.Array("samples");
  ASSERT_EQ(samples.size(), 1500u);
  EXPECT_EQ(road.Get("sample-count"), 1500.0f);
  EXPECT_EQ(samples[0], 0.0f);
  const double quiet = Mean(samples, 1 * 25, 9 * 25);
  const double loud = Mean(samples, 11 * 25, 21 * 25);
  EXPECT_GT(quiet, 0.0);
  EXPECT_GT(loud, 2.0 * quiet);
  EXPECT_GT(Mean(samples, 31 * 25, 44 * 25), 2.0 * Mean(samples, 46 * 25, 51 * 25));
  const float maxId = road.Get("max-intensity-id");
  EXPECT_EQ(road.Get("max-intensity"), samples[static_cast<std::size_t>(maxId)]);
  EXPECT_TRUE(songgen::IsLoud(maxId / 25.0));

  // The rings follow the samples: more intense in the loud sections.
  const std::vector<float> times = road.Array("ring-songtime");
  const std::vector<float> intensity = road.Array("ring-intensity");
  ASSERT_GT(times.size(), 100u);
  ASSERT_EQ(intensity.size(), times.size());
  double loudSum = 0, quietSum = 0;
  int loudCount = 0, quietCount = 0;
  for (std::size_t r = 0; r < times.size(); ++r) {
    if (songgen::IsLoud(times[r])) {
      loudSum += intensity[r];
      ++loudCount;
    } else {
      quietSum += intensity[r];
      ++quietCount;
    }
  }
  ASSERT_GT(loudCount, 0);
  ASSERT_GT(quietCount, 0);
  EXPECT_GT(loudSum / loudCount, quietSum / quietCount);
  EXPECT_GT(road.Get("highest-y"), 0.0f);
  EXPECT_GT(road.Get("maxima-count"), 0.0f);

  // The wall runs along every ring: one row of the 5-point outline per ring,
  // every vertex near the path.
  auto* wall = dynamic_cast<Zel_DX8_ObjectDataChannel*>(road.fx.engine.Graph().FindChannel("wall"));
  ASSERT_NE(wall, nullptr);
  EXPECT_EQ(static_cast<std::size_t>(wall->GetVertexCount()), 5 * times.size());
  IDirect3DVertexBuffer9* vb = wall->GetVertexBuffer();
  ASSERT_NE(vb, nullptr);
  ASSERT_EQ(vb->Length(), 36 * 5 * times.size());
  const float margin = 5.0f;
  for (std::size_t v = 0; v < 5 * times.size(); ++v) {
    float p[3];
    std::memcpy(p, vb->Data() + 36 * v, sizeof p);
    ASSERT_GE(p[0], road.Get("smallest-x") - margin) << v;
    ASSERT_LE(p[0], road.Get("biggest-x") + margin) << v;
    ASSERT_GE(p[1], road.Get("lowest-y") - margin) << v;
    ASSERT_LE(p[1], road.Get("highest-y") + margin) << v;
    ASSERT_GE(p[2], road.Get("smallest-z") - margin) << v;
    ASSERT_LE(p[2], road.Get("biggest-z") + margin) << v;
  }
}

TEST_F(SongRoad, SameSongSameRecording) {
  std::vector<float> first, second;
  for (std::vector<float>* out : {&first, &second}) {
    Road road(song_);
    for (int frame = 0; frame < kFrames; ++frame) road.fx.engine.Frames().RunFrame();
    *out = road.Array("samples");
  }
  ASSERT_EQ(first.size(), 1500u);
  EXPECT_EQ(first, second);
}
