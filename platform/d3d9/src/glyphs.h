// A sized face with its glyph cache, and batches of placed glyphs that a
// font blends at once or a sprite keeps until its End.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "d3d9/back_buffer.h"

namespace kd3d9 {

struct Glyph {
  int advance = 0;  // hinted, whole pixels
  bool rendered = false;
  int left = 0;  // bitmap's offset right of the pen
  int top = 0;   // bitmap's rows above the baseline
  int width = 0;
  int rows = 0;
  std::vector<std::uint8_t> coverage;  // rows x width, 0-255
};

class FontFace {
 public:
  // Finds the face by name through fontconfig and sizes it by the D3DX
  // height rule. Null, with error set, when no face can be loaded or sized.
  static std::shared_ptr<FontFace> Open(const char* name, int height, unsigned weight, bool italic,
                                        std::string* error);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  int Advance(char32_t c) {
    if (c < latin_.size() && latin_[c] >= 0) return latin_[c];
    return Load(c).advance;
  }
  // The glyph with its bitmap (rendered on first use).
  const Glyph& Rendered(char32_t c);

  int LineHeight() const { return lineHeight_; }
  int Ascent() const { return ascent_; }
  const std::string& File() const { return file_; }
  const std::string& Family() const { return family_; }

 private:
  FontFace() = default;
  Glyph& Load(char32_t c);

  void* face_ = nullptr;  // FT_Face
  int lineHeight_ = 0;
  int ascent_ = 0;
  std::string file_;
  std::string family_;
  std::array<int, 256> latin_{};
  std::unordered_map<char32_t, Glyph> glyphs_;  // element addresses stay put
};

struct PlacedGlyph {
  const Glyph* glyph;
  int x;  // pen position
  int y;  // baseline
};

struct GlyphBatch {
  std::shared_ptr<FontFace> face;  // keeps the glyphs alive
  std::vector<PlacedGlyph> glyphs;
  std::uint32_t color = 0;
  RECT clip{};  // inside the back buffer
};

void BlendBatch(BackBuffer& target, const GlyphBatch& batch);

}  // namespace kd3d9
