// The software device's back buffer and what fonts and sprites keep on the
// device: switches that make creation or drawing fail, and a record of the
// DrawText calls for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "d3d9/api.h"
#include "windows/win_types.h"

constexpr DWORD D3DCLEAR_TARGET = 0x1;

namespace kd3d9 {

// 32-bit A8R8G8B8 pixels, rows top to bottom, no padding between rows.
class KD3D9_API BackBuffer {
 public:
  static constexpr int kDefaultWidth = 1280;
  static constexpr int kDefaultHeight = 720;

  BackBuffer();
  int Width() const { return width_; }
  int Height() const { return height_; }
  int PitchBytes() const { return width_ * 4; }
  const std::uint32_t* Pixels() const { return pixels_.data(); }
  std::uint32_t* Pixels() {
    filled_ = false;  // the caller may write through it
    return pixels_.data();
  }
  std::uint32_t At(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  // False (the buffer unchanged) for a size of 0, above 16,384, or that cannot be allocated.
  bool Resize(int width, int height);
  // A buffer that already holds only this colour is not written again: the
  // device clears it every frame, and most frames draw nothing into it.
  void Fill(std::uint32_t color);
  // Blends colour (its alpha scaled by coverage 0-255) over pixel (x, y), which must lie inside.
  void Blend(int x, int y, std::uint32_t color, unsigned coverage) {
    filled_ = false;
    std::uint32_t& d = pixels_[static_cast<std::size_t>(y) * width_ + x];
    const unsigned a = ((color >> 24) * coverage + 127) / 255;
    if (a == 0) return;
    const unsigned ia = 255 - a;
    auto mix = [&](int shift) {
      const unsigned s = (color >> shift) & 0xFF, t = (d >> shift) & 0xFF;
      return ((s * a + t * ia + 127) / 255) << shift;
    };
    const unsigned da = a + (((d >> 24) & 0xFF) * ia + 127) / 255;
    d = (da << 24) | mix(16) | mix(8) | mix(0);
  }

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;
  bool filled_ = false;  // every pixel is fillColor_
  std::uint32_t fillColor_ = 0;
};

// One DrawText call as the font saw it.
struct TextDrawRecord {
  std::u16string text;  // the characters the count selected
  int count = 0;        // as passed
  RECT rect{};          // as passed (before DT_CALCRECT changed it)
  DWORD format = 0;
  std::uint32_t color = 0;
  bool withSprite = false;
  int fontHeight = 0;  // the height the font was created with
  int result = 0;
};

struct KD3D9_API TextState {
  BackBuffer backBuffer;
  bool failFontCreation = false;
  bool failSpriteCreation = false;
  bool failDraw = false;
  DWORD failDrawError = 0;
  // Off by default: a word wrap measures once per character.
  bool recordDraws = false;
  std::vector<TextDrawRecord> draws;
  std::uint64_t fontsCreated = 0;
  std::uint64_t spritesCreated = 0;
  std::uint64_t drawCalls = 0;     // DrawText calls that drew
  std::uint64_t measureCalls = 0;  // DrawText calls with DT_CALCRECT
  std::size_t liveFonts = 0;
  std::size_t liveSprites = 0;

  void Record(TextDrawRecord record);
};

}  // namespace kd3d9
