// The web view's costs to the engine's frame, each printed beside its target:
// update() when nothing changes, the longest update() while a 1 MB page and a
// 30,000-deep page load (the engine never waits on a page), the time to the
// first painted frame, and the copy of a changed 1280 x 720 frame into a
// texture's rows against a bare copy of the same bytes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "webview/WebCore.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr double kIdleTargetUs = 50, kFrameTargetMs = 16;

struct Pages {
  fs::path dir = fs::temp_directory_path() / ("webview-bench-" + std::to_string(::getpid()));
  std::string still, big, deep;
  Pages() {
    fs::create_directories(dir);
    still = Write("still.html", "<body style=\"background:#20A040\"><h1>still</h1><p>a page that does not change</p></body>");
    std::string html = "<html><body>";
    for (int s = 0; html.size() < 1000000; ++s) {
      html += "<h2>Section " + std::to_string(s) + "</h2><p>";
      for (int w = 0; w < 60; ++w) html += (w % 7 == 0 ? "<b>word</b> " : "lorem ipsum ");
      html += "</p><ul><li>one</li><li>two</li></ul><table><tr><td>1</td><td>2</td></tr></table>";
    }
    big = Write("big.html", html + "</body></html>");
    std::string nested;
    for (int i = 0; i < 30000; ++i) nested += "<div>";
    nested += "deep";
    for (int i = 0; i < 30000; ++i) nested += "</div>";
    deep = Write("deep.html", nested);
  }
  ~Pages() { fs::remove_all(dir); }
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return "file://" + (dir / name).string();
  }
};

Pages& ThePages() {
  static Pages pages;
  return pages;
}

// One core for the whole run; the process's end takes its helpers with it.
Awesomium::WebCore& Core() {
  static auto* core = new Awesomium::WebCore();
  return *core;
}

template <class Done>
bool UpdateUntil(Done done, int seconds = 60) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    Core().update();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// update() on a painted page that does not change, back to back.
void BM_IdleUpdate(benchmark::State& state) {
  Awesomium::WebView* view = Core().createWebView(kWidth, kHeight);
  view->loadURL(ThePages().still);
  if (!UpdateUntil([&] { return !view->isLoading() && view->framesPainted() > 0; })) state.SkipWithError("no page");
  UpdateUntil([] { return false; }, 1);  // let the page settle
  for (auto _ : state) Core().update();
  state.counters["target_us"] = kIdleTargetUs;
  view->destroy();
}
BENCHMARK(BM_IdleUpdate)->Unit(benchmark::kMicrosecond);

// The longest single update() from the load until the page is painted, at a
// frame every millisecond.
void LongestFrame(benchmark::State& state, const std::string& url) {
  for (auto _ : state) {
    Awesomium::WebView* view = Core().createWebView(kWidth, kHeight);
    view->loadURL(url);
    double longest = 0;
    int frames = 0;
    const bool done = UpdateUntil([&] {
      const auto t0 = Clock::now();
      Core().update();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      ++frames;
      return !view->isLoading() && view->framesPainted() > 0;
    });
    if (!done) state.SkipWithError("the page never finished");
    state.counters["longest_frame_ms"] = longest;
    state.counters["frames"] = frames;
    state.counters["target_ms"] = kFrameTargetMs;
    view->destroy();
  }
}
void BM_LongestFrameLoading1MB(benchmark::State& state) { LongestFrame(state, ThePages().big); }
void BM_LongestFrameLoadingDeep(benchmark::State& state) { LongestFrame(state, ThePages().deep); }
BENCHMARK(BM_LongestFrameLoading1MB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LongestFrameLoadingDeep)->Iterations(1)->Unit(benchmark::kMillisecond);

// From loadURL to the first frame that shows the page (the page's green, not
// the blank buffer before it), on a new view of the running core.
void BM_FirstPaintedFrame(benchmark::State& state) {
  std::vector<unsigned char> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
  for (auto _ : state) {
    Awesomium::WebView* view = Core().createWebView(kWidth, kHeight);
    const auto t0 = Clock::now();
    view->loadURL(ThePages().still);
    const bool shown = UpdateUntil([&] {
      if (!view->isDirty()) return false;
      view->render(pixels.data(), kWidth * 4, 4);
      const unsigned char* p = &pixels[(static_cast<std::size_t>(kHeight) - 1) * kWidth * 4];
      return p[0] == 0x40 && p[1] == 0xA0 && p[2] == 0x20;
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    if (!shown) state.SkipWithError("the page never showed");
    view->destroy();
  }
}
BENCHMARK(BM_FirstPaintedFrame)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// render() of a changed 1280 x 720 frame into rows at a texture's pitch.
void BM_CopyChangedFrame(benchmark::State& state) {
  Awesomium::WebView* view = Core().createWebView(kWidth, kHeight);
  view->loadURL(ThePages().still);
  UpdateUntil([&] { return !view->isLoading() && view->framesPainted() > 0; });
  const int pitch = kWidth * 4 + 64;
  std::vector<unsigned char> texture(static_cast<std::size_t>(pitch) * kHeight);
  for (auto _ : state) {
    view->render(texture.data(), pitch, 4);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kWidth * 4 * kHeight);
  view->destroy();
}
BENCHMARK(BM_CopyChangedFrame)->Unit(benchmark::kMicrosecond);

// Baseline: one bare copy of the same bytes, row by row at the pitch.
void BM_CopyBytesBaseline(benchmark::State& state) {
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
BENCHMARK(BM_CopyBytesBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
