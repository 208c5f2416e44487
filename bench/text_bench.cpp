// GlyphPrint's word wrap, auto-size and drawing through the engine, against
// FreeType's own advance sum of the same text and one DrawText of it. The
// first wrap prints its time beside its floor (x_floor: the draw of the kept
// wrap and one measurement of the text), and how 20,000 characters compare
// with 2,000 in the same run (x_2000: at most 10 when linear).
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>
#include <vector>

#include "GlyphFontHub.h"
#include "seconds_per.h"
#include "kestrum/device_use.h"
#include "kestrum/engine.h"
#include "kestrum/value_channels.h"

using namespace kestrum;

namespace {

constexpr const char* kFace = "DejaVu Sans";
constexpr int kHeight = 18;

enum Link { kHub, kFontHeight, kText, kCount, kTopLeft, kBottomRight, kColour, kHorizontal, kVertical, kWrap,
            kClip, kAutoSize };

// Words of several lengths, cut to n characters.
std::u16string Paragraph(std::size_t n) {
  static const char16_t* words[] = {u"the", u"ride", u"begins", u"with", u"a", u"song", u"whose", u"loudness",
                                    u"raises", u"and", u"lowers", u"road", u"beats", u"place", u"rings"};
  std::u16string s;
  for (std::size_t i = 0; s.size() < n; ++i) {
    if (!s.empty()) s += u' ';
    s += words[(i * 7) % 15];
  }
  s.resize(n);
  return s;
}

// An engine with a hub and one print into a 600-pixel-wide box of the frame.
struct Rig {
  Rig() {
    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    hub = static_cast<GlyphFontHub*>(engine.Create("GlyphFontHub"));
    auto* face = static_cast<Zel_StringChannel*>(engine.Create("Text"));
    face->SetString(kFace);
    engine.Graph().Link(hub, 0, face);
    print = engine.Create("GlyphPrint");
    text = static_cast<Zel_StringChannel*>(engine.Create("Text"));
    auto* height = static_cast<Zel_FloatChannel*>(engine.Create("Value"));
    height->SetFloat(kHeight);
    topLeft = static_cast<Zel_VectorChannel*>(engine.Create("Value Vector"));
    bottomRight = static_cast<Zel_VectorChannel*>(engine.Create("Value Vector"));
    topLeft->SetVector(20, 20, 0);
    bottomRight->SetVector(620, 700, 0);
    wrap = static_cast<Zel_FloatChannel*>(engine.Create("Value"));
    autoSize = static_cast<Zel_FloatChannel*>(engine.Create("Value"));
    engine.Graph().Link(print, kHub, hub);
    engine.Graph().Link(print, kFontHeight, height);
    engine.Graph().Link(print, kText, text);
    engine.Graph().Link(print, kTopLeft, topLeft);
    engine.Graph().Link(print, kBottomRight, bottomRight);
    engine.Graph().Link(print, kWrap, wrap);
    engine.Graph().Link(print, kAutoSize, autoSize);
    device = FindDevice(engine);
  }
  Engine engine;
  GlyphFontHub* hub;
  Vyr_Channel* print;
  Zel_StringChannel* text;
  Zel_VectorChannel* topLeft;
  Zel_VectorChannel* bottomRight;
  Zel_FloatChannel* wrap;
  Zel_FloatChannel* autoSize;
  IDirect3DDevice9* device;
};

// The face the print uses, opened by FreeType directly: the floor of measuring.
class FreeTypeFace {
 public:
  FreeTypeFace() {
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(kFace));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult r;
    FcPattern* m = FcFontMatch(nullptr, p, &r);
    FcChar8* file = nullptr;
    FcPatternGetString(m, FC_FILE, 0, &file);
    FT_Init_FreeType(&lib_);
    FT_New_Face(lib_, reinterpret_cast<const char*>(file), 0, &face_);
    FT_Set_Pixel_Sizes(face_, 0, kHeight);
    FcPatternDestroy(m);
    FcPatternDestroy(p);
  }
  ~FreeTypeFace() {
    FT_Done_Face(face_);
    FT_Done_FreeType(lib_);
  }
  long AdvanceSum(const std::u16string& text) {
    long sum = 0;
    for (char16_t c : text) {
      FT_Load_Char(face_, c, FT_LOAD_DEFAULT);
      sum += face_->glyph->advance.x >> 6;
    }
    return sum;
  }

 private:
  FT_Library lib_;
  FT_Face face_;
};

// Seconds per first wrap of an n-character text: each run gets a text the
// print has not wrapped.
double FirstWrapSeconds(Rig& rig, std::size_t n) {
  const std::u16string a = Paragraph(n);
  std::u16string b = a;
  b.back() = u'x';
  bool flip = false;
  return SecondsPer([&] {
    rig.text->SetWString((flip ? b : a).c_str());
    flip = !flip;
    rig.engine.Frames().Run(rig.print);
  }, 1000);
}

// The first wrap of a text beside its floor: the run that draws the kept wrap
// of the same text, plus one measurement of the whole text.
void BM_WrapFirstRun(benchmark::State& state) {
  Rig rig;
  rig.wrap->SetFloat(1);
  const auto n = static_cast<std::size_t>(state.range(0));
  const double wrap = FirstWrapSeconds(rig, n);
  const std::u16string text = Paragraph(n);
  rig.text->SetWString(text.c_str());
  const double drawKept = SecondsPer([&] { rig.engine.Frames().Run(rig.print); }, 100000);
  ID3DXFont* font = rig.hub->GetFont(kHeight);
  const double measure = SecondsPer([&] {
    RECT m{20, 20, 620, 700};
    benchmark::DoNotOptimize(font->DrawText(nullptr, text.c_str(), -1, &m, DT_CALCRECT, 0xFF000000u));
  }, 100000);
  for (auto _ : state) state.SetIterationTime(wrap);
  state.counters["wrap_ms"] = wrap * 1e3;
  state.counters["floor_ms"] = (drawKept + measure) * 1e3;
  state.counters["x_floor"] = wrap / (drawKept + measure);
}

// The first wrap of 20,000 characters against 2,000, in the same run: 10 for
// a linear wrap; at most 12 is the target.
void BM_WrapGrowth(benchmark::State& state) {
  Rig rig;
  rig.wrap->SetFloat(1);
  const double small = FirstWrapSeconds(rig, 2000);
  const double large = FirstWrapSeconds(rig, 20000);
  for (auto _ : state) state.SetIterationTime(large);
  state.counters["wrap2000_ms"] = small * 1e3;
  state.counters["wrap20000_ms"] = large * 1e3;
  state.counters["x_2000"] = large / small;
  state.counters["target"] = 12;
}

// The same text and box again: the kept wrap, then one draw through the sprite.
void BM_WrapCachedRun(benchmark::State& state) {
  Rig rig;
  rig.wrap->SetFloat(1);
  rig.text->SetWString(Paragraph(static_cast<std::size_t>(state.range(0))).c_str());
  rig.engine.Frames().Run(rig.print);
  for (auto _ : state) rig.engine.Frames().Run(rig.print);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Baseline of the cached run: one DrawText of the wrapped text with a sprite.
void BM_DrawTextWithSprite(benchmark::State& state) {
  Rig rig;
  rig.wrap->SetFloat(1);
  auto* out = static_cast<Zel_StringChannel*>(rig.engine.Create("Text"));
  rig.engine.Graph().Link(rig.print, 13, out);
  rig.text->SetWString(Paragraph(static_cast<std::size_t>(state.range(0))).c_str());
  rig.engine.Frames().Run(rig.print);
  const std::u16string wrapped = out->GetWString();
  ID3DXFont* font = rig.hub->GetFont(kHeight);
  ID3DXSprite* sprite = nullptr;
  D3DXCreateSprite(rig.device, &sprite);
  for (auto _ : state) {
    RECT box{20, 20, 620, 700};
    sprite->Begin(D3DXSPRITE_ALPHABLEND);
    benchmark::DoNotOptimize(font->DrawText(sprite, wrapped.c_str(), -1, &box, 0, 0xFF000000u));
    sprite->End();
  }
  sprite->Release();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Baseline of the measuring: FreeType's own advance sum of the same text.
void BM_FreeTypeAdvanceSum(benchmark::State& state) {
  const std::u16string text = Paragraph(static_cast<std::size_t>(state.range(0)));
  FreeTypeFace face;
  for (auto _ : state) benchmark::DoNotOptimize(face.AdvanceSum(text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Auto-size of a long name into a narrow box; the box moves by a pixel each
// run so that every run searches.
void BM_AutoSizeNarrowBox(benchmark::State& state) {
  Rig rig;
  rig.autoSize->SetFloat(1);
  rig.text->SetWString(u"Maximiliane Adelheid von Hohenberg-Sigmaringen und Wolkenstein");
  bool flip = false;
  for (auto _ : state) {
    rig.bottomRight->SetVector(flip ? 220.0f : 221.0f, 80, 0);
    flip = !flip;
    rig.engine.Frames().Run(rig.print);
  }
}

// Baseline of the auto-size: one measuring DrawText of the whole name.
void BM_MeasureOnce(benchmark::State& state) {
  Rig rig;
  ID3DXFont* font = rig.hub->GetFont(60);
  const std::u16string name = u"Maximiliane Adelheid von Hohenberg-Sigmaringen und Wolkenstein";
  for (auto _ : state) {
    RECT m{20, 20, 220, 80};
    benchmark::DoNotOptimize(font->DrawText(nullptr, name.c_str(), -1, &m, DT_CALCRECT, 0xFF000000u));
  }
}

// Drawing a 2,000-character text, wrapped, into the 1280 x 720 frame without a sprite.
void BM_Draw2000IntoTheFrame(benchmark::State& state) {
  Rig rig;
  rig.wrap->SetFloat(1);
  auto* out = static_cast<Zel_StringChannel*>(rig.engine.Create("Text"));
  rig.engine.Graph().Link(rig.print, 13, out);
  rig.bottomRight->SetVector(1260, 700, 0);
  rig.text->SetWString(Paragraph(2000).c_str());
  rig.engine.Frames().Run(rig.print);
  const std::u16string wrapped = out->GetWString();
  ID3DXFont* font = rig.hub->GetFont(kHeight);
  for (auto _ : state) {
    RECT box{20, 20, 1260, 700};
    benchmark::DoNotOptimize(font->DrawText(nullptr, wrapped.c_str(), -1, &box, 0, 0xFF000000u));
  }
  state.SetItemsProcessed(state.iterations() * 2000);
}

}  // namespace

BENCHMARK(BM_WrapFirstRun)->Arg(200)->Arg(2000)->Arg(20000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapGrowth)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WrapCachedRun)->Arg(200)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawTextWithSprite)->Arg(200)->Arg(2000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeAdvanceSum)->Arg(200)->Arg(2000)->Arg(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AutoSizeNarrowBox)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MeasureOnce)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Draw2000IntoTheFrame)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
