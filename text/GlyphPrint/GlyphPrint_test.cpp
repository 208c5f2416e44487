// GlyphPrint through the engine, with real faces: how its children become a
// DrawText call, word wrap and auto-size with their caches, the sprite's
// lifecycle, failures, and the pixels of a drawn frame.
#include "GlyphPrint.h"

#include <png.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GlyphFontHub.h"
#include "d3d9/back_buffer.h"
#include "d3d9/png.h"
#include "kestrum/device_use.h"
#include "kestrum/plugin.h"
#include "testkit.h"

namespace {

using kestrum::test::Fixture;

enum Link {
  kHub, kFontHeight, kText, kCount, kTopLeft, kBottomRight, kColour, kHorizontal, kVertical, kWrap, kClip,
  kAutoSize, kHeightOut, kWrappedOut
};

constexpr const char* kMono = "DejaVu Sans Mono";

// A hub and one print with its required children, every DrawText recorded.
struct Rig {
  explicit Rig(const char* face = kMono, float height = 20.0f) {
    hub = fx.Make<GlyphFontHub>(kGlyphFontHubTypeName);
    fx.Link(hub, 0, fx.Text(face));
    print = fx.Make("GlyphPrint");
    fontHeight = fx.Float(height);
    text = fx.WideText(u"hello");
    topLeft = fx.Vector(0, 0, 0);
    bottomRight = fx.Vector(400, 200, 0);
    fx.Link(print, kHub, hub);
    fx.Link(print, kFontHeight, fontHeight);
    fx.Link(print, kText, text);
    fx.Link(print, kTopLeft, topLeft);
    fx.Link(print, kBottomRight, bottomRight);
    device = kestrum::FindDevice(fx.engine);
    device->Text().recordDraws = true;
  }
  kd3d9::TextState& Text() { return device->Text(); }
  Zel_FloatChannel* Value(Link link, float v) {
    auto* c = fx.Float(v);
    fx.Link(print, link, c);
    return c;
  }
  Zel_StringChannel* WrappedOut() {
    auto* c = fx.WideText(u"untouched");
    fx.Link(print, kWrappedOut, c);
    return c;
  }
  void Box(float l, float t, float r, float b) {
    topLeft->SetVector(l, t, 0);
    bottomRight->SetVector(r, b, 0);
  }
  void Run() {
    Text().draws.clear();
    fx.Run(print);
  }
  // The draw (not a measurement) of the last run.
  std::optional<kd3d9::TextDrawRecord> Drawn() const {
    std::optional<kd3d9::TextDrawRecord> out;
    for (const auto& d : device->Text().draws)
      if (!(d.format & DT_CALCRECT)) out = d;
    return out;
  }
  int Measurements() const {
    int n = 0;
    for (const auto& d : device->Text().draws) n += (d.format & DT_CALCRECT) ? 1 : 0;
    return n;
  }
  // The advance of every character of the monospaced face at height h.
  int Advance(int h) { return hub->GetFont(h)->Advance(U'x'); }

  Fixture fx;
  GlyphFontHub* hub;
  Vyr_Channel* print;
  Zel_FloatChannel* fontHeight;
  Zel_StringChannel* text;
  Zel_VectorChannel* topLeft;
  Zel_VectorChannel* bottomRight;
  IDirect3DDevice9* device;
};

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

TEST(GlyphPrint, TypeAndLinks) {
  Fixture fx;
  const kestrum::TypeInfo* t = fx.engine.FindOrLoadType("GlyphPrint");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->type.typeGuid, kGlyphPrintTypeGuid);
  EXPECT_EQ(t->type.baseTypeGuid, kGlyphPrintTypeGuid);
  EXPECT_EQ(t->type.flags, 1u);
  EXPECT_EQ(t->type.reserved, 0u);
  Vyr_Channel* print = fx.Make("GlyphPrint");
  EXPECT_STREQ(print->GetChannelName(), "GlyphPrint");
  const auto& links = kestrum::ChannelGraph::DeclaredLinks(print);
  ASSERT_EQ(links.size(), 14u);
  EXPECT_STREQ(links[0].displayName, "GlyphFontHub");
  EXPECT_EQ(links[0].acceptedType.typeGuid, kGlyphFontHubTypeGuid);
  EXPECT_STREQ(links[11].displayName, "BB Autosize? (rqrs static text)");
  EXPECT_STREQ(links[13].displayName, "OUT: Wrapped Text");
  for (std::size_t i = 0; i < links.size(); ++i) EXPECT_EQ(links[i].linkIndex, static_cast<int>(i));
}

// Every optional child's effect on the one DrawText call of a run.
TEST(GlyphPrint, ChildrenMapOntoTheDrawCall) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> set;
    RECT rect;
    DWORD format;
    std::uint32_t colour;
    int count;
  } cases[] = {
      {"defaults", [](Rig&) {}, {0, 0, 400, 200}, 0, 0xFF000000u, -1},
      {"box rounding", [](Rig& r) { r.Box(10.5f, -0.7f, -1.7f, 99.4f); }, {11, 0, -1, 99}, 0, 0xFF000000u, -1},
      {"colour wraps per byte",
       [](Rig& r) { r.fx.Link(r.print, kColour, r.fx.Vector(1.5f, 0.5f, -0.5f)); }, {0, 0, 400, 200}, 0,
       0xFF7E7F81u, -1},
      {"colour", [](Rig& r) { r.fx.Link(r.print, kColour, r.fx.Vector(1, 0, 0.2f)); }, {0, 0, 400, 200}, 0,
       0xFFFF0033u, -1},
      {"centre 1.9", [](Rig& r) { r.Value(kHorizontal, 1.9f); }, {0, 0, 400, 200}, DT_CENTER, 0xFF000000u, -1},
      {"right 2", [](Rig& r) { r.Value(kHorizontal, 2); }, {0, 0, 400, 200}, DT_RIGHT, 0xFF000000u, -1},
      {"horizontal 3", [](Rig& r) { r.Value(kHorizontal, 3); }, {0, 0, 400, 200}, 0, 0xFF000000u, -1},
      {"horizontal -1", [](Rig& r) { r.Value(kHorizontal, -1); }, {0, 0, 400, 200}, 0, 0xFF000000u, -1},
      {"vcentre", [](Rig& r) { r.Value(kVertical, 1); }, {0, 0, 400, 200}, DT_VCENTER, 0xFF000000u, -1},
      {"bottom", [](Rig& r) { r.Value(kVertical, 2.7f); }, {0, 0, 400, 200}, DT_BOTTOM, 0xFF000000u, -1},
      {"vertical -1", [](Rig& r) { r.Value(kVertical, -1); }, {0, 0, 400, 200}, 0, 0xFF000000u, -1},
      {"clip 0.9 off", [](Rig& r) { r.Value(kClip, 0.9f); }, {0, 0, 400, 200}, DT_NOCLIP, 0xFF000000u, -1},
      {"clip -0.9 off", [](Rig& r) { r.Value(kClip, -0.9f); }, {0, 0, 400, 200}, DT_NOCLIP, 0xFF000000u, -1},
      {"clip 1", [](Rig& r) { r.Value(kClip, 1); }, {0, 0, 400, 200}, 0, 0xFF000000u, -1},
      {"clip -1", [](Rig& r) { r.Value(kClip, -1); }, {0, 0, 400, 200}, 0, 0xFF000000u, -1},
      {"count 2.9", [](Rig& r) { r.Value(kCount, 2.9f); }, {0, 0, 400, 200}, 0, 0xFF000000u, 2},
      {"count -1", [](Rig& r) { r.Value(kCount, -1); }, {0, 0, 400, 200}, 0, 0xFF000000u, -1},
      {"count past the text", [](Rig& r) { r.Value(kCount, 100); }, {0, 0, 400, 200}, 0, 0xFF000000u, 5},
      {"count -5", [](Rig& r) { r.Value(kCount, -5); }, {0, 0, 400, 200}, 0, 0xFF000000u, 0},
      {"count nan", [](Rig& r) { r.Value(kCount, NAN); }, {0, 0, 400, 200}, 0, 0xFF000000u, 0},
      {"all together",
       [](Rig& r) {
         r.Value(kHorizontal, 2);
         r.Value(kVertical, 1);
         r.Value(kClip, 0);
       },
       {0, 0, 400, 200}, DT_RIGHT | DT_VCENTER | DT_NOCLIP, 0xFF000000u, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.set(rig);
    rig.Run();
    const auto d = rig.Drawn();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->rect.left, c.rect.left);
    EXPECT_EQ(d->rect.top, c.rect.top);
    EXPECT_EQ(d->rect.right, c.rect.right);
    EXPECT_EQ(d->rect.bottom, c.rect.bottom);
    EXPECT_EQ(d->format, c.format);
    EXPECT_EQ(d->color, c.colour);
    EXPECT_EQ(d->count, c.count);
    EXPECT_EQ(d->fontHeight, 20);
    EXPECT_TRUE(d->withSprite);
    EXPECT_EQ(rig.Measurements(), 0);
  }
}

// The wrap of the monospaced face in a box five characters wide.
TEST(GlyphPrint, WordWrapBreaksAtTheLastSpaceOrBeforeTheOverflow) {
  struct Case {
    std::u16string text;
    float columns;  // box width in characters
    float count;    // 0: no count child
    std::u16string wrapped;
  } cases[] = {
      {u"hello world", 5, 0, u"hello\r\nworld"},
      {u"abcdefgh", 5, 0, u"abcde\r\nfgh"},
      {u"ab cdefghij", 5, 0, u"ab\r\ncdefg\r\nhij"},
      {u" abcdefg", 5, 0, u" abcd\r\nefg"},             // a leading space is no break point
      {u"one two three", 5, 0, u"one\r\ntwo\r\nthree"},
      {u"abc", 0.5f, 0, u"\r\na\r\nb\r\nc"},              // each character wider than the box
      {u"abcdefgh", 5, 3, u"abcdefgh"},                  // the count limits every measurement
      {u"abcd efgh", 5, 7, u"abcd\r\nefgh"},
      {u"fits", 5, 0, u"fits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    Rig rig;
    const int a = rig.Advance(20);
    rig.text->SetWString(c.text.c_str());
    rig.Box(10, 10, 10 + c.columns * a, 300);
    rig.Value(kWrap, 1);
    if (c.count != 0) rig.Value(kCount, c.count);
    auto* out = rig.WrappedOut();
    rig.Run();
    EXPECT_EQ(Narrow(out->GetWString()), Narrow(c.wrapped));
    const auto d = rig.Drawn();
    ASSERT_TRUE(d);
    EXPECT_EQ(Narrow(d->text), Narrow(c.count != 0 ? c.wrapped.substr(0, static_cast<std::size_t>(c.count))
                                                   : c.wrapped));
    // One measurement per character of the source text; under a count, the
    // counted part once more as the text outgrows it.
    if (c.count == 0) {
      EXPECT_EQ(rig.Measurements(), static_cast<int>(c.text.size()));
    } else {
      EXPECT_LE(rig.Measurements(), static_cast<int>(c.text.size()) + 1);
    }
  }
}

// Breaks of the wrap as they stood when every character measured the whole
// wrapped text again: a line left wider than the box (a word cut off after
// its space became a break, a character wider than the box) makes every later
// character overflow; a space in an earlier line of the source may still be
// the break point; the count limits what is measured.
TEST(GlyphPrint, WrapBreaksTable) {
  constexpr float kNone = -1000;  // no count child
  struct Case {
    const char* face;
    std::u16string text;
    float left, right;  // the box, in advances of the monospaced face (pixels for a proportional one)
    float count;
    float horizontal;
    std::u16string wrapped;
  } cases[] = {
      {kMono, u"aaaa bbbbbbb cc dd", 0, 5, kNone, 0, u"aaaa\r\nbbbbb\r\nbb cc\r\ndd"},
      // The space before the LF breaks; "defghi" stays too wide, so every later character overflows.
      {kMono, u"a bc\ndefghij k", 0, 5, kNone, 0, u"a\r\nbc\ndefghi\r\nj\r\n\r\nk"},
      {kMono, u"ab cd\r\nefgh ij klmnop", 0, 5, kNone, 0, u"ab cd\r\nefgh\r\nij\r\nklmno\r\np"},
      {kMono, u"ab\r\rcdefgh\n\nij kl", 0, 4, kNone, 0, u"ab\r\rcdef\r\ngh\n\nij\r\nkl"},
      // A box whose right edge is left of its left edge, or no wider than nothing.
      {kMono, u"ab cd", 5, 3, kNone, 0, u"\r\na\r\nb\r\n\r\nc\r\nd"},
      {kMono, u"a b", 2, 2, kNone, 0, u"\r\na\r\n\r\nb"},
      // Counts: only the first units are measured, breaks included.
      {kMono, u"abcd efgh ijkl", 0, 5, 7, 0, u"abcd\r\nefgh ijkl"},
      {kMono, u"ab cdefgh ij", 0, 3, 3, 0, u"ab cdefgh ij"},
      {kMono, u"abcdefgh ij", 0, 3, 0, 0, u"abcdefgh ij"},
      {kMono, u"abcdefgh ij", 3, 0, 0, 0, u"\r\na\r\nb\r\nc\r\nd\r\ne\r\nf\r\ng\r\nh\r\n\r\ni\r\nj"},
      {kMono, u"ab cdefgh ij kl", 0, 3, 6, 0, u"ab\r\ncdefgh ij kl"},
      {kMono, u"abcdefgh ij", 0, 3, 5, 0, u"abc\r\ndefgh ij"},
      {kMono, u"abc defgh", 0, 4, 5, 0, u"abc\r\ndefgh"},
      {kMono, u"abcdefg", 0, 3, 4, 0, u"abc\r\ndefg"},
      {kMono, u"a bc\ndefghij k", 0, 5, 12, 0, u"a\r\nbc\ndefghi\r\nj\r\n\r\nk"},
      // Runs of spaces, a character wider than the box, a leading space, a space at the end, alignments.
      {kMono, u"a  b   cccccc dd", 0, 4, kNone, 0, u"a  b\r\n \r\ncccc\r\ncc\r\ndd"},
      {kMono, u"W\nW x", 0, 0.5f, kNone, 0, u"\r\nW\r\n\n\r\nW\r\n\r\nx"},
      {kMono, u" a b c", 0, 1, kNone, 0, u" \r\na\r\nb\r\nc"},
      {kMono, u"abcde ", 0, 5, kNone, 2, u"abcde\r\n"},
      {kMono, u"abc def\n", 0, 3, kNone, 1, u"abc\r\ndef\n"},
      {"DejaVu Sans",
       u"Wide letters like W and M sit beside narrow ones like i and l; "
       u"a longword-with-hyphens-that-never-ends runs on, then short ones again.",
       10, 130, kNone, 2,
       u"Wide letters\r\nlike W and M\r\nsit beside\r\nnarrow ones\r\nlike i and l; a\r\nlongword-wit\r\n"
       u"h-hyphens-th\r\nat-never-ends\r\nruns on, then\r\nshort ones\r\nagain."},
      {"DejaVu Sans", u"Mmmmmmmmmmmmmmm iiiii lll", 0, 60, 12, 0, u"Mmm\r\nmmm\r\nmmmmmmmmm iiiii lll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    Rig rig(c.face, 20);
    const float unit = std::string(c.face) == kMono ? static_cast<float>(rig.Advance(20)) : 1.0f;
    rig.text->SetWString(c.text.c_str());
    rig.Box(c.left * unit, 10, c.right * unit, 300);
    rig.Value(kWrap, 1);
    if (c.count != kNone) rig.Value(kCount, c.count);
    if (c.horizontal != 0) rig.Value(kHorizontal, c.horizontal);
    auto* out = rig.WrappedOut();
    rig.Run();
    EXPECT_EQ(Narrow(out->GetWString()), Narrow(c.wrapped));
  }
}

// A long text is wrapped without measuring what is wrapped already again: the
// measured units grow with the text, not with its square.
TEST(GlyphPrint, WrapMeasuresEachCharacterOnce) {
  Rig rig("DejaVu Sans", 18);
  std::u16string text;
  while (text.size() < 3000) text += u"the ride begins with a song whose loudness raises the road\n";
  rig.text->SetWString(text.c_str());
  rig.Box(0, 0, 150, 300);
  rig.Value(kWrap, 1);
  rig.Run();
  std::size_t measured = 0;
  for (const auto& d : rig.Text().draws) measured += (d.format & DT_CALCRECT) ? d.text.size() : 0;
  EXPECT_LE(measured, 2 * text.size());
}

// Whether a text holds half a surrogate pair.
bool Unpaired(const std::u16string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool high = s[i] >= 0xD800 && s[i] <= 0xDBFF, low = s[i] >= 0xDC00 && s[i] <= 0xDFFF;
    if (low) return true;
    if (high && !(i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF)) return true;
    if (high) ++i;
  }
  return false;
}

// A character outside the Basic Multilingual Plane is one character to the
// wrap: measured whole, broken before whole, alone on its line when wider
// than the box.
TEST(GlyphPrint, WrapKeepsSurrogatePairsWhole) {
  for (const float width : {3.0f, 4.0f}) {
    SCOPED_TRACE(width);
    Rig rig("Arial", 20);
    rig.text->SetWString(u"x\U0001D400\U0001F600 a\U0001D41A");
    rig.Box(0, 0, width, 300);
    rig.Value(kWrap, 1);
    auto* out = rig.WrappedOut();
    rig.Run();
    EXPECT_TRUE(std::u16string(out->GetWString()) == u"\r\nx\r\n\U0001D400\r\n\U0001F600\r\n\r\na\r\n\U0001D41A");
    for (const auto& d : rig.Text().draws) EXPECT_FALSE(Unpaired(d.text));
    EXPECT_EQ(rig.Measurements(), 6);
  }
}

TEST(GlyphPrint, WrappedLinesOfAProportionalFaceFitTheBox) {
  Rig rig("DejaVu Sans", 18);
  const std::u16string text =
      u"Wide letters like W and M sit beside narrow ones like i and l, so the break points move with them.";
  rig.text->SetWString(text.c_str());
  rig.Box(0, 0, 180, 400);
  rig.Value(kWrap, 1);
  auto* out = rig.WrappedOut();
  rig.Run();
  const std::u16string wrapped = out->GetWString();
  ID3DXFont* font = rig.hub->GetFont(18);
  std::size_t start = 0, lines = 0;
  while (start <= wrapped.size()) {
    const std::size_t end = std::min(wrapped.find(u"\r\n", start), wrapped.size());
    const std::u16string line = wrapped.substr(start, end - start);
    RECT m{0, 0, 0, 0};
    font->DrawText(nullptr, line.c_str(), -1, &m, DT_CALCRECT, 0);
    EXPECT_LE(m.right, 180) << Narrow(line);
    ++lines;
    start = end + 2;
  }
  EXPECT_GE(lines, 4u);
  // Only spaces became breaks: taking the breaks out gives the text back.
  std::u16string joined;
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    const bool crlf = wrapped[i] == u'\r' && i + 1 < wrapped.size() && wrapped[i + 1] == u'\n';
    joined.push_back(crlf ? u' ' : wrapped[i]);
    if (crlf) ++i;
  }
  EXPECT_EQ(Narrow(joined), Narrow(text));
}

TEST(GlyphPrint, TheWrapIsKeptForTheSameTextAndBox) {
  Rig rig;
  const int a = rig.Advance(20);
  rig.text->SetWString(u"hello world");
  rig.Box(0, 0, 5 * a, 300);
  auto* wrap = rig.Value(kWrap, 1);
  auto* out = rig.WrappedOut();
  rig.Run();
  EXPECT_EQ(Narrow(out->GetWString()), "hello\r\nworld");

  // Same text and box: no measuring, the output is not written again, even
  // when only the font height changed.
  out->SetWString(u"sentinel");
  rig.fontHeight->SetFloat(40);
  rig.Run();
  EXPECT_EQ(rig.Measurements(), 0);
  EXPECT_EQ(Narrow(out->GetWString()), "sentinel");
  EXPECT_EQ(Narrow(rig.Drawn()->text), "hello\r\nworld");
  EXPECT_EQ(rig.Drawn()->fontHeight, 40);

  rig.text->SetWString(u"hello there");  // a new text
  rig.fontHeight->SetFloat(20);
  rig.Run();
  EXPECT_EQ(Narrow(out->GetWString()), "hello\r\nthere");
  out->SetWString(u"sentinel");
  rig.Box(0, 0, 20 * a, 300);  // a new box
  rig.Run();
  EXPECT_EQ(Narrow(out->GetWString()), "hello there");

  // With wrap off the output is never written.
  wrap->SetFloat(0);
  out->SetWString(u"sentinel");
  rig.Box(0, 0, 3 * a, 300);
  rig.Run();
  EXPECT_EQ(Narrow(out->GetWString()), "sentinel");
  EXPECT_EQ(Narrow(rig.Drawn()->text), "hello there");
}

// Auto-size with the monospaced face: the drawn font and how often it measured.
TEST(GlyphPrint, AutoSizeShrinksUntilTheTextFitsTheWidth) {
  struct Case {
    const char* name;
    std::u16string text;
    RECT box;
    float count;  // 0: no count child
    std::function<void(Rig&, int height, const RECT& box)> check;
  } cases[] = {
      {"fits at the box height", u"ab", {0, 0, 400, 40}, 0,
       [](Rig& r, int h, const RECT&) {
         EXPECT_EQ(h, 40);
         EXPECT_EQ(r.Measurements(), 1);
       }},
      {"shrinks to fit", u"abcdefghij", {0, 0, 100, 40}, 0,
       [](Rig& r, int h, const RECT& box) {
         EXPECT_LT(h, 40);
         EXPECT_GT(h, 4);
         EXPECT_LE(10 * r.Advance(h), box.right - box.left);
       }},
      {"stops at 4", u"abcdefghijklmnopqrstuvwxyz", {0, 0, 10, 40}, 0,
       [](Rig&, int h, const RECT&) { EXPECT_EQ(h, 4); }},
      {"a box under 5 high is measured at its own height", u"ab", {0, 0, 200, 3}, 0,
       [](Rig& r, int h, const RECT&) {
         EXPECT_EQ(h, 3);
         EXPECT_EQ(r.Measurements(), 1);
       }},
      {"a reversed box", u"abc", {50, 0, 10, 40}, 0, [](Rig&, int h, const RECT&) { EXPECT_EQ(h, 4); }},
      {"nothing measured in a reversed box", u"abc", {50, 0, 10, 40}, -5,
       [](Rig&, int h, const RECT&) { EXPECT_EQ(h, 4); }},
      {"the count limits the measurement", u"abcdefghijklmnopqrstuvwxyz", {0, 0, 100, 40}, 2,
       [](Rig& r, int h, const RECT&) {
         EXPECT_EQ(h, 40);
         EXPECT_EQ(r.Measurements(), 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.text->SetWString(c.text.c_str());
    rig.Box(static_cast<float>(c.box.left), static_cast<float>(c.box.top), static_cast<float>(c.box.right),
            static_cast<float>(c.box.bottom));
    rig.Value(kAutoSize, 1);
    if (c.count != 0) rig.Value(kCount, c.count);
    auto* out = rig.WrappedOut();
    rig.Run();
    const auto d = rig.Drawn();
    ASSERT_TRUE(d);
    c.check(rig, d->fontHeight, c.box);
    EXPECT_EQ(Narrow(out->GetWString()), "untouched");

    // The same box again: the cached height, without measuring, whatever the text.
    rig.text->SetWString(u"a different and much longer text than before");
    rig.Run();
    EXPECT_EQ(rig.Measurements(), 0);
    EXPECT_EQ(rig.Drawn()->fontHeight, d->fontHeight);
  }
  // A text exactly as wide as the box fits at the box's height; a pixel less
  // and it shrinks.
  for (int less : {0, 1}) {
    SCOPED_TRACE(less);
    Rig rig;
    const int a = rig.Advance(40);
    rig.text->SetWString(u"abcd");
    rig.Box(0, 0, static_cast<float>(4 * a - less), 40);
    rig.Value(kAutoSize, 1);
    rig.Run();
    ASSERT_TRUE(rig.Drawn());
    if (less == 0) {
      EXPECT_EQ(rig.Drawn()->fontHeight, 40);
      EXPECT_EQ(rig.Measurements(), 1);
    } else {
      EXPECT_LT(rig.Drawn()->fontHeight, 40);
    }
  }
}

// The wrap and the auto-size share one cached box, which starts at zero with
// a cached height of 12; auto-size takes the cached height only for the
// starting box or when one of its own searches found it for that box.
TEST(GlyphPrint, AutoSizeTakesOnlyAHeightItsSearchFoundForTheBox) {
  {
    SCOPED_TRACE("the starting zero box");
    Rig rig;
    rig.Box(0, 0, 0, 0);
    rig.Value(kAutoSize, 1);
    rig.Run();
    EXPECT_EQ(rig.Measurements(), 0);
    EXPECT_EQ(rig.Drawn()->fontHeight, 12);
  }
  {
    SCOPED_TRACE("a box the wrap cached");
    Rig rig;
    rig.text->SetWString(u"Short");
    rig.Box(0, 0, 590, 100);
    auto* wrap = rig.Value(kWrap, 1);
    auto* autoSize = rig.Value(kAutoSize, 0);
    rig.Run();
    autoSize->SetFloat(1);
    rig.Run();
    EXPECT_GT(rig.Measurements(), 0);
    EXPECT_EQ(rig.Drawn()->fontHeight, 100);  // it fits at the box's height
    rig.Run();  // the found height, then the wrap for the same box again
    wrap->SetFloat(0);
    rig.Run();
    EXPECT_EQ(rig.Measurements(), 0);
    EXPECT_EQ(rig.Drawn()->fontHeight, 100);
    wrap->SetFloat(1);

    // A wrap into another box takes the cache over: back on that box, the
    // height is searched for again.
    autoSize->SetFloat(0);
    rig.Box(0, 0, 40, 100);
    rig.Run();
    autoSize->SetFloat(1);
    rig.Run();
    EXPECT_GT(rig.Measurements(), 0);
    EXPECT_LT(rig.Drawn()->fontHeight, 100);
  }
}

TEST(GlyphPrint, WithAutoSizeAndWrapTheWrapFollowsOnTheNextRun) {
  Rig rig;
  rig.text->SetWString(u"one two three four");
  rig.Box(0, 0, 200, 40);
  auto* autoSize = rig.Value(kAutoSize, 1);
  rig.Value(kWrap, 1);
  auto* out = rig.WrappedOut();
  rig.Run();  // sizes, draws unwrapped
  const int h = rig.Drawn()->fontHeight;
  EXPECT_EQ(Narrow(rig.Drawn()->text), "one two three four");
  EXPECT_EQ(Narrow(out->GetWString()), "untouched");
  rig.Run();  // the cached height, then the wrap at that height
  EXPECT_EQ(rig.Drawn()->fontHeight, h);
  EXPECT_EQ(Narrow(out->GetWString()), "one two three four");  // it fits at the size found

  // A wrap made for one box is not handed back for the box an auto-size run
  // cached since: the auto-size run forgets the wrap's text.
  autoSize->SetFloat(0);
  const int a = rig.Advance(20);
  rig.Box(0, 0, 9 * a, 300);
  rig.Run();
  EXPECT_EQ(Narrow(out->GetWString()), "one two\r\nthree\r\nfour");
  autoSize->SetFloat(1);
  rig.Box(0, 0, 30 * a, 300);
  rig.Run();  // auto-size for the new box
  autoSize->SetFloat(0);
  rig.Run();  // same text, same cached box: the wrap is worked out for this box
  EXPECT_EQ(Narrow(out->GetWString()), "one two three four");
  EXPECT_EQ(Narrow(rig.Drawn()->text), "one two three four");
}

// A text channel whose wide text is null.
class NullWide : public Zel_StringChannel {
 public:
  const char16_t* GetWString() override { return nullptr; }
};

TEST(GlyphPrint, MissingChildrenEmptyTextsAndMissingFontsDrawNothing) {
  const Link required[] = {kHub, kFontHeight, kText, kTopLeft, kBottomRight};
  for (Link missing : required) {
    SCOPED_TRACE(missing);
    Rig rig;
    auto* out = rig.Value(kHeightOut, -7);
    rig.fx.engine.Graph().Unlink(rig.print, missing);
    rig.Run();
    EXPECT_FALSE(rig.Drawn());
    EXPECT_EQ(out->GetFloat(), -7.0f);
  }
  {
    Rig rig;
    auto* out = rig.Value(kHeightOut, -7);
    rig.text->SetWString(u"");
    rig.Run();
    EXPECT_FALSE(rig.Drawn());
    auto* nullWide = new NullWide;
    ChannelType type;
    kestrum::FillTypeRecord(type, "Text", kestrum::kStringChannelGuid, kestrum::kStringChannelGuid);
    rig.fx.engine.Adopt(std::unique_ptr<Vyr_Channel>(nullWide), type);
    rig.fx.Link(rig.print, kText, nullWide);
    rig.Run();
    EXPECT_FALSE(rig.Drawn());
    rig.fx.Link(rig.print, kText, rig.text);
    rig.text->SetWString(u"x");
    rig.Text().failFontCreation = true;
    rig.Run();
    EXPECT_FALSE(rig.Drawn());
    EXPECT_EQ(out->GetFloat(), -7.0f);
    EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{"ScreenText: Failed to create font"});
  }
}

TEST(GlyphPrint, TheHeightOutputGivesTheDrawnHeightOrTheErrorCode) {
  Rig rig;
  auto* out = rig.Value(kHeightOut, -7);
  rig.text->SetWString(u"one\r\ntwo");
  rig.Run();
  EXPECT_EQ(out->GetFloat(), 2.0f * rig.hub->GetFont(20)->LineHeight());
  EXPECT_TRUE(rig.fx.Errors().empty());

  rig.Text().failDraw = true;
  rig.Text().failDrawError = 1450;
  rig.Run();
  EXPECT_EQ(out->GetFloat(), 1450.0f);
  rig.Text().failDrawError = 0;
  rig.Run();
  EXPECT_EQ(out->GetFloat(), 0.0f);
  EXPECT_EQ(rig.fx.Errors(), (std::vector<std::string>{"drawScreenText failed", "drawScreenText failed"}));
}

TEST(GlyphPrint, ASpriteThatCannotBeMadeIsNotTriedAgainUntilAnInvalidation) {
  Rig rig;
  auto* flush = rig.fx.Make("GlyphFlush");
  rig.fx.Link(flush, 0, rig.hub);
  rig.Text().failSpriteCreation = true;
  rig.Run();
  EXPECT_EQ(rig.fx.Errors(), std::vector<std::string>{"ScreenText failed init"});
  ASSERT_TRUE(rig.Drawn());
  EXPECT_FALSE(rig.Drawn()->withSprite);
  rig.Text().failSpriteCreation = false;
  rig.Run();
  EXPECT_FALSE(rig.Drawn()->withSprite);
  // It never registered, so a flush does not reach it either.
  rig.fx.Run(flush);
  rig.Run();
  EXPECT_FALSE(rig.Drawn()->withSprite);
  EXPECT_EQ(rig.Text().spritesCreated, 0u);
  EXPECT_EQ(rig.fx.Errors().size(), 1u);
}

TEST(GlyphPrint, APrintInitialisedWithoutItsHubIsNeverInvalidated) {
  Rig rig;
  rig.fx.engine.Graph().Unlink(rig.print, kHub);
  rig.Run();  // initialises, then ends for want of the hub
  EXPECT_EQ(rig.Text().liveSprites, 1u);
  rig.fx.Link(rig.print, kHub, rig.hub);
  auto* flush = rig.fx.Make("GlyphFlush");
  rig.fx.Link(flush, 0, rig.hub);
  rig.fx.Run(flush);
  rig.Run();
  EXPECT_EQ(rig.Text().liveSprites, 1u);
  EXPECT_EQ(rig.Text().spritesCreated, 1u);
  EXPECT_TRUE(rig.Drawn()->withSprite);
}

// Reads a PNG back as 32-bit pixels (bytes B, G, R, A).
bool ReadPng(const std::string& path, int* w, int* h, std::vector<std::uint32_t>* pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;
  pixels->resize(PNG_IMAGE_SIZE(image) / 4);
  if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) return false;
  *w = static_cast<int>(image.width);
  *h = static_cast<int>(image.height);
  return true;
}

TEST(GlyphPrint, AFrameShowsTheTextInsideItsBoxOnly) {
  Rig rig("DejaVu Sans", 40);
  rig.text->SetWString(u"Clipped text that runs on well past the right edge of its box");
  rig.Box(100, 100, 400, 160);
  rig.fx.Link(rig.print, kColour, rig.fx.Vector(0, 0, 1));
  rig.fx.engine.Frames().SetRunList({rig.print});
  rig.fx.engine.Frames().RunFrame();  // the frame begins cleared, then the print draws

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("glyphprint-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "frame.png").string();
  const kd3d9::BackBuffer& bb = rig.Text().backBuffer;
  std::string error;
  ASSERT_TRUE(d3d9::WritePng(file, bb.Width(), bb.Height(), bb.Pixels(), bb.PitchBytes(), &error)) << error;
  int w = 0, h = 0;
  std::vector<std::uint32_t> px;
  ASSERT_TRUE(ReadPng(file, &w, &h, &px));
  std::filesystem::remove_all(dir);
  ASSERT_EQ(w, 1280);
  ASSERT_EQ(h, 720);

  int inside = 0, outside = 0, bluish = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = px[static_cast<std::size_t>(y) * w + x] & 0xFFFFFFu;
      if (p == 0xFFFFFFu) continue;
      const bool in = x >= 100 && x < 400 && y >= 100 && y < 160;
      (in ? inside : outside)++;
      if ((p & 0xFF) == 0xFF && ((p >> 16) & 0xFF) < 0x40) ++bluish;
    }
  EXPECT_GT(inside, 500);
  EXPECT_EQ(outside, 0);
  EXPECT_GT(bluish, 100);  // solid blue where the glyphs cover their pixels

  // Without clipping the same text runs past the box.
  rig.Value(kClip, 0);
  rig.fx.engine.Frames().RunFrame();
  int past = 0;
  for (int y = 100; y < 160; ++y)
    for (int x = 400; x < 1280; ++x) past += (bb.At(x, y) & 0xFFFFFFu) != 0xFFFFFFu;
  EXPECT_GT(past, 500);
}

TEST(GlyphPrint, AProjectSetsTheFrameSize) {
  Fixture fx;
  const std::string project = R"({"kestrum-project": 1, "frame": [320, 200], "channels": [
      {"id": "hub", "type": "GlyphFontHub"},
      {"id": "h", "type": "Value", "value": 30},
      {"id": "t", "type": "Text", "wide": "Wide text", "useWide": true},
      {"id": "tl", "type": "Value Vector", "value": [250, 150, 0]},
      {"id": "br", "type": "Value Vector", "value": [600, 400, 0]},
      {"id": "p", "type": "GlyphPrint", "links": ["hub", "h", "t", null, "tl", "br"]}],
    "run": ["p"]})";
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(project)));
  const kd3d9::BackBuffer& bb = kestrum::FindDevice(fx.engine)->Text().backBuffer;
  EXPECT_EQ(bb.Width(), 320);
  EXPECT_EQ(bb.Height(), 200);
  fx.engine.Frames().RunFrame();  // draws past the frame's edge without harm
  EXPECT_NE(fx.engine.SaveProjectText().find("\"frame\""), std::string::npos);

  for (const char* bad : {"[0, 200]", "[320]", "[320, 20000]", "\"big\"", "[320.5, 200]"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(fx.engine.LoadProjectText(
        std::string(R"({"kestrum-project": 1, "channels": [], "frame": )") + bad + "}"));
  }
  EXPECT_EQ(bb.Width(), 320);  // a refused project leaves the frame as it was
  ASSERT_TRUE(Succeeded(fx.engine.LoadProjectText(R"({"kestrum-project": 1, "channels": []})")));
  EXPECT_EQ(bb.Width(), 1280);
  EXPECT_EQ(bb.Height(), 720);
  EXPECT_EQ(fx.engine.SaveProjectText().find("\"frame\""), std::string::npos);
}

}  // namespace
