// DynamicImageHealth with the engine's texture-status channel over a real PNG file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "d3d9/png.h"
#include "kestrum/texture.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using kestrum::test::Fixture;

// The folder name adds the process ID and the test name, so runs side by side do not share a
// folder. The destructor removes the folder and everything in it.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("health-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

std::string WriteTestPng(const fs::path& dir) {
  // An 8 x 4 image in a single colour, so any pixel can be checked against it.
  std::vector<std::uint32_t> px(8 * 4, 0xFF336699u);
  const std::string file = (dir / "tile.png").string();
  std::string error;
  EXPECT_TRUE(d3d9::WritePng(file, 8, 4, px.data(), 8 * 4, &error)) << error;
  return file;
}

// The texture-status channel, counting how often its status is asked.
struct CountingSource : Zel_ImageSourceChannel {
  int asked = 0;
  float GetValidationStatus() override {
    ++asked;
    return Zel_ImageSourceChannel::GetValidationStatus();
  }
};

// Each step acts and then runs the health channel. The status is 1 when loaded, 0 while the device
// is lost, 1 again after the reset, and -1 once the file cannot be read.
TEST(DynamicImageHealth, PassesTheTextureStatusOnAsTheDeviceComesAndGoes) {
  TempDir dir;
  Fixture fx;
  auto* health = fx.Make("DynamicImageHealth");
  auto* texture = fx.Make<Zel_ImageSourceChannel>("CustomTexture");
  auto* out = fx.Float(7.0f);
  fx.Link(health, 0, texture);
  fx.Link(health, 1, out);
  texture->SetFile(WriteTestPng(dir.path));
  ASSERT_NE(texture->GetTexture(), nullptr);
  EXPECT_EQ(texture->GetTexture()->Width(), 8u);
  // The first byte in memory is 0x99, the low byte of the 0xFF336699 word.
  EXPECT_EQ(texture->GetTexture()->Pixels()[0], 0x99);

  IDirect3DDevice9* device = kestrum::FindDevice(fx.engine);
  const struct {
    const char* what;
    std::function<void()> act;
    float want;
  } steps[] = {
      {"loaded", [] {}, 1.0f},
      {"device lost, not yet reset",
       [&] {
         device->SetResetBlocked(true);
         device->SimulateDeviceLoss();
         kestrum::ServiceRenderDevice(fx.engine);
       },
       0.0f},
      {"device reset: loaded again",
       [&] {
         device->SetResetBlocked(false);
         kestrum::ServiceRenderDevice(fx.engine);
       },
       1.0f},
      {"file that cannot be read", [&] { texture->SetFile((dir.path / "missing.png").string()); }, -1.0f},
  };
  for (const auto& s : steps) {
    s.act();
    fx.Run(health);
    EXPECT_EQ(out->GetFloat(), s.want) << s.what;
  }
  // Only the unreadable file logs an error, and the error names that file.
  ASSERT_EQ(fx.Errors().size(), 1u);
  EXPECT_NE(fx.Errors()[0].find("missing.png"), std::string::npos);
}

TEST(DynamicImageHealth, MissingChildrenWriteAndAskNothing) {
  Fixture fx;
  auto source = std::make_unique<CountingSource>();
  CountingSource* counting = source.get();
  // Registered under the image-source type with the texture base, so link 0 accepts the counting
  // source.
  fx.engine.Adopt(std::move(source), kestrum::MakeChannelType("CustomTexture", kestrum::kImageSourceGuid,
                                                               kestrum::kTextureBaseGuid));
  auto* health = fx.Make("DynamicImageHealth");
  fx.Link(health, 0, counting);
  fx.Run(health);  // no output linked
  // With no output linked the run returns before asking for the status.
  EXPECT_EQ(counting->asked, 0);

  auto* out = fx.Float(3.5f);
  auto* lonely = fx.Make("DynamicImageHealth");
  fx.Link(lonely, 1, out);
  fx.Run(lonely);  // no texture linked
  EXPECT_EQ(out->GetFloat(), 3.5f);

  fx.Link(health, 1, out);
  fx.Run(health);
  EXPECT_EQ(counting->asked, 1);
  // A source with no file has no texture yet and reports 0, without logging anything.
  EXPECT_EQ(out->GetFloat(), 0.0f);  // no file: no texture yet
  EXPECT_TRUE(fx.Errors().empty());
}

TEST(DynamicImageHealth, ADynamicImageBufferDoesNotFillTheTextureLink) {
  Fixture fx;
  auto* health = fx.Make("DynamicImageHealth");
  auto* image = fx.Make("DynamicImageBuffer");
  // A DynamicImageBuffer is a texture but not the image-source type, so the link is refused. The
  // run afterwards must then do nothing.
  EXPECT_FALSE(fx.engine.Graph().Link(health, 0, image));
  fx.Run(health);
}

}  // namespace
