// Fonts and sprites over real faces, drawing into the back buffer.
#include "d3d9/font.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "d3d9/back_buffer.h"
#include "windows/last_error.h"

namespace {

// Each deleter calls Release, so anything that still holds a reference, such as a font or sprite
// holding the device, outlives the pointer.
struct DeviceDeleter {
  void operator()(IDirect3DDevice9* d) const { d->Release(); }
};
struct FontDeleter {
  void operator()(ID3DXFont* f) const { f->Release(); }
};
struct SpriteDeleter {
  void operator()(ID3DXSprite* s) const { s->Release(); }
};
using DevicePtr = std::unique_ptr<IDirect3DDevice9, DeviceDeleter>;
using FontPtr = std::unique_ptr<ID3DXFont, FontDeleter>;
using SpritePtr = std::unique_ptr<ID3DXSprite, SpriteDeleter>;

// Opaque white, used both as the clear colour and as the value FindInk treats as no ink.
constexpr std::uint32_t kWhite = 0xFFFFFFFFu;

// After the height come width 0, weight 400, one mip level and not italic, then charset,
// precision, quality, pitch and family, and the face name.
FontPtr MakeFont(IDirect3DDevice9* dev, int height, const char* face = "DejaVu Sans Mono") {
  ID3DXFont* f = nullptr;
  EXPECT_EQ(D3DXCreateFont(dev, height, 0, 400, 1, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLEARTYPE_QUALITY, 0,
                           face, &f),
            D3D_OK);
  return FontPtr(f);
}

// Pixels that differ from the clear colour, and their bounds.
struct Ink {
  int count = 0;
  // The bounds start empty; right and bottom end up one past the last inked pixel.
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
// Scans every pixel and counts anything other than opaque white, so the buffer must first be
// cleared to kWhite.
Ink FindInk(const kd3d9::BackBuffer& bb) {
  Ink ink;
  for (int y = 0; y < bb.Height(); ++y)
    for (int x = 0; x < bb.Width(); ++x)
      if (bb.At(x, y) != kWhite) {
        ++ink.count;
        ink.left = std::min(ink.left, x);
        ink.top = std::min(ink.top, y);
        ink.right = std::max(ink.right, x + 1);
        ink.bottom = std::max(ink.bottom, y + 1);
      }
  return ink;
}

class FontTest : public ::testing::Test {
 protected:
  // Every test starts from a new device whose back buffer is cleared to white, which FindInk
  // relies on.
  void SetUp() override {
    dev.reset(IDirect3DDevice9::CreateSoftwareDevice());
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 1.0f, 0), D3D_OK);
  }
  kd3d9::BackBuffer& Buffer() { return dev->Text().backBuffer; }
  DevicePtr dev;
};

TEST_F(FontTest, FacesAreFoundByNameWithTheSansFaceAsFallback) {
  auto arial = MakeFont(dev.get(), 20, "Arial");
  auto mono = MakeFont(dev.get(), 20, "DejaVu Sans Mono");
  auto unknown = MakeFont(dev.get(), 20, "No Such Face At All");
  auto none = MakeFont(dev.get(), 20, nullptr);
  // Creation succeeds even for an unknown or null face name.
  ASSERT_TRUE(arial && mono && unknown && none);
  EXPECT_FALSE(arial->FaceFile().empty());
  EXPECT_EQ(mono->FaceFamily(), "DejaVu Sans Mono");
  // An unknown name falls back to the same file as a null name, and that file differs from the
  // monospaced face's.
  EXPECT_NE(unknown->FaceFile(), mono->FaceFile());
  EXPECT_EQ(unknown->FaceFile(), none->FaceFile());
  // Four fonts are alive and four were created; both counters live in the device's text state.
  EXPECT_EQ(dev->Text().liveFonts, 4u);
  EXPECT_EQ(dev->Text().fontsCreated, 4u);
}

TEST_F(FontTest, HeightsFollowTheD3DXRule) {
  // A positive height is the cell height, a negative one the character height, and 0 the default.
  auto cell = MakeFont(dev.get(), 30);
  auto character = MakeFont(dev.get(), -30);
  auto byDefault = MakeFont(dev.get(), 0);
  EXPECT_EQ(cell->LineHeight(), 30);
  EXPECT_GT(character->LineHeight(), 30);  // the em plus the face's leading
  EXPECT_EQ(byDefault->LineHeight(), kD3DXDefaultFontHeight);
  // A character height of 30 makes a bigger em than a cell of 30, so its advances are wider.
  EXPECT_LT(cell->Advance(U'x'), character->Advance(U'x'));
  // A monospaced face: every advance alike.
  EXPECT_EQ(cell->Advance(U'i'), cell->Advance(U'W'));
  EXPECT_GT(cell->Advance(U'i'), 0);
}

TEST_F(FontTest, CreationFailsOnDemandOnALostDeviceAndForBadArguments) {
  // A non-null sentinel, so the test can see the output pointer cleared on failure.
  ID3DXFont* f = reinterpret_cast<ID3DXFont*>(1);
  dev->Text().failFontCreation = true;
  EXPECT_NE(D3DXCreateFont(dev.get(), 20, 0, 400, 1, 0, 1, 0, 5, 0, "Arial", &f), D3D_OK);
  EXPECT_EQ(f, nullptr);
  dev->Text().failFontCreation = false;
  EXPECT_NE(D3DXCreateFont(nullptr, 20, 0, 400, 1, 0, 1, 0, 5, 0, "Arial", &f), D3D_OK);
  EXPECT_NE(D3DXCreateFont(dev.get(), 20, 0, 400, 1, 0, 1, 0, 5, 0, "Arial", nullptr), D3D_OK);
  // A height of INT32_MIN, which cannot be negated in int, is refused.
  EXPECT_NE(D3DXCreateFont(dev.get(), INT32_MIN, 0, 400, 1, 0, 1, 0, 5, 0, "Arial", &f), D3D_OK);

  ID3DXSprite* s = reinterpret_cast<ID3DXSprite*>(1);
  dev->Text().failSpriteCreation = true;
  EXPECT_NE(D3DXCreateSprite(dev.get(), &s), D3D_OK);
  EXPECT_EQ(s, nullptr);
  dev->Text().failSpriteCreation = false;

  dev->SimulateDeviceLoss();
  EXPECT_EQ(D3DXCreateFont(dev.get(), 20, 0, 400, 1, 0, 1, 0, 5, 0, "Arial", &f), D3DERR_DEVICELOST);
  EXPECT_EQ(D3DXCreateSprite(dev.get(), &s), D3DERR_DEVICELOST);
  // No font or sprite survived the failed calls, so both live counts stay at zero.
  EXPECT_EQ(dev->Text().liveFonts, 0u);
  EXPECT_EQ(dev->Text().liveSprites, 0u);
}

TEST_F(FontTest, FontsAndSpritesKeepTheirDeviceAlive) {
  // The test takes the fixture's device reference so it can release that reference by hand.
  IDirect3DDevice9* raw = dev.release();
  auto font = MakeFont(raw, 16);
  ID3DXSprite* s = nullptr;
  ASSERT_EQ(D3DXCreateSprite(raw, &s), D3D_OK);
  SpritePtr sprite(s);
  EXPECT_EQ(raw->Release(), 2u);  // the font's and the sprite's references remain
  RECT r{0, 0, 100, 100};
  // The font still reaches its device after the test's own reference is gone.
  EXPECT_GT(font->DrawText(nullptr, u"ok", -1, &r, DT_CALCRECT, 0), 0);
}

TEST_F(FontTest, MeasuringGivesTheExtentOfTheWidestLine) {
  auto font = MakeFont(dev.get(), 20);
  // The face is monospaced, so a width counted in characters times a gives the expected extent.
  const int a = font->Advance(U'x'), lh = font->LineHeight();
  // Cases: CR, LF and CRLF each end a line; a count of 2 measures only "ab"; a count of 7 stops at
  // the embedded NUL; any negative count reads up to the NUL; a trailing CRLF adds no line; a lone
  // LF is one empty line of width 0.
  struct Case {
    const char16_t* text;
    int count;
    int width, lines;
  } cases[] = {
      {u"abc", -1, 3, 1},          {u"ab\r\ncdef\ng", -1, 4, 3}, {u"ab\rcd", -1, 2, 2},
      {u"abcdef", 2, 2, 1},        {u"abc\0def", 7, 3, 1},       {u"abc", -5, 3, 1},
      {u"abc\r\n", -1, 3, 1},      {u"\n", -1, 0, 1},            {u"\xD83D\xDE00z", -1, -1, 1},
  };
  for (const Case& c : cases) {
    // A 1x1 rectangle: with DT_CALCRECT it grows from its top-left corner whatever DT_CENTER and
    // DT_BOTTOM ask.
    RECT r{10, 20, 11, 21};
    const INT h = font->DrawText(nullptr, c.text, c.count, &r, DT_CALCRECT | DT_CENTER | DT_BOTTOM, 0xFF000000);
    // Traces the length of the text up to its first NUL, which tells the cases apart.
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)).size());
    EXPECT_EQ(h, c.lines * lh);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.bottom, 20 + c.lines * lh);
    if (c.width >= 0) {
      EXPECT_EQ(r.right, 10 + c.width * a);
    } else {  // a surrogate pair is one character
      // The surrogate pair measures as one character with the emoji's advance, plus one advance
      // for z.
      EXPECT_EQ(r.right, 10 + font->Advance(U'\U0001F600') + a);
    }
  }
  EXPECT_EQ(FindInk(Buffer()).count, 0);  // measuring draws nothing

  RECT r{5, 5, 50, 50};
  // A nonzero last error shows that measuring empty text resets it to 0.
  SetLastError(1234);
  // Empty text returns 0 and shrinks the rectangle to zero size at its top-left corner.
  EXPECT_EQ(font->DrawText(nullptr, u"", -1, &r, DT_CALCRECT, 0), 0);
  EXPECT_EQ(r.right, 5);
  EXPECT_EQ(r.bottom, 5);
  EXPECT_EQ(GetLastError(), 0u);
  // Null text with a positive count, and a null rectangle, both return 0; the last error
  // afterwards is ERROR_INVALID_PARAMETER.
  EXPECT_EQ(font->DrawText(nullptr, nullptr, 3, &r, DT_CALCRECT, 0), 0);
  EXPECT_EQ(font->DrawText(nullptr, u"x", -1, nullptr, DT_CALCRECT, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FontTest, DrawingBlendsInsideTheRectangleAndClipsUnlessTold) {
  auto font = MakeFont(dev.get(), 40);
  const int a = font->Advance(U'W'), lh = font->LineHeight();
  // The box holds three of the six W's, so clipping must cut off the rest.
  RECT box{100, 100, 100 + 3 * a, 100 + lh};
  RECT r = box;
  EXPECT_EQ(font->DrawText(nullptr, u"WWWWWW", -1, &r, 0, 0xFF000000), lh);
  Ink ink = FindInk(Buffer());
  EXPECT_GT(ink.count, 100);
  EXPECT_GE(ink.left, box.left);
  EXPECT_LE(ink.right, box.right);
  EXPECT_GE(ink.top, box.top);
  EXPECT_LE(ink.bottom, box.bottom);
  // The alpha byte of a pixel inside the ink bounds stays 0xFF after opaque black is blended over
  // white.
  EXPECT_EQ(Buffer().At(ink.left + 1, (ink.top + ink.bottom) / 2) >> 24, 0xFFu);

  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 1.0f, 0), D3D_OK);
  EXPECT_EQ(font->DrawText(nullptr, u"WWWWWW", -1, &r, DT_NOCLIP, 0xFFFF0000), lh);
  ink = FindInk(Buffer());
  // With DT_NOCLIP the ink reaches more than two advances past the box.
  EXPECT_GT(ink.right, box.right + 2 * a);
  // Red blended over white: the green and blue fall with the coverage, red stays.
  const std::uint32_t px = Buffer().At(ink.left + 1, (ink.top + ink.bottom) / 2);
  EXPECT_EQ((px >> 16) & 0xFF, 0xFFu);

  // Nothing lands outside the back buffer.
  RECT edge{-30, -30, 2000, 2000};
  // Text that runs off the buffer on every side still draws and returns its height.
  EXPECT_GT(font->DrawText(nullptr, u"WWWW", -1, &edge, DT_NOCLIP, 0xFF000000), 0);
  // Text placed wholly outside the buffer also returns a positive height.
  RECT far{5000, 5000, 6000, 6000};
  EXPECT_GT(font->DrawText(nullptr, u"WWWW", -1, &far, 0, 0xFF000000), 0);
}

TEST_F(FontTest, AlignmentPlacesEachLineAndTheBlock) {
  auto font = MakeFont(dev.get(), 20);
  const int a = font->Advance(U'W'), lh = font->LineHeight();
  // Ten W's wide and five lines tall, so two W's leave 8a of slack across and four lines down.
  const RECT box{100, 100, 100 + 10 * a, 100 + 5 * lh};
  // left and top are where the two-character cell should start: 100+8a right-aligned, 100+4a
  // centred, 100+4lh at the bottom, 100+2lh centred vertically.
  struct Case {
    DWORD format;
    int left, top;  // where the ink's cell starts
  } cases[] = {
      {0, 100, 100},
      {DT_RIGHT, 100 + 8 * a, 100},
      {DT_CENTER, 100 + 4 * a, 100},
      {DT_BOTTOM, 100, 100 + 4 * lh},
      {DT_VCENTER | DT_CENTER, 100 + 4 * a, 100 + 2 * lh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 1.0f, 0), D3D_OK);
    RECT r = box;
    EXPECT_EQ(font->DrawText(nullptr, u"WW", -1, &r, c.format, 0xFF000000), lh);
    const Ink ink = FindInk(Buffer());
    EXPECT_GE(ink.left, c.left);
    // One pixel beyond the two advances is allowed on the right.
    EXPECT_LE(ink.right, c.left + 2 * a + 1);
    EXPECT_GE(ink.top, c.top);
    EXPECT_LE(ink.bottom, c.top + lh);
  }
}

TEST_F(FontTest, ASpriteHoldsItsGlyphsUntilEnd) {
  auto font = MakeFont(dev.get(), 20);
  ID3DXSprite* s = nullptr;
  ASSERT_EQ(D3DXCreateSprite(dev.get(), &s), D3D_OK);
  SpritePtr sprite(s);
  RECT r{10, 10, 300, 100};

  SetLastError(0);
  // Drawing through a sprite that has not begun returns 0.
  EXPECT_EQ(font->DrawText(sprite.get(), u"text", -1, &r, 0, 0xFF000000), 0);  // not begun
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(sprite->End(), D3DERR_INVALIDCALL);

  ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
  // A second Begin before End is refused.
  EXPECT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3DERR_INVALIDCALL);
  EXPECT_GT(font->DrawText(sprite.get(), u"text", -1, &r, 0, 0xFF000000), 0);
  // Between Begin and End the text is only queued, and the buffer is still blank.
  EXPECT_EQ(FindInk(Buffer()).count, 0);
  ASSERT_EQ(sprite->End(), D3D_OK);
  const Ink ink = FindInk(Buffer());
  EXPECT_GT(ink.count, 0);
  // The same text drawn directly gives the same pixels.
  std::vector<std::uint32_t> viaSprite(Buffer().Pixels(), Buffer().Pixels() + Buffer().Width() * Buffer().Height());
  ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, kWhite, 1.0f, 0), D3D_OK);
  EXPECT_GT(font->DrawText(nullptr, u"text", -1, &r, 0, 0xFF000000), 0);
  EXPECT_TRUE(std::equal(viaSprite.begin(), viaSprite.end(), Buffer().Pixels()));

  // A sprite released in the middle of a batch, after its font is gone, frees what it held.
  ASSERT_EQ(sprite->Begin(D3DXSPRITE_ALPHABLEND), D3D_OK);
  EXPECT_GT(font->DrawText(sprite.get(), u"text", -1, &r, 0, 0xFF000000), 0);
  // The font goes first while its batch is still queued; the batch's shared face keeps the glyphs
  // alive until the sprite is released.
  font.reset();
  sprite.reset();
  EXPECT_EQ(dev->Text().liveSprites, 0u);
}

TEST_F(FontTest, DrawingFailsOnDemandAndOnALostDeviceButStillMeasures) {
  auto font = MakeFont(dev.get(), 20);
  RECT r{0, 0, 200, 50};
  // failDraw makes drawing return 0 and set the last error to failDrawError.
  dev->Text().failDraw = true;
  dev->Text().failDrawError = 1450;
  EXPECT_EQ(font->DrawText(nullptr, u"abc", -1, &r, 0, 0xFF000000), 0);
  EXPECT_EQ(GetLastError(), 1450u);
  // With failDrawError at 0, the last error becomes 0, replacing the 77 set below.
  dev->Text().failDrawError = 0;
  SetLastError(77);
  EXPECT_EQ(font->DrawText(nullptr, u"abc", -1, &r, 0, 0xFF000000), 0);
  EXPECT_EQ(GetLastError(), 0u);
  // DT_CALCRECT still measures while failDraw is set.
  EXPECT_GT(font->DrawText(nullptr, u"abc", -1, &r, DT_CALCRECT, 0xFF000000), 0);
  dev->Text().failDraw = false;

  dev->SimulateDeviceLoss();
  r = RECT{0, 0, 200, 50};
  EXPECT_EQ(font->DrawText(nullptr, u"abc", -1, &r, 0, 0xFF000000), 0);
  // On a lost device, drawing fails with ERROR_NOT_READY and leaves the buffer untouched.
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_EQ(FindInk(Buffer()).count, 0);
}

TEST_F(FontTest, DrawCallsAreRecordedWhenAsked) {
  auto font = MakeFont(dev.get(), 20);
  RECT r{1, 2, 300, 400};
  // Nothing is recorded before recordDraws is set, yet drawCalls still counts this call, so the
  // total is 2 at the end.
  EXPECT_GT(font->DrawText(nullptr, u"abc", 2, &r, DT_CENTER, 0x80112233), 0);
  EXPECT_TRUE(dev->Text().draws.empty());
  dev->Text().recordDraws = true;
  EXPECT_GT(font->DrawText(nullptr, u"abcdef", 4, &r, DT_CENTER | DT_NOCLIP, 0x80112233), 0);
  ASSERT_EQ(dev->Text().draws.size(), 1u);
  const kd3d9::TextDrawRecord& d = dev->Text().draws[0];
  // The record keeps only the count characters, abcd out of abcdef.
  EXPECT_EQ(d.text, u"abcd");
  EXPECT_EQ(d.count, 4);
  EXPECT_EQ(d.rect.left, 1);
  EXPECT_EQ(d.rect.bottom, 400);
  EXPECT_EQ(d.format, DT_CENTER | DT_NOCLIP);
  EXPECT_EQ(d.color, 0x80112233u);
  EXPECT_FALSE(d.withSprite);
  // result is what DrawText returned, one line height for a single line.
  EXPECT_EQ(d.result, font->LineHeight());
  EXPECT_EQ(dev->Text().drawCalls, 2u);
}

TEST(BackBuffer, DefaultsTo1280By720AndRefusesBadSizes) {
  kd3d9::BackBuffer bb;
  EXPECT_EQ(bb.Width(), 1280);
  EXPECT_EQ(bb.Height(), 720);
  EXPECT_FALSE(bb.Resize(0, 10));
  // 20000 rows are refused, and the size stays unchanged.
  EXPECT_FALSE(bb.Resize(10, 20000));
  EXPECT_EQ(bb.Width(), 1280);
  ASSERT_TRUE(bb.Resize(64, 32));
  // 64 pixels at 4 bytes each gives 256, with no padding.
  EXPECT_EQ(bb.PitchBytes(), 256);
  bb.Fill(0xFF000000);
  // Full alpha at full coverage replaces the pixel.
  bb.Blend(3, 4, 0xFFFFFFFF, 255);
  // Half-alpha red at full coverage over black gives red 0x80, and the alpha stays 0xFF.
  bb.Blend(5, 4, 0x80FF0000, 255);
  // Coverage 0 leaves the pixel unchanged.
  bb.Blend(6, 4, 0xFFFFFFFF, 0);
  EXPECT_EQ(bb.At(3, 4), 0xFFFFFFFFu);
  EXPECT_EQ(bb.At(5, 4), 0xFF800000u);
  EXPECT_EQ(bb.At(6, 4), 0xFF000000u);
}

}  // namespace
