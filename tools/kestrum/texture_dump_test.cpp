// The host's texture dump: each frame's drawn textures become PNG files.
#include "texture_dump.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "DynamicImageBuffer.h"
#include "temp_dir.h"
#include "testkit.h"

namespace {

// Width and height of a PNG file, zero when it cannot be read.
std::pair<unsigned, unsigned> PngSize(const std::filesystem::path& file) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, file.c_str())) return {0, 0};
  const std::pair<unsigned, unsigned> size{image.width, image.height};
  png_image_free(&image);
  return size;
}

void Draw(DynamicImageBuffer* image, int width, int height) {
  ASSERT_NE(image->OpenBuffer(width, height), nullptr);
  image->CloseBuffer();
}

TEST(TextureDump, EveryDrawIsWrittenEvenIntoARemadeTexture) {
  kestrum::test::TempDir dir;
  const std::string folder = dir.path().string();
  kestrum::test::Fixture fx;
  auto* image = fx.Make<DynamicImageBuffer>("DynamicImageBuffer", "page");
  {
    const auto dump = kestrum::host::StartTextureDump(fx.engine, folder);
    ASSERT_NE(dump, nullptr);
    // A page drawn at 200 x 100, then at 300 x 100: the texture is made again,
    // once drawn, as the first one was; then a frame without a draw.
    fx.engine.Frames().RunFrame();
    Draw(image, 200, 100);
    fx.engine.Frames().RunFrame();
    Draw(image, 300, 100);
    fx.engine.Frames().RunFrame();
    fx.engine.Frames().RunFrame();
  }
  EXPECT_EQ(PngSize(dir / "page-0000.png"), std::make_pair(200u, 100u));
  EXPECT_EQ(PngSize(dir / "page-0001.png"), std::make_pair(300u, 100u));
  EXPECT_FALSE(std::filesystem::exists(dir / "page-0002.png"));
  EXPECT_FALSE(std::filesystem::exists(dir / "page-0003.png"));
}

}  // namespace
