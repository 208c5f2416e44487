/*
 * Opens FreeType faces chosen by fontconfig, sizes them by GDI's height rules and caches each
 * glyph's advance and coverage bitmap per FontFace. ID3DXFont::DrawText splits UTF-16 text into
 * lines at CR and LF, places each line by the format flags, clips to the rectangle and the back
 * buffer, then blends the glyphs into the device's back buffer or queues them on a sprite. Faces
 * are opened and freed under one process-wide mutex; the glyph cache has no lock of its own. Each
 * call updates counters in the device's TextState, may append a record there, and sets the last
 * error when it returns 0.
 */
#include "d3d9/font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "glyphs.h"
#include "windows/last_error.h"

namespace kd3d9 {
namespace {

// FreeType's library object and fontconfig's configuration are shared by
// every font of the process; faces are made and freed under this lock.
std::mutex g_faceMutex;
// Made on first use by Open, which holds g_faceMutex; it is not freed in this file.
FT_Library g_library = nullptr;

FT_Library Library() {
  // A failed start leaves it null, so the next Open tries again.
  if (!g_library && FT_Init_FreeType(&g_library) != 0) g_library = nullptr;
  return g_library;
}

// The font file, the face's index within that file, and the family fontconfig reports.
struct Match {
  std::string file;
  int index = 0;
  std::string family;
};

// fontconfig's best face for the name; its default sans face when the name is unknown.
bool FindFace(const char* name, unsigned weight, bool italic, Match* out) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  // The requested family goes in before sans-serif, so fontconfig prefers it and falls back to
  // sans-serif.
  if (name && *name) FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  // Weight is capped at 1000 before conversion from the OpenType scale.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(static_cast<int>(std::min(weight, 1000u))));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  // Config substitution must run before default substitution, and both before matching.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* file = nullptr;
  FcChar8* family = nullptr;
  int index = 0;
  // A match without a file path counts as failure.
  bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file;
  if (ok) {
    out->file = reinterpret_cast<const char*>(file);
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) out->index = index;
    if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family)
      out->family = reinterpret_cast<const char*>(family);
  }
  // The strings belong to match, so they are copied into out before it is destroyed.
  FcPatternDestroy(match);
  return ok;
}

constexpr FT_Int32 kLoadFlags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_NORMAL;
// Glyph bitmaps above this many pixels a side are not rasterised (a font
// sized to a huge box still measures; it just draws nothing that large).
constexpr long kMaxGlyphSide = 4096;

}  // namespace

std::shared_ptr<FontFace> FontFace::Open(const char* name, int height, unsigned weight, bool italic,
                                         std::string* error) {
  std::lock_guard<std::mutex> lock(g_faceMutex);
  FT_Library library = Library();
  if (!library) {
    *error = "FreeType cannot start";
    return nullptr;
  }
  Match match;
  FT_Face face = nullptr;
  // Either fontconfig finding nothing or FreeType refusing the file sends the call to the
  // fallback.
  if (!FindFace(name, weight, italic, &match) ||
      FT_New_Face(library, match.file.c_str(), match.index, &face) != 0) {
    // The named face would not open: fontconfig's default sans face.
    match = Match{};
    if (!FindFace("sans-serif", weight, italic, &match) ||
        FT_New_Face(library, match.file.c_str(), match.index, &face) != 0) {
      *error = "no face can be loaded for \"" + std::string(name ? name : "") + "\"";
      return nullptr;
    }
  }
  // On allocation failure the face just opened is freed here, since no FontFace owns it yet.
  std::shared_ptr<FontFace> out(new (std::nothrow) FontFace);
  if (!out) {
    FT_Done_Face(face);
    *error = "out of memory";
    return nullptr;
  }
  out->face_ = face;
  out->file_ = match.file;
  // FreeType's family name is used when fontconfig gave none.
  out->family_ = match.family.empty() && face->family_name ? face->family_name : match.family;

  // GDI's cell is the Windows ascent plus descent; a positive height is the
  // cell, a negative one the em.
  const double upem = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  double asc = face->ascender, desc = -static_cast<double>(face->descender);
  // The OS/2 table's Windows metrics replace the ascender and descender when their sum is
  // positive.
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
    if (os2->usWinAscent + os2->usWinDescent > 0) {
      asc = os2->usWinAscent;
      desc = os2->usWinDescent;
    }
  }
  // With still no usable height, the em is split 80 / 20 between ascent and descent.
  if (asc + desc <= 0) {
    asc = 0.8 * upem;
    desc = 0.2 * upem;
  }
  const double h = height == 0 ? kD3DXDefaultFontHeight : std::fabs(static_cast<double>(height));
  double emPx, cell;
  // With ascent 1900, descent 500 and 2048 units, height 24 gives a 24-pixel cell and a 24 * 2048
  // / 2400 = 20.48-pixel em; height -24 gives a 24-pixel em and a cell of round(2400 * 24 / 2048)
  // = 28.
  if (height >= 0) {
    cell = h;
    emPx = h * upem / (asc + desc);
  } else {
    emPx = h;
    cell = std::round((asc + desc) * emPx / upem);
  }
  // FreeType takes sizes in 26.6 fixed point: 20.48 pixels becomes 1311. At 72 dpi one point is
  // one pixel.
  const double em64 = std::round(emPx * 64.0);
  // The negated test also rejects a NaN em.
  if (!(em64 >= 1.0) || em64 > 0x7FFFFFFF || cell > 0x3FFFFFFF ||
      FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(em64), 72, 72) != 0) {
    *error = "the face cannot be sized to " + std::to_string(height);
    out->face_ = nullptr;  // freed here: the destructor would take the lock again
    FT_Done_Face(face);
    return nullptr;
  }
  out->lineHeight_ = static_cast<int>(cell);
  // Ascent takes its share of the cell: 1900 * 24 / 2400 = 19.
  out->ascent_ = static_cast<int>(std::round(asc * cell / (asc + desc)));
  // Every slot starts at -1; Load writes the advance into a slot the first time that code point is
  // loaded.
  out->latin_.fill(-1);
  return out;
}

FontFace::~FontFace() {
  if (face_) {
    // The lock is needed because FT_Done_Face touches the shared library object.
    std::lock_guard<std::mutex> lock(g_faceMutex);
    FT_Done_Face(static_cast<FT_Face>(face_));
  }
}

// Glyphs are cached by code point. A code point the face lacks loads glyph index 0; if loading
// fails, the glyph keeps Glyph's default advance.
Glyph& FontFace::Load(char32_t c) {
  auto it = glyphs_.find(c);
  if (it != glyphs_.end()) return it->second;
  Glyph g;
  auto face = static_cast<FT_Face>(face_);
  const FT_UInt index = FT_Get_Char_Index(face, c);
  // The advance is rounded from 26.6: 600 becomes (600 + 32) >> 6 = 9.
  if (FT_Load_Glyph(face, index, kLoadFlags) == 0) g.advance = static_cast<int>((face->glyph->advance.x + 32) >> 6);
  Glyph& stored = glyphs_.emplace(c, std::move(g)).first->second;
  // Code points that fit in latin_ also get their advance stored there.
  if (c < latin_.size()) latin_[c] = stored.advance;
  return stored;
}

const Glyph& FontFace::Rendered(char32_t c) {
  Glyph& g = Load(c);
  if (g.rendered) return g;
  // Marked before any attempt, so a glyph that fails to render is not retried and stays without
  // coverage.
  g.rendered = true;
  auto face = static_cast<FT_Face>(face_);
  const FT_UInt index = FT_Get_Char_Index(face, c);
  // The glyph is loaded again because the face's single glyph slot may hold another glyph since
  // Load ran.
  if (FT_Load_Glyph(face, index, kLoadFlags) != 0) return g;
  const FT_Glyph_Metrics& m = face->glyph->metrics;
  // Metrics are in 26.6 units, so dividing by 64 gives pixels.
  if (m.width / 64 > kMaxGlyphSide || m.height / 64 > kMaxGlyphSide) return g;
  if (FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) return g;
  const FT_Bitmap& bm = face->glyph->bitmap;
  // Only 8-bit grey bitmaps are kept; other pixel modes draw nothing.
  if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.width == 0 || bm.rows == 0) return g;
  try {
    g.coverage.resize(static_cast<std::size_t>(bm.width) * bm.rows);
  } catch (const std::bad_alloc&) {
    return g;
  }
  // Rows are copied one at a time because FreeType's pitch can exceed the width or be negative.
  for (unsigned r = 0; r < bm.rows; ++r)
    std::memcpy(&g.coverage[static_cast<std::size_t>(r) * bm.width], bm.buffer + static_cast<long>(r) * bm.pitch,
                bm.width);
  g.left = face->glyph->bitmap_left;
  g.top = face->glyph->bitmap_top;
  g.width = static_cast<int>(bm.width);
  g.rows = static_cast<int>(bm.rows);
  return g;
}

// Each glyph's box starts at pen x plus left and at the baseline minus top, then is cut to the
// clip. A glyph at x0 = -3 and 10 wide, with clip.left 0, draws columns 0 to 6 from coverage
// columns 3 to 9.
void BlendBatch(BackBuffer& target, const GlyphBatch& batch) {
  const RECT& clip = batch.clip;
  for (const PlacedGlyph& p : batch.glyphs) {
    const Glyph& g = *p.glyph;
    if (g.coverage.empty()) continue;
    const long x0 = static_cast<long>(p.x) + g.left, y0 = static_cast<long>(p.y) - g.top;
    const long cx0 = std::max<long>(x0, clip.left), cx1 = std::min<long>(x0 + g.width, clip.right);
    const long cy0 = std::max<long>(y0, clip.top), cy1 = std::min<long>(y0 + g.rows, clip.bottom);
    for (long y = cy0; y < cy1; ++y) {
      const std::uint8_t* row = &g.coverage[static_cast<std::size_t>(y - y0) * g.width];
      for (long x = cx0; x < cx1; ++x)
        if (const unsigned cov = row[x - x0]) target.Blend(static_cast<int>(x), static_cast<int>(y), batch.color, cov);
    }
  }
}

}  // namespace kd3d9

namespace {

// One line of text: units [begin, end) of the selected text, and its width.
struct Line {
  std::size_t begin;
  std::size_t end;
  long long width;
};

// The code point at units[i], advancing i; a lone surrogate reads as U+FFFD.
char32_t Next(const char16_t* units, std::size_t n, std::size_t& i) {
  // The high surrogate D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const char16_t u = units[i++];
  if (u >= 0xD800 && u <= 0xDBFF && i < n && units[i] >= 0xDC00 && units[i] <= 0xDFFF)
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i++] - 0xDC00);
  // A high surrogate with no low one after it, or a stray low one, reaches here.
  if (u >= 0xD800 && u <= 0xDFFF) return 0xFFFD;
  return u;
}

// CR LF, a lone LF and a lone CR each end a line; a break at the very end
// opens no further line.
std::vector<Line> Layout(kd3d9::FontFace& face, const char16_t* units, std::size_t n) {
  std::vector<Line> lines;
  std::size_t begin = 0, i = 0;
  long long width = 0;
  while (i < n) {
    const std::size_t at = i;
    const char16_t u = units[i];
    if (u == u'\r' || u == u'\n') {
      lines.push_back(Line{begin, at, width});
      // CR LF is consumed as a single break.
      i += (u == u'\r' && i + 1 < n && units[i + 1] == u'\n') ? 2 : 1;
      begin = i;
      width = 0;
      continue;
    }
    width += face.Advance(Next(units, n, i));
  }
  // "a\n" gives one line and "a\n\nb" gives three; text with no characters still gives one empty
  // line.
  if (begin < n || lines.empty()) lines.push_back(Line{begin, n, width});
  return lines;
}

// The widest line and the number of lines, by the rules of Layout, without
// keeping the lines: measuring runs once per character of a wrapped text.
void Measure(kd3d9::FontFace& face, const char16_t* units, std::size_t n, long long* widest, long long* lines) {
  // Must agree with Layout: "a\n" counts 1 line, "\n" counts 1 and "a\n\n" counts 2.
  long long width = 0, most = 0, count = 0;
  bool open = false;  // a line has begun since the last break
  for (std::size_t i = 0; i < n;) {
    const char16_t u = units[i];
    if (u == u'\r' || u == u'\n') {
      most = std::max(most, width);
      ++count;
      width = 0;
      open = false;
      i += (u == u'\r' && i + 1 < n && units[i + 1] == u'\n') ? 2 : 1;
      continue;
    }
    open = true;
    width += face.Advance(Next(units, n, i));
  }
  // A trailing break adds no line, but text with no break still counts one.
  if (open || count == 0) {
    most = std::max(most, width);
    ++count;
  }
  *widest = most;
  *lines = count;
}

// Clamps a 64-bit value into LONG's range.
LONG ClampLong(long long v) {
  return static_cast<LONG>(
      std::clamp<long long>(v, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

}  // namespace

ID3DXFont::ID3DXFont(IDirect3DDevice9* device, std::shared_ptr<kd3d9::FontFace> face, std::string requestedFace,
                     INT requestedHeight)
    : device_(device), face_(std::move(face)), requestedFace_(std::move(requestedFace)),
      requestedHeight_(requestedHeight) {
  // The font holds a device reference and is counted in the device's live fonts; the destructor
  // undoes both.
  device_->AddRef();
  ++device_->Text().liveFonts;
}

ID3DXFont::~ID3DXFont() {
  // The count is lowered before Release, because Release may delete the device.
  --device_->Text().liveFonts;
  device_->Release();
}

ULONG ID3DXFont::AddRef() { return ++refs_; }

ULONG ID3DXFont::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

const std::string& ID3DXFont::FaceFile() const { return face_->File(); }
const std::string& ID3DXFont::FaceFamily() const { return face_->Family(); }
int ID3DXFont::LineHeight() const { return face_->LineHeight(); }
int ID3DXFont::Ascent() const { return face_->Ascent(); }
int ID3DXFont::Advance(char32_t c) { return face_->Advance(c); }

INT ID3DXFont::DrawText(ID3DXSprite* sprite, const char16_t* text, INT count, RECT* rect, DWORD format,
                        D3DCOLOR color) {
  try {
    kd3d9::TextState& state = device_->Text();
    const bool measure = (format & DT_CALCRECT) != 0;
    std::size_t n = 0;
    if (text) {
      // A negative count reads up to the NUL; otherwise reading stops at count or at the first
      // NUL, whichever comes first.
      if (count < 0) {
        while (text[n]) ++n;
      } else {
        while (n < static_cast<std::size_t>(count) && text[n]) ++n;
      }
    }
    kd3d9::TextDrawRecord record;
    // Records are built only when recording is on; the text is copied, so the caller's buffer need
    // not outlive the call.
    if (state.recordDraws) {
      record.text.assign(text ? text : u"", n);
      record.count = count;
      if (rect) record.rect = *rect;
      record.format = format;
      record.color = color;
      record.withSprite = sprite != nullptr;
      record.fontHeight = requestedHeight_;
    }
    // A zero result always sets the last error, to 0 for empty text. The record, when kept,
    // carries the final result.
    auto finish = [&](INT result, DWORD error) {
      if (result == 0) SetLastError(error);
      if (state.recordDraws) {
        record.result = result;
        state.Record(std::move(record));
      }
      return result;
    };

    // Counted before any check, so rejected calls are counted too.
    if (measure) {
      ++state.measureCalls;
    } else {
      ++state.drawCalls;
    }
    if (!rect) return finish(0, ERROR_INVALID_PARAMETER);
    // Measuring skips the forced failure, the lost-device check and the sprite's Begin state.
    if (!measure) {
      if (state.failDraw) return finish(0, state.failDrawError);
      if (device_->IsLost()) return finish(0, ERROR_NOT_READY);
      if (sprite && !sprite->InBegin()) return finish(0, ERROR_INVALID_PARAMETER);
    }
    // Empty text collapses a measured rectangle to zero size at its top-left corner and returns 0.
    if (n == 0) {
      if (measure) {
        rect->right = rect->left;
        rect->bottom = rect->top;
      }
      return finish(0, 0);
    }

    kd3d9::FontFace& face = *face_;
    const long long lineHeight = face.LineHeight();
    // Measuring ignores the rectangle's right edge and every flag except DT_CALCRECT. With a
    // 28-pixel line, "ab\ncd" returns 56 and sets bottom to top + 56.
    if (measure) {
      long long widest = 0, count = 0;
      Measure(face, text, n, &widest, &count);
      const long long height = lineHeight * count;
      rect->right = ClampLong(rect->left + widest);
      rect->bottom = ClampLong(rect->top + height);
      return finish(ClampLong(height), 0);
    }
    const std::vector<Line> lines = Layout(face, text, n);
    const long long height = lineHeight * static_cast<long long>(lines.size());
    // The height covers every line, including lines later clipped away or not drawn.
    const INT result = ClampLong(height);

    kd3d9::BackBuffer& target = state.backBuffer;
    kd3d9::GlyphBatch batch;
    batch.face = face_;
    batch.color = color;
    // The clip starts as the whole back buffer; without DT_NOCLIP it shrinks to the rectangle as
    // well.
    batch.clip = RECT{0, 0, target.Width(), target.Height()};
    if (!(format & DT_NOCLIP)) {
      batch.clip.left = std::max(batch.clip.left, rect->left);
      batch.clip.top = std::max(batch.clip.top, rect->top);
      batch.clip.right = std::min(batch.clip.right, rect->right);
      batch.clip.bottom = std::min(batch.clip.bottom, rect->bottom);
    }
    long long top = rect->top;
    if (format & DT_BOTTOM) {
      top = static_cast<long long>(rect->bottom) - height;
    } else if (format & DT_VCENTER) {
      // A rectangle from 0 to 100 with 56 pixels of text puts the first line's top at 22.
      top = rect->top + (static_cast<long long>(rect->bottom) - rect->top - height) / 2;
    }
    // An empty clip draws nothing but still returns the full height.
    const bool visible = batch.clip.left < batch.clip.right && batch.clip.top < batch.clip.bottom;
    for (std::size_t li = 0; li < lines.size() && visible; ++li) {
      const Line& line = lines[li];
      const long long lineTop = top + lineHeight * static_cast<long long>(li);
      // Lines wholly above or below the clip are skipped.
      if (lineTop >= batch.clip.bottom || lineTop + lineHeight <= batch.clip.top) continue;
      long long x = rect->left;
      if (format & DT_RIGHT) {
        x = rect->right - line.width;
      } else if (format & DT_CENTER) {
        // The leftover width is halved: 100 pixels of rectangle and a 60-pixel line start 20
        // pixels in.
        x = rect->left + (static_cast<long long>(rect->right) - rect->left - line.width) / 2;
      }
      const long long baseline = lineTop + face.Ascent();
      // Stops once the pen passes the clip's right edge.
      for (std::size_t i = line.begin; i < line.end && x < batch.clip.right;) {
        // Decoding is bounded by line.end, so a surrogate pair cannot run across a break.
        const char32_t c = Next(text, line.end, i);
        const kd3d9::Glyph& g = face.Rendered(c);
        // Far left of the clip nothing shows, overhangs of a line's height aside.
        if (x + g.advance > batch.clip.left - lineHeight && !g.coverage.empty())
          batch.glyphs.push_back(kd3d9::PlacedGlyph{&g, static_cast<int>(x), static_cast<int>(baseline)});
        x += g.advance;
      }
    }
    if (sprite) {
      if (!sprite->Queue(std::move(batch))) return finish(0, ERROR_INVALID_PARAMETER);
    } else {
      // Without a sprite the glyphs are blended into the back buffer at once.
      kd3d9::BlendBatch(target, batch);
    }
    return finish(result, 0);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

// Width, mip levels, character set, precision, quality and pitch are ignored; a weight of 0
// becomes FW_NORMAL.
HRESULT D3DXCreateFont(IDirect3DDevice9* device, INT height, UINT /*width*/, UINT weight, UINT /*mipLevels*/,
                       BOOL italic, DWORD /*charSet*/, DWORD /*outputPrecision*/, DWORD /*quality*/,
                       DWORD /*pitchAndFamily*/, const char* faceName, ID3DXFont** font) {
  if (!font) return D3DERR_INVALIDCALL;
  *font = nullptr;
  if (!device) return D3DERR_INVALIDCALL;
  try {
    kd3d9::TextState& state = device->Text();
    // Loss is checked before the forced creation failure.
    if (device->IsLost()) return D3DERR_DEVICELOST;
    if (state.failFontCreation) return D3DERR_OUTOFVIDEOMEMORY;
    std::string error;
    std::shared_ptr<kd3d9::FontFace> face =
        kd3d9::FontFace::Open(faceName, height, weight == 0 ? FW_NORMAL : weight, italic != 0, &error);
    // Any failure to open a face is reported as INVALIDCALL; the error text is dropped.
    if (!face) return D3DERR_INVALIDCALL;
    *font = new ID3DXFont(device, std::move(face), faceName ? faceName : "", height);
    // Only fonts created successfully are counted.
    ++state.fontsCreated;
    return D3D_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
