// The web view in a texture: clean frames, frames after a scroll and a first
// load of a 50 KB page, each against its baseline in the same run (one copy
// of the view's bytes, the kit rendering alone, litehtml's own layout).
#include <benchmark/benchmark.h>
#include <litehtml.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BrowserCanvas.h"
#include "DynamicImageBuffer.h"
#include "kestrum/engine.h"
#include "kestrum/value_channels.h"
#include "webview/WebCore.h"

using namespace kestrum;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1280, kHeight = 720, kFrames = 200;

// About 50 KB of ordinary page: headings, paragraphs, lists, a table, links.
std::string BigPage() {
  std::string html = "<html><head><title>Bench</title></head><body>";
  for (int s = 0; html.size() < 50000; ++s) {
    html += "<h2>Section " + std::to_string(s) + "</h2><p>";
    for (int w = 0; w < 60; ++w) html += (w % 7 == 0 ? "<b>word</b> " : "lorem ipsum ");
    html += "<a href=\"#s" + std::to_string(s) + "\">a link</a></p><ul>";
    for (int i = 0; i < 4; ++i) html += "<li>item " + std::to_string(i) + " of the list</li>";
    html += "</ul><table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>";
  }
  return html + "</body></html>";
}

struct PageFile {
  fs::path dir = fs::temp_directory_path() / ("webview-bench-" + std::to_string(::getpid()));
  std::string url;
  std::string html = BigPage();
  PageFile() {
    fs::create_directories(dir);
    std::ofstream(dir / "page.html") << html;
    url = "file://" + (dir / "page.html").string();
  }
  ~PageFile() { fs::remove_all(dir); }
};

PageFile& Page() {
  static PageFile page;
  return page;
}

// A BrowserCanvas at 1280 x 720 drawing into a DynamicImageBuffer, the page loaded.
struct Rig {
  Engine engine;
  BrowserCanvas* canvas;
  DynamicImageBuffer* image;
  Zel_FloatChannel* scroll;
  Rig() {
    engine.LoadPlugins(KESTRUM_PLUGIN_DIR);
    canvas = static_cast<BrowserCanvas*>(engine.Create("BrowserCanvas"));
    image = static_cast<DynamicImageBuffer*>(engine.Create("DynamicImageBuffer"));
    engine.Link(canvas, 0, image);
    auto value = [&](int link, float v) {
      auto* c = static_cast<Zel_FloatChannel*>(engine.Create("Value"));
      c->SetFloat(v);
      engine.Link(canvas, link, c);
      return c;
    };
    value(1, kWidth);
    value(2, kHeight);
    scroll = value(7, 0);
    value(8, 1);
    value(9, 1);
    auto* url = static_cast<Zel_StringChannel*>(engine.Create("Text"));
    url->SetString(Page().url.c_str());
    engine.Link(canvas, 10, url);
    engine.Run(canvas);
  }
  int Creations() {
    const auto lines = engine.GetLog().Texts();
    return static_cast<int>(std::count(lines.begin(), lines.end(), "CustomTexture reloaded"));
  }
};

void Report(benchmark::State& state, Rig& rig, std::uint64_t unlocksBefore) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);  // frames per second
  state.counters["renders_per_200"] = static_cast<double>(rig.image->GetTexture()->UnlockCount() - unlocksBefore) /
                                      static_cast<double>(state.iterations());
  // Over the whole run: the first load made the texture; no frame may make another.
  state.counters["texture_creations"] = rig.Creations();
}

// 200 runs of the channel on a page that does not change: no render, no copy.
void BM_CleanFrames(benchmark::State& state) {
  Rig rig;
  const std::uint64_t unlocks = rig.image->GetTexture()->UnlockCount();
  for (auto _ : state)
    for (int f = 0; f < kFrames; ++f) rig.engine.Run(rig.canvas);
  Report(state, rig, unlocks);
}
BENCHMARK(BM_CleanFrames)->Unit(benchmark::kMillisecond);

// 200 runs with the page scrolled by one pixel each: every frame renders.
void BM_ScrolledFrames(benchmark::State& state) {
  Rig rig;
  const std::uint64_t unlocks = rig.image->GetTexture()->UnlockCount();
  for (auto _ : state)
    for (int f = 0; f < kFrames; ++f) {
      rig.scroll->SetFloat((f / 100) % 2 == 0 ? -1.0f : 1.0f);
      rig.engine.Run(rig.canvas);
    }
  Report(state, rig, unlocks);
}
BENCHMARK(BM_ScrolledFrames)->Unit(benchmark::kMillisecond);

// Baseline: the kit alone, scrolling and rendering into a buffer at the texture's pitch.
void BM_KitScrolledFrames(benchmark::State& state) {
  Awesomium::WebCore core;
  Awesomium::WebView* view = core.createWebView(kWidth, kHeight);
  view->loadURL(Page().url);
  core.update();
  const int pitch = kWidth * 4 + 64;
  std::vector<unsigned char> pixels(static_cast<std::size_t>(pitch) * kHeight);
  for (auto _ : state)
    for (int f = 0; f < kFrames; ++f) {
      view->injectMouseWheel((f / 100) % 2 == 0 ? -1 : 1);
      core.update();
      if (view->isDirty()) view->render(pixels.data(), pitch, 4, nullptr);
    }
  benchmark::DoNotOptimize(pixels.data());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kFrames);
  view->destroy();
}
BENCHMARK(BM_KitScrolledFrames)->Unit(benchmark::kMillisecond);

// Baseline: one copy of the view's bytes, row by row at the pitch, per frame.
void BM_CopyViewBytes(benchmark::State& state) {
  const int pitch = kWidth * 4 + 64;
  std::vector<unsigned char> from(static_cast<std::size_t>(kWidth) * 4 * kHeight, 0x5A);
  std::vector<unsigned char> to(static_cast<std::size_t>(pitch) * kHeight);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(to.data() + static_cast<std::size_t>(y) * pitch, from.data() + static_cast<std::size_t>(y) * kWidth * 4,
                  static_cast<std::size_t>(kWidth) * 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * 4 * kHeight);
}
BENCHMARK(BM_CopyViewBytes)->Unit(benchmark::kMicrosecond);

// The first load and layout of the 50 KB page through the kit (read, parse, lay out).
void BM_FirstLoad(benchmark::State& state) {
  state.counters["page_bytes"] = static_cast<double>(Page().html.size());
  for (auto _ : state) {
    Awesomium::WebCore core;
    Awesomium::WebView* view = core.createWebView(kWidth, kHeight);
    view->loadURL(Page().url);
    core.update();
    benchmark::DoNotOptimize(view->pageHeight());
    view->destroy();
  }
}
BENCHMARK(BM_FirstLoad)->Unit(benchmark::kMillisecond);

// Baseline: litehtml's own parse and layout of the same page, with glyphs of a
// fixed width in place of real fonts.
class FixedContainer final : public litehtml::document_container {
 public:
  litehtml::uint_ptr create_font(const char*, int size, int, litehtml::font_style, unsigned,
                                 litehtml::font_metrics* fm) override {
    fm->height = size * 5 / 4;
    fm->ascent = size;
    fm->descent = size / 4;
    fm->x_height = size / 2;
    return static_cast<litehtml::uint_ptr>(size);
  }
  void delete_font(litehtml::uint_ptr) override {}
  int text_width(const char* text, litehtml::uint_ptr font) override {
    return static_cast<int>(std::strlen(text) * font / 2);
  }
  void draw_text(litehtml::uint_ptr, const char*, litehtml::uint_ptr, litehtml::web_color,
                 const litehtml::position&) override {}
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  int get_default_font_size() const override { return 16; }
  const char* get_default_font_name() const override { return "sans-serif"; }
  void draw_list_marker(litehtml::uint_ptr, const litehtml::list_marker&) override {}
  void load_image(const char*, const char*, bool) override {}
  void get_image_size(const char*, const char*, litehtml::size& sz) override { sz.width = sz.height = 0; }
  void draw_background(litehtml::uint_ptr, const litehtml::background_paint&) override {}
  void draw_borders(litehtml::uint_ptr, const litehtml::borders&, const litehtml::position&, bool) override {}
  void set_caption(const char*) override {}
  void set_base_url(const char*) override {}
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const char*, const litehtml::element::ptr&) override {}
  void set_cursor(const char*) override {}
  void transform_text(std::string&, litehtml::text_transform) override {}
  void import_css(std::string&, const std::string&, std::string&) override {}
  void set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) override {}
  void del_clip() override {}
  void get_client_rect(litehtml::position& c) const override { c = litehtml::position(0, 0, kWidth, kHeight); }
  std::shared_ptr<litehtml::element> create_element(const char*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    return nullptr;
  }
  void get_media_features(litehtml::media_features& m) const override {
    m.type = litehtml::media_type_screen;
    m.width = m.device_width = kWidth;
    m.height = m.device_height = kHeight;
  }
  void get_language(std::string& l, std::string& c) const override {
    l = "en";
    c.clear();
  }
};

void BM_LitehtmlLayoutAlone(benchmark::State& state) {
  FixedContainer container;
  litehtml::context context;
  context.load_master_stylesheet("html,body,div,p,h2,ul,table{display:block} li{display:list-item} "
                                 "table{display:table} tr{display:table-row} td,th{display:table-cell} "
                                 "head,title{display:none} b{font-weight:bold} h2{font-size:1.5em}");
  for (auto _ : state) {
    auto doc = litehtml::document::createFromUTF8(Page().html.c_str(), &container, &context);
    doc->render(kWidth);
    benchmark::DoNotOptimize(doc->height());
  }
}
BENCHMARK(BM_LitehtmlLayoutAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
