#include <cairo.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"
#include "url.h"
#include "webview/WebCore.h"

namespace fs = std::filesystem;
using namespace Awesomium;

namespace {

struct Recorder final : WebViewListener {
  std::vector<std::string> events;
  std::string target;
  HCURSOR cursor = nullptr;
  void onBeginNavigation(const std::string& url, const std::u16string&) override { events.push_back("nav " + url); }
  void onBeginLoading(const std::string& url, const std::u16string&, int status, const std::u16string&) override {
    events.push_back("load " + url + " " + std::to_string(status));
  }
  void onFinishLoading() override { events.push_back("finish"); }
  void onReceiveTitle(const std::u16string&, const std::u16string&) override {}
  void onRequestMove(int, int) override {}
  void onChangeTooltip(const std::u16string&) override {}
  void onChangeCursor(const HCURSOR& c) override { cursor = c; }
  void onChangeKeyboardFocus(bool) override {}
  void onChangeTargetURL(const std::string& url) override {
    target = url;
    events.push_back("target " + url);
  }
  bool Finished() const { return !events.empty() && events.back() == "finish"; }
};

void WritePng(const fs::path& path, int w, int h, double r, double g, double b) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

class TempPages {
 public:
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return webview::LocalPathToFileUrl((dir_ / name).string());
  }
  fs::path Path(const std::string& name) const { return dir_ / name; }

 private:
  kestrum::test::TempDir dir_;
};

const char* kHome =
    "<html><head><title>Home</title></head>"
    "<body style=\"background-color: #FFEECC; margin: 0\">"
    "<h1 style=\"color: #102030; margin: 0; font-size: 40px\">Welcome</h1>"
    "<p>A paragraph of text.</p>"
    "<p><a href=\"second.html\" style=\"display: block; height: 40px\">Go to the second page</a></p>"
    "<img src=\"red.png\" width=\"20\" height=\"10\">"
    "</body></html>";

template <class Done>
bool UpdateUntil(WebCore& core, Done done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    core.update();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct Pixels {
  int w, h, pitch;
  std::vector<unsigned char> bytes;
  static constexpr unsigned char kGuard = 0xA5;
  Pixels(int w_, int h_) : w(w_), h(h_), pitch(w_ * 4 + 36), bytes(static_cast<std::size_t>(pitch) * h_ + 64, kGuard) {}
  const unsigned char* At(int x, int y) const { return &bytes[static_cast<std::size_t>(y) * pitch + 4 * x]; }
  // Bytes between rows and after the last row that render must not touch.
  bool GuardsIntact() const {
    for (int y = 0; y < h; ++y)
      for (int i = w * 4; i < pitch; ++i)
        if (bytes[static_cast<std::size_t>(y) * pitch + i] != kGuard) return false;
    for (std::size_t i = static_cast<std::size_t>(pitch) * h; i < bytes.size(); ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
};

}  // namespace

TEST(WebView, LocalPageLoadsInOrderAndRendersAtThePitch) {
  TempPages pages;
  WritePng(pages.Path("red.png"), 20, 10, 1, 0, 0);
  const std::string home = pages.Write("home.html", kHome);
  WebCore core(LOG_NORMAL, true, PF_BGRA);
  WebView* view = core.createWebView(320, 200);
  ASSERT_NE(view, nullptr);
  Recorder rec;
  view->setListener(&rec);
  EXPECT_FALSE(view->isDirty());
  view->loadURL(home);
  EXPECT_TRUE(rec.events.empty()) << "listener called outside update()";
  core.update();
  ASSERT_EQ(rec.events, (std::vector<std::string>{"nav " + home, "load " + home + " 200", "finish"}));
  EXPECT_EQ(view->currentURL(), home);
  EXPECT_EQ(view->title(), u"Home");
  ASSERT_TRUE(view->isDirty());

  Pixels px(320, 200);
  Rect rect;
  view->render(px.bytes.data(), px.pitch, 4, &rect);
  if (const char* dump = std::getenv("WEBVIEW_DUMP")) {
    cairo_surface_t* s = cairo_image_surface_create_for_data(px.bytes.data(), CAIRO_FORMAT_RGB24, 320, 200, px.pitch);
    cairo_surface_write_to_png(s, dump);
    cairo_surface_destroy(s);
  }
  EXPECT_FALSE(view->isDirty());
  EXPECT_EQ(rect.width, 320);
  EXPECT_TRUE(px.GuardsIntact());
  // The page's background where nothing is drawn (B, G, R order).
  const unsigned char* bg = px.At(315, 195);
  EXPECT_EQ(bg[0], 0xCC);
  EXPECT_EQ(bg[1], 0xEE);
  EXPECT_EQ(bg[2], 0xFF);
  // The heading's dark text in its band at the top.
  int dark = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 200; ++x) {
      const unsigned char* p = px.At(x, y);
      if (p[2] < 0x40 && p[1] < 0x40 && p[0] < 0x50) ++dark;
    }
  EXPECT_GT(dark, 100);
  // The image: a red block somewhere below the text.
  int red = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) {
      const unsigned char* p = px.At(x, y);
      if (p[2] > 0xF0 && p[1] < 0x10 && p[0] < 0x10) ++red;
    }
  EXPECT_EQ(red, 200);

  // Nothing changed: not dirty, and another depth writes nothing.
  core.update();
  EXPECT_FALSE(view->isDirty());
  std::vector<unsigned char> other(320 * 200 * 3, 7);
  view->render(other.data(), 320 * 3, 3, nullptr);
  EXPECT_EQ(other[0], 7);
  view->destroy();
  EXPECT_EQ(core.viewCount(), 0);
}

TEST(WebView, PixelFormatOrdersTheBytes) {
  TempPages pages;
  const std::string red = pages.Write("red.html", "<html><body style=\"background-color: #FF2000\"></body></html>");
  const struct {
    PixelFormat format;
    unsigned char first, third;
  } cases[] = {{PF_BGRA, 0x00, 0xFF}, {PF_RGBA, 0xFF, 0x00}};
  for (const auto& c : cases) {
    WebCore core(LOG_NORMAL, true, c.format);
    WebView* view = core.createWebView(8, 8);
    view->loadURL(red);
    core.update();
    std::vector<unsigned char> px(8 * 8 * 4);
    view->render(px.data(), 32, 4);
    EXPECT_EQ(px[0], c.first) << c.format;
    EXPECT_EQ(px[1], 0x20) << c.format;
    EXPECT_EQ(px[2], c.third) << c.format;
  }
}

TEST(WebView, LinkHoverReportsTargetAndHandThenClickNavigates) {
  TempPages pages;
  WritePng(pages.Path("red.png"), 4, 4, 1, 0, 0);
  const std::string home = pages.Write("home.html", kHome);
  const std::string second = pages.Write("second.html", "<html><body><h2>Second</h2></body></html>");
  WebCore core;
  WebView* view = core.createWebView(320, 200);
  Recorder rec;
  view->setListener(&rec);
  view->loadURL(home);
  core.update();
  Pixels px(320, 200);
  view->render(px.bytes.data(), px.pitch, 4);
  rec.events.clear();

  // Find the link by moving down the left edge.
  int linkY = -1;
  for (int y = 40; y < 200 && linkY < 0; y += 4) {
    view->injectMouseMove(10, y);
    core.update();
    if (!rec.target.empty()) linkY = y;
  }
  ASSERT_GE(linkY, 0) << "no link found under the pointer";
  EXPECT_EQ(rec.target, second);
  EXPECT_EQ(rec.cursor, LoadCursorA(nullptr, IDC_HAND));

  view->injectMouseMove(300, 5);
  core.update();
  EXPECT_EQ(rec.target, "");
  EXPECT_EQ(rec.cursor, LoadCursorA(nullptr, IDC_ARROW));

  view->injectMouseMove(10, linkY);
  core.update();
  EXPECT_EQ(rec.target, second);
  view->injectMouseDown(LEFT_MOUSE_BTN);
  view->injectMouseDown(LEFT_MOUSE_BTN);  // a held button injects again; nothing more happens
  view->injectMouseUp(LEFT_MOUSE_BTN);
  rec.events.clear();
  core.update();
  ASSERT_GE(rec.events.size(), 3u);
  EXPECT_EQ(rec.events[0], "nav " + second);
  EXPECT_EQ(rec.events[1], "load " + second + " 200");
  EXPECT_TRUE(rec.Finished());
  EXPECT_EQ(view->currentURL(), second);
  EXPECT_TRUE(view->isDirty());
}

TEST(WebView, WheelAndKeysScrollWithinThePage) {
  TempPages pages;
  const std::string tall =
      pages.Write("tall.html", "<html><body style=\"margin:0\"><div style=\"height:1000px\">x</div></body></html>");
  WebCore core;
  WebView* view = core.createWebView(200, 300);
  Recorder rec;
  view->setListener(&rec);
  view->loadURL(tall);
  core.update();
  ASSERT_EQ(view->pageHeight(), 1000);
  std::vector<unsigned char> buffer(200 * 300 * 4);
  view->render(buffer.data(), 800, 4);

  const struct {
    const char* what;
    std::function<void()> act;
    int want;
  } steps[] = {
      {"wheel down", [&] { view->injectMouseWheel(-120); }, 120},
      {"wheel up past the top", [&] { view->injectMouseWheel(500); }, 0},
      {"arrow down", [&] { view->injectKeyboardEvent(nullptr, 0x100, 0x28, 0); }, 40},
      {"key up message ignored", [&] { view->injectKeyboardEvent(nullptr, 0x101, 0x28, 0); }, 40},
      {"page down", [&] { view->injectKeyboardEvent(nullptr, 0x100, 0x22, 0); }, 300},
      {"end", [&] { view->injectKeyboardEvent(nullptr, 0x100, 0x23, 0); }, 700},
      {"wheel past the end", [&] { view->injectMouseWheel(-5000); }, 700},
      {"home", [&] { view->injectKeyboardEvent(nullptr, 0x100, 0x24, 0); }, 0},
  };
  int before = 0;
  for (const auto& s : steps) {
    s.act();
    EXPECT_EQ(view->scrollY(), s.want) << s.what;
    EXPECT_EQ(view->isDirty(), s.want != before) << s.what;
    view->render(buffer.data(), 800, 4);
    before = s.want;
  }
}

TEST(WebView, PagesThatCannotBeReadShowAnErrorAndStillFinish) {
  TempPages pages;
  const std::string missing = webview::LocalPathToFileUrl(pages.Path("missing.html").string());
  WebCore core;
  WebView* view = core.createWebView(100, 100);
  Recorder rec;
  view->setListener(&rec);
  view->loadURL(missing);
  core.update();
  EXPECT_EQ(rec.events, (std::vector<std::string>{"nav " + missing, "load " + missing + " 0", "finish"}));
  EXPECT_EQ(view->title(), u"Page not available");
  EXPECT_TRUE(view->isDirty());

  rec.events.clear();
  view->loadURL("gopher://example/");
  core.update();
  EXPECT_EQ(rec.events.back(), "finish");
  EXPECT_EQ(core.createWebView(0, 10), nullptr);
  EXPECT_EQ(core.createWebView(10, WebCore::kMaxViewSide + 1), nullptr);
}

namespace {
// A loopback server on a free port; stops in its destructor.
struct Server {
  httplib::Server http;
  int port = 0;
  std::thread thread;
  Server() {
    port = http.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    http.stop();
    thread.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};
}  // namespace

TEST(WebView, HttpPagesRedirectsAndImagesArriveThroughUpdate) {
  Server server;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::string png;
  {
    TempPages pages;
    WritePng(pages.Path("b.png"), 16, 16, 0, 0, 1);
    std::ifstream in(pages.Path("b.png"), std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), {});
  }
  server.http.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
  server.http.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return release; });
    res.set_content(
        "<html><body style=\"margin:0\"><img src=\"img/b.png\" style=\"display:block\"><a href=\"/p2\">next</a>"
        "</body></html>",
        "text/html");
  });
  server.http.Get("/img/b.png",
                  [&](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
  server.http.Get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });

  WebCore core;
  WebView* view = core.createWebView(64, 64);
  Recorder rec;
  view->setListener(&rec);
  view->loadURL(server.Url("/old"));
  // The page is held back by the server: updates go on without waiting for it.
  for (int i = 0; i < 20; ++i) {
    core.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(rec.Finished());
  EXPECT_TRUE(view->isLoading());
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); }));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"nav " + server.Url("/old"), "nav " + server.Url("/page"),
                                                  "load " + server.Url("/page") + " 200", "finish"}));
  std::vector<unsigned char> px(64 * 64 * 4);
  view->render(px.data(), 64 * 4, 4);
  if (const char* dump = std::getenv("WEBVIEW_DUMP")) {
    cairo_surface_t* s = cairo_image_surface_create_for_data(px.data(), CAIRO_FORMAT_RGB24, 64, 64, 256);
    cairo_surface_write_to_png(s, dump);
    cairo_surface_destroy(s);
  }
  // The blue image sits at the top left once it arrived (it was laid out at 0 x 0 first).
  EXPECT_EQ(px[8 * 64 * 4 + 8 * 4 + 0], 0xFF);
  EXPECT_EQ(px[8 * 64 * 4 + 8 * 4 + 2], 0x00);

  rec.events.clear();
  view->loadURL(server.Url("/gone"));
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); }));
  EXPECT_EQ(rec.events[1], "load " + server.Url("/gone") + " 404");
  EXPECT_EQ(view->title(), u"Page not available");
}

TEST(WebView, UnreachableServerAndTeardownWithRequestsInFlight) {
  int closedPort = 0;
  {
    Server probe;
    closedPort = probe.port;
  }
  WebCore core;
  WebView* view = core.createWebView(32, 32);
  Recorder rec;
  view->setListener(&rec);
  const std::string url = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
  view->loadURL(url);
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); }));
  EXPECT_EQ(rec.events.front(), "nav " + url);
  EXPECT_EQ(view->title(), u"Page not available");

  // A view destroyed while its page is on the way, and a core destroyed with a
  // view still alive and a slow request in flight: nothing is delivered to
  // the gone view and nothing leaks or hangs.
  Server slow;
  slow.http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content("<p>late</p>", "text/html");
  });
  auto other = std::make_unique<WebCore>();
  WebView* a = other->createWebView(32, 32);
  WebView* b = other->createWebView(32, 32);
  Recorder ra, rb;
  a->setListener(&ra);
  b->setListener(&rb);
  a->loadURL(slow.Url("/slow"));
  b->loadURL(slow.Url("/slow"));
  other->update();
  a->destroy();
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  other->update();
  other.reset();
  EXPECT_EQ(ra.events.size(), 1u);
}
