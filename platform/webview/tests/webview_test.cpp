// The web view kit on real pages: local files and a loopback server, rendered
// by the browser engine's own processes and read back from the view's frames.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "d3d9/png.h"
#include "temp_dir.h"
#include "url.h"
#include "webview/WebCore.h"
#include "windows/keyboard.h"

namespace fs = std::filesystem;
using namespace Awesomium;

namespace {

struct Recorder final : WebViewListener {
  std::vector<std::string> events;
  std::string target;
  std::u16string title;
  HCURSOR cursor = nullptr;
  void onBeginNavigation(const std::string& url, const std::u16string&) override { events.push_back("nav " + url); }
  void onBeginLoading(const std::string& url, const std::u16string&, int status, const std::u16string&) override {
    events.push_back("load " + url + " " + std::to_string(status));
  }
  void onFinishLoading() override { events.push_back("finish"); }
  void onReceiveTitle(const std::u16string& t, const std::u16string&) override { title = t; }
  void onRequestMove(int, int) override {}
  void onChangeTooltip(const std::u16string&) override {}
  void onChangeCursor(const HCURSOR& c) override { cursor = c; }
  void onChangeKeyboardFocus(bool) override {}
  void onChangeTargetURL(const std::string& url) override { target = url; }
  bool Finished() const { return !events.empty() && events.back() == "finish"; }
};

class TempPages {
 public:
  std::string Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_.path() / name, std::ios::binary) << text;
    return webview::LocalPathToFileUrl((dir_.path() / name).string());
  }
  // A PNG of one colour (0xRRGGBB).
  std::string Png(const std::string& name, int w, int h, std::uint32_t rgb) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h, 0xFF000000u | rgb);
    d3d9::WritePng((dir_.path() / name).string(), w, h, px.data(), w * 4, nullptr);
    return webview::LocalPathToFileUrl((dir_.path() / name).string());
  }
  fs::path Path(const std::string& name) const { return dir_.path() / name; }

 private:
  kestrum::test::TempDir dir_;
};

template <class Done>
bool UpdateUntil(WebCore& core, Done done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    core.update();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  return false;
}

// A view of the core, its events going to rec, loading url when one is given.
WebView* OpenView(WebCore& core, int width, int height, Recorder& rec, const std::string& url = {}) {
  WebView* view = core.createWebView(width, height);
  view->setListener(&rec);
  if (!url.empty()) view->loadURL(url);
  return view;
}

struct Pixels {
  int w, h, pitch;
  std::vector<unsigned char> bytes;
  static constexpr unsigned char kGuard = 0xA5;
  Pixels(int w_, int h_) : w(w_), h(h_), pitch(w_ * 4 + 36), bytes(static_cast<std::size_t>(pitch) * h_ + 64, kGuard) {}
  const unsigned char* At(int x, int y) const { return &bytes[static_cast<std::size_t>(y) * pitch + 4 * x]; }
  // 0xRRGGBB of a pixel.
  std::uint32_t Rgb(int x, int y) const {
    const unsigned char* p = At(x, y);
    return static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[1]) << 8 | p[0];
  }
  // Bytes between rows and after the last row that render must not touch.
  bool GuardsIntact() const {
    for (int y = 0; y < h; ++y)
      for (int i = w * 4; i < pitch; ++i)
        if (bytes[static_cast<std::size_t>(y) * pitch + i] != kGuard) return false;
    for (std::size_t i = static_cast<std::size_t>(pitch) * h; i < bytes.size(); ++i)
      if (bytes[i] != kGuard) return false;
    return true;
  }
  void Save(const char* env) const {
    if (const char* path = std::getenv(env)) d3d9::WritePng(path, w, h, bytes.data(), pitch, nullptr);
  }
};

// Updates, rendering each new frame, until the last frame rendered here
// passes check. The check is asked again after every update, as the events it
// may read can come after the page's last frame.
bool RenderUntil(WebCore& core, WebView* view, Pixels& px, const std::function<bool()>& check, int seconds = 20) {
  bool rendered = false;
  return UpdateUntil(
      core,
      [&] {
        if (view->isDirty()) {
          view->render(px.bytes.data(), px.pitch, 4);
          rendered = true;
        }
        return rendered && check();
      },
      seconds);
}

// A loopback server on a free port: handlers are added, then Start(); it stops in its destructor.
struct Server {
  httplib::Server http;
  int port = 0;
  std::thread thread;
  std::mutex mutex;
  std::vector<std::string> requests;  // "GET /path 200", as answered
  Server() {
    port = http.bind_to_any_port("127.0.0.1");
    http.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex);
      requests.push_back(req.method + " " + req.path + " " + std::to_string(res.status));
    });
  }
  void Start() {
    thread = std::thread([this] { http.listen_after_bind(); });
    while (!http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Server() {
    if (!thread.joinable()) return;
    http.stop();
    thread.join();
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

// What a view had seen when a wait ran out: its events, load state and frames,
// and what the server answered.
std::string Saw(WebView* view, const Recorder& rec, Server* server = nullptr) {
  std::string out = "\n  saw: events " + ::testing::PrintToString(rec.events) + ", loading " +
                    (view->isLoading() ? "yes" : "no") + ", frames " + std::to_string(view->framesPainted()) +
                    (view->isDirty() ? " (one not rendered)" : "");
  if (server != nullptr) {
    std::lock_guard<std::mutex> lock(server->mutex);
    out += ", server answered " + ::testing::PrintToString(server->requests);
  }
  return out;
}

long RssKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Live (not zombie) children of pid whose name starts with prefix.
std::vector<int> ChildrenOf(int pid, const std::string& prefix) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    if (line[close + 2] == 'Z' || std::atoi(line.c_str() + close + 4) != pid) continue;
    if (line.compare(open + 1, prefix.size(), prefix) == 0) out.push_back(std::stoi(name));
  }
  return out;
}

bool Alive(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

}  // namespace

TEST(WebView, LocalPageLoadsInOrderAndRendersAtThePitch) {
  TempPages pages;
  pages.Png("red.png", 20, 10, 0xFF0000);
  const std::string home = pages.Write(
      "home.html",
      "<html><head><title>Home</title></head>"
      "<body style=\"background-color: #FFEECC; margin: 0\">"
      "<h1 style=\"color: #102030; margin: 0; font-size: 40px\">Welcome</h1>"
      "<img src=\"red.png\" style=\"display: block\"></body></html>");
  WebCore core(LOG_NORMAL, true, PF_BGRA);
  WebView* view = core.createWebView(320, 200);
  ASSERT_NE(view, nullptr);
  Recorder rec;
  view->setListener(&rec);
  EXPECT_FALSE(view->isDirty());
  view->loadURL(home);
  EXPECT_TRUE(rec.events.empty()) << "listener called outside update()";
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); })) << Saw(view, rec);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"nav " + home, "load " + home + " 200", "finish"}));
  EXPECT_EQ(view->currentURL(), home);
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.title == u"Home"; })) << Saw(view, rec);
  EXPECT_EQ(view->title(), u"Home");

  Pixels px(320, 200);
  ASSERT_TRUE(RenderUntil(core, view, px, [&] { return px.Rgb(315, 195) == 0xFFEECC && px.Rgb(5, 50) == 0xFF0000; }))
      << std::hex << px.Rgb(315, 195) << " " << px.Rgb(5, 50) << Saw(view, rec);
  px.Save("WEBVIEW_DUMP");
  EXPECT_FALSE(view->isDirty());
  EXPECT_TRUE(px.GuardsIntact());
  int dark = 0;
  for (int y = 0; y < 45; ++y)
    for (int x = 0; x < 200; ++x)
      if ((px.Rgb(x, y) & 0xC0C0C0) == 0) ++dark;
  EXPECT_GT(dark, 100) << "the heading's dark text";
  int red = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x) red += px.Rgb(x, y) == 0xFF0000;
  EXPECT_EQ(red, 200) << "the 20 x 10 image";

  // Another depth writes nothing.
  std::vector<unsigned char> other(320 * 200 * 3, 7);
  view->render(other.data(), 320 * 3, 3, nullptr);
  EXPECT_EQ(other[0], 7);

  // The same page in the other byte order, from a second core of the process.
  WebCore rgba(LOG_NORMAL, true, PF_RGBA);
  WebView* swapped = rgba.createWebView(8, 8);
  swapped->loadURL(pages.Write("orange.html", "<body style=\"background: #FF2000\"></body>"));
  std::vector<unsigned char> small(8 * 8 * 4);
  ASSERT_TRUE(UpdateUntil(rgba, [&] {
    if (swapped->isDirty()) swapped->render(small.data(), 32, 4);
    return small[0] == 0xFF && small[1] == 0x20 && small[2] == 0x00;
  }));

  view->destroy();
  EXPECT_EQ(core.viewCount(), 0);
  EXPECT_EQ(core.createWebView(0, 10), nullptr);
  EXPECT_EQ(core.createWebView(10, WebCore::kMaxViewSide + 1), nullptr);
}

// Layout that needs a real engine (flexbox, grid, CSS variables on a class)
// and a script that changes the page after it loaded.
TEST(WebView, ModernLayoutAndScriptsThatChangeThePage) {
  TempPages pages;
  const std::string url = pages.Write(
      "modern.html",
      "<html><head><title>before</title><style>"
      ".theme { --bg: #203040; --fg: #F0E0D0; }"
      "body { margin: 0 }"
      "#flex { display: flex; height: 50px } #flex div { flex: 1 }"
      "#grid { display: grid; grid-template-columns: 30px 1fr; height: 50px }"
      "#themed { background: var(--bg); color: var(--fg); height: 50px }"
      "</style></head><body class=\"theme\">"
      "<div id=\"flex\"><div style=\"background:#00FF00\"></div><div style=\"background:#0000FF\"></div></div>"
      "<div id=\"grid\"><div style=\"background:#FF00FF\"></div><div style=\"background:#00FFFF\"></div></div>"
      "<div id=\"themed\">text</div><div id=\"late\" style=\"height:50px\"></div>"
      "<script>setTimeout(function () {"
      "  var d = document.getElementById('late'); d.style.background = '#808000';"
      "  document.title = 'after';"
      "}, 100);</script></body></html>");
  WebCore core;
  Recorder rec;
  WebView* view = OpenView(core, 200, 200, rec, url);
  Pixels px(200, 200);
  ASSERT_TRUE(RenderUntil(core, view, px, [&] { return px.Rgb(100, 175) == 0x808000; }))
      << "the script's change never showed" << Saw(view, rec);
  px.Save("WEBVIEW_DUMP");
  EXPECT_EQ(px.Rgb(10, 25), 0x00FF00u);
  EXPECT_EQ(px.Rgb(190, 25), 0x0000FFu) << "flex items side by side";
  EXPECT_EQ(px.Rgb(10, 75), 0xFF00FFu);
  EXPECT_EQ(px.Rgb(190, 75), 0x00FFFFu) << "grid columns";
  EXPECT_EQ(px.Rgb(190, 125), 0x203040u) << "a colour from a CSS variable";
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.title == u"after"; })) << Saw(view, rec);
  EXPECT_EQ(view->runScript("document.getElementById('themed').textContent"), "text");
}

TEST(WebView, TextFieldFilledThroughKeyMessages) {
  TempPages pages;
  const std::string url = pages.Write(
      "form.html", "<html><body><input id=\"name\" autofocus style=\"width:150px\"></body></html>");
  WebCore core;
  Recorder rec;
  WebView* view = OpenView(core, 200, 60, rec, url);
  // Autofocus may land after the load finishes; keys before it go nowhere.
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished() && view->runScript("document.activeElement.id") == "name"; }))
      << Saw(view, rec);
  // Characters come as WM_CHAR (a surrogate pair as two), editing keys as
  // WM_KEYDOWN/UP; a letter's key down types it under the layout, and the
  // WM_CHAR a window owner may translate it into is the same keystroke.
  std::vector<std::array<unsigned, 2>> messages;
  for (char16_t c : std::u16string(u"Hall\u00e9 \U0001F600")) messages.push_back({0x102, c});
  for (unsigned key : {0x100u, 0x102u, 0x101u}) messages.push_back({key, key == 0x102 ? 0x71u : 0x51u});
  for (unsigned key : {0x100u, 0x101u}) messages.push_back({key, 'X'});
  messages.push_back({0x100, 0x08});  // Backspace removes the x
  messages.push_back({0x101, 0x08});
  messages.push_back({0x100, 0x24});  // Home, then a character at the start
  messages.push_back({0x101, 0x24});
  messages.push_back({0x102, '>'});
  // A key down is read under the keyboard of the thread, which an engine would give.
  windows::Keyboard keyboard;
  windows::KeyboardScope scope(&keyboard);
  for (const auto& m : messages) view->injectKeyboardEvent(nullptr, m[0], m[1], 0);
  const std::string want = ">Hall\xC3\xA9 \xF0\x9F\x98\x80q";
  std::string value;
  ASSERT_TRUE(UpdateUntil(core, [&] { return (value = view->runScript("document.getElementById('name').value")) == want; }))
      << value << Saw(view, rec);
  EXPECT_EQ(view->inputCounts().keys, static_cast<int>(messages.size()));
}

TEST(WebView, LinkHoverReportsTargetAndHandThenClickNavigates) {
  TempPages pages;
  const std::string second = pages.Write("second.html", "<html><body><h2>Second</h2></body></html>");
  const std::string home = pages.Write(
      "home.html",
      "<html><body style=\"margin:0\"><p style=\"height:60px;margin:0\">text</p>"
      "<a href=\"second.html\" style=\"display:block;height:40px\">Go to the second page</a></body></html>");
  WebCore core;
  Recorder rec;
  WebView* view = OpenView(core, 320, 200, rec, home);
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); })) << Saw(view, rec);
  rec.events.clear();

  view->injectMouseMove(10, 80);
  ASSERT_TRUE(UpdateUntil(core, [&] { return !rec.target.empty(); })) << Saw(view, rec);
  EXPECT_EQ(rec.target, second);
  EXPECT_EQ(rec.cursor, LoadCursorA(nullptr, IDC_HAND));
  view->injectMouseMove(300, 150);
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.target.empty(); })) << Saw(view, rec);
  EXPECT_EQ(rec.cursor, LoadCursorA(nullptr, IDC_ARROW));

  view->injectMouseMove(10, 80);
  ASSERT_TRUE(UpdateUntil(core, [&] { return !rec.target.empty(); })) << Saw(view, rec);
  view->injectMouseDown(LEFT_MOUSE_BTN);
  view->injectMouseUp(LEFT_MOUSE_BTN);
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); })) << Saw(view, rec);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"nav " + second, "load " + second + " 200", "finish"}));
  EXPECT_EQ(view->currentURL(), second);
}

TEST(WebView, WheelAndKeysScrollThePage) {
  TempPages pages;
  const std::string tall =
      pages.Write("tall.html",
                  "<html><body style=\"margin:0\" onmousemove=\"window.pointed=1\"><div style=\"height:3000px\">x</div>"
                  "</body></html>");
  WebCore core;
  Recorder rec;
  WebView* view = OpenView(core, 200, 300, rec, tall);
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished() && view->framesPainted() > 0; })) << Saw(view, rec);
  // A wheel turned before the page takes input is dropped by the engine, as a browser drops it.
  view->injectMouseMove(100, 100);
  ASSERT_TRUE(UpdateUntil(core, [&] { return view->runScript("window.pointed") == "1"; })) << Saw(view, rec);
  auto scrollY = [&] { return std::atoi(view->runScript("window.scrollY").c_str()); };
  view->injectMouseWheel(-120);  // negative scrolls down
  ASSERT_TRUE(UpdateUntil(core, [&] { return scrollY() == 120; })) << scrollY() << Saw(view, rec);
  view->injectMouseWheel(500);
  ASSERT_TRUE(UpdateUntil(core, [&] { return scrollY() == 0; })) << scrollY() << Saw(view, rec);
  const struct {
    unsigned key;
    int want;
  } keys[] = {{0x22, 260}, {0x28, 300}, {0x23, 2700}, {0x21, 2440}, {0x24, 0}};  // PgDn, Down, End, PgUp, Home
  for (const auto& k : keys) {
    view->injectKeyboardEvent(nullptr, 0x100, k.key, 0);
    view->injectKeyboardEvent(nullptr, 0x101, k.key, 0);
    ASSERT_TRUE(UpdateUntil(core, [&] { return scrollY() == k.want; }, 5))
        << k.key << ": " << scrollY() << Saw(view, rec);
  }
}

TEST(WebView, HttpPagesRedirectsImagesAndErrors) {
  TempPages pages;
  pages.Png("b.png", 16, 16, 0x0000FF);
  std::string png;
  {
    std::ifstream in(pages.Path("b.png"), std::ios::binary);
    png.assign(std::istreambuf_iterator<char>(in), {});
  }
  Server server;  // after what its handlers read, so that it stops first
  server.http.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/page"); });
  server.http.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body style=\"margin:0\"><img src=\"img/b.png\" style=\"display:block\"></body></html>",
                    "text/html");
  });
  server.http.Get("/img/b.png",
                  [&](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
  server.http.Get("/gone", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("<html><body>not here</body></html>", "text/html");
  });
  server.Start();

  WebCore core;
  Recorder rec;
  WebView* view = OpenView(core, 64, 64, rec, server.Url("/old"));
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); })) << Saw(view, rec, &server);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"nav " + server.Url("/old"), "nav " + server.Url("/page"),
                                                  "load " + server.Url("/page") + " 200", "finish"}));
  Pixels px(64, 64);
  ASSERT_TRUE(RenderUntil(core, view, px, [&] { return px.Rgb(8, 8) == 0x0000FF; })) << Saw(view, rec, &server);

  int refusing = 0;
  {
    Server closed;
    closed.Start();
    refusing = closed.port;
  }
  // A failed load shows the engine's page of the reason under the failed
  // address; that page is part of the failed load, not a navigation of its own.
  const struct {
    std::string url;
    std::string load;
    bool showsPage;
  } cases[] = {
      {server.Url("/gone"), "load " + server.Url("/gone") + " 404", true},
      {"http://127.0.0.1:" + std::to_string(refusing) + "/x", "load http://127.0.0.1:" + std::to_string(refusing) + "/x 0",
       true},
      {"http://127.0.0.1:1/", "load http://127.0.0.1:1/ 0", false},  // a port the engine never connects to
  };
  for (const auto& c : cases) {
    Recorder failed;
    WebView* fresh = OpenView(core, 64, 64, failed, c.url);
    ASSERT_TRUE(UpdateUntil(core, [&] { return failed.Finished(); })) << c.url << Saw(fresh, failed, &server);
    if (c.showsPage) {
      ASSERT_TRUE(UpdateUntil(core, [&] { return !fresh->runScript("document.body.textContent").empty(); }))
          << c.url << Saw(fresh, failed, &server);
    }
    ASSERT_EQ(failed.events.size(), 3u) << c.url << " " << ::testing::PrintToString(failed.events);
    EXPECT_EQ(failed.events[0], "nav " + c.url);
    EXPECT_EQ(failed.events[1], c.load);
    EXPECT_EQ(fresh->currentURL(), c.showsPage ? c.url : "about:blank");
    fresh->destroy();
  }
}

// A page from the network reaches no local file: not by a redirect, an image,
// a style sheet or a link clicked in it. A local page's own links still work.
TEST(WebView, NetworkPagesNeverLoadLocalFiles) {
  TempPages pages;
  const std::string secretPng = pages.Png("secret.png", 40, 40, 0xFF0000);
  const std::string secretCss = pages.Write("secret.css", "body { background: #FF0000 !important }");
  const std::string secretPage = pages.Write("secret.html", "<html><head><title>secret</title></head></html>");
  Server server;
  server.http.Get("/page", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><head><link rel=\"stylesheet\" href=\"" + secretCss +
                        "\"></head><body style=\"margin:0;background:#FFFFFF\">"
                        "<img id=\"i\" src=\"" + secretPng + "\" width=\"40\" height=\"40\">"
                        "<img id=\"r\" src=\"/to-file.png\" width=\"40\" height=\"40\">"
                        "<a href=\"" + secretPage + "\" style=\"display:block;height:40px\">local</a></body></html>",
                    "text/html");
  });
  server.http.Get("/to-file", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(secretPage); });
  server.http.Get("/to-file.png",
                  [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(secretPng); });
  server.Start();
  std::vector<std::string> log;
  WebCore core;
  core.setLogHandler([&](const std::string& line) { log.push_back(line); });
  Recorder rec;
  WebView* view = OpenView(core, 200, 200, rec);

  // The project's own local URL loads, and so do links within it.
  view->loadURL(pages.Write("local.html", "<a href=\"secret.html\" style=\"display:block;height:40px\">x</a>"));
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); })) << Saw(view, rec, &server);
  view->injectMouseMove(10, 20);
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.target == secretPage; })) << Saw(view, rec, &server);
  view->injectMouseDown(LEFT_MOUSE_BTN);
  view->injectMouseUp(LEFT_MOUSE_BTN);
  ASSERT_TRUE(UpdateUntil(core, [&] { return view->title() == u"secret"; })) << Saw(view, rec, &server);
  rec.events.clear();

  view->loadURL(server.Url("/page"));
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); })) << Saw(view, rec, &server);
  Pixels px(200, 200);
  ASSERT_TRUE(RenderUntil(core, view, px, [&] { return true; })) << Saw(view, rec, &server);
  EXPECT_EQ(view->runScript("document.getElementById('i').naturalWidth"), "0");
  EXPECT_EQ(view->runScript("document.getElementById('r').naturalWidth"), "0");
  EXPECT_EQ(view->runScript("getComputedStyle(document.body).backgroundColor"), "rgb(255, 255, 255)");

  view->injectMouseMove(10, 65);  // the link, below the images
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.target == secretPage; })) << Saw(view, rec, &server);
  view->injectMouseDown(LEFT_MOUSE_BTN);
  view->injectMouseUp(LEFT_MOUSE_BTN);
  for (int i = 0; i < 100; ++i) {
    core.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_EQ(view->currentURL(), server.Url("/page"));

  rec.events.clear();
  view->loadURL(server.Url("/to-file"));
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); })) << Saw(view, rec, &server);
  EXPECT_NE(view->title(), u"secret");
  EXPECT_EQ(view->currentURL().rfind("file:", 0), std::string::npos) << view->currentURL();
}

// A local page's type comes from its name, as in browsers: an .html page with
// an XHTML doctype (the system's content guess calls it XHTML, which would
// parse it as XML and show its style sheet as text) is HTML, under the address
// it was given, with its relative links and images, also after a page from
// the network.
TEST(WebView, LocalPagesTakeTheirTypeFromTheirName) {
  TempPages pages;
  Server server;
  server.http.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>x</p>", "text/html"); });
  server.Start();
  pages.Png("blue.png", 10, 10, 0x0000FF);
  const std::string doctype =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n";
  const std::string page =
      "<html><head><title>doc</title><style type=\"text/css\">\n"
      "body { margin: 0; background: #00FF00 } p { margin: 0 } img { display: block }\n"
      "</style></head><body><img src=\"blue.png\" /><p>text</p></body></html>";
  const std::string xhtml =
      "<?xml version=\"1.0\"?>" + doctype +
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><style>body { margin: 0; background: #00FF00 }</style>"
      "</head><body><img src=\"blue.png\" style=\"display: block\" /></body></html>";
  pages.Write("UPPER.HTM", doctype + page);
  const struct {
    std::string url;
    std::string type;
  } cases[] = {
      {pages.Write("doc.html", doctype + page), "text/html"},
      {pages.Path("UPPER.HTM").string(), "text/html"},  // a path, not a URL
      {pages.Write("doc.html", doctype + page) + "?part=2#more", "text/html"},
      {pages.Write("doc.xhtml", xhtml), "application/xhtml+xml"},
  };
  WebCore core;
  Recorder rec;
  WebView* view = OpenView(core, 100, 60, rec);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The page from the network is white: a frame with the local page's colours is the local page's.
    rec.events.clear();
    view->loadURL(server.Url("/"));
    Pixels white(100, 60);
    ASSERT_TRUE(RenderUntil(core, view, white, [&] { return rec.Finished() && white.Rgb(95, 55) == 0xFFFFFF; }))
        << std::hex << white.Rgb(95, 55) << Saw(view, rec, &server);
    rec.events.clear();
    view->loadURL(c.url);
    ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); })) << Saw(view, rec, &server);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"nav " + c.url, "load " + c.url + " 200", "finish"}));
    EXPECT_EQ(view->runScript("document.contentType"), c.type);
    const std::string address = webview::SchemeOf(c.url).empty() ? webview::LocalPathToFileUrl(c.url) : c.url;
    EXPECT_EQ(view->currentURL(), address);
    EXPECT_EQ(view->runScript("document.URL"), address);
    Pixels px(100, 60);
    ASSERT_TRUE(RenderUntil(core, view, px, [&] { return px.Rgb(5, 5) == 0x0000FF && px.Rgb(95, 55) == 0x00FF00; }))
        << std::hex << px.Rgb(5, 5) << " " << px.Rgb(95, 55) << Saw(view, rec, &server);
    px.Save("WEBVIEW_DUMP");
  }
}

// A load can finish after the page's last frame: here an image that shows
// nothing holds the finish back. The finish still comes, and a wait for the
// finish and the painted page together sees both.
TEST(WebView, LoadFinishingAfterTheLastFrameIsSeen) {
  Server server;
  server.http.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<body style=\"background:#00FF00\"><img src=\"/late\" style=\"display:none\"></body>",
                    "text/html");
  });
  server.http.Get("/late", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    res.status = 404;
  });
  server.Start();
  WebCore core;
  Recorder rec;
  WebView* view = OpenView(core, 32, 32, rec, server.Url("/"));
  Pixels px(32, 32);
  ASSERT_TRUE(RenderUntil(core, view, px, [&] { return rec.Finished() && px.Rgb(5, 5) == 0x00FF00; }))
      << std::hex << px.Rgb(5, 5) << Saw(view, rec, &server);
}

// A page that names no font family is set in the serif face, as browsers set
// it; its form controls keep the sans-serif face browsers give them.
TEST(WebView, PagesWithoutAFontFamilyAreSetInSerif) {
  TempPages pages;
  const std::string url = pages.Write(
      "fonts.html", "<html><body style=\"font-size: 20px\">"
                    "<span id=\"none\">Hamburgefonstiv</span><br>"
                    "<span id=\"serif\" style=\"font-family: serif\">Hamburgefonstiv</span><br>"
                    "<span id=\"sans\" style=\"font-family: sans-serif\">Hamburgefonstiv</span>"
                    "<input id=\"field\"></body></html>");
  WebCore core;
  Recorder rec;
  WebView* view = OpenView(core, 300, 200, rec, url);
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); }));
  const auto width = [&](const char* id) {
    return view->runScript(std::string("document.getElementById('") + id + "').getBoundingClientRect().width");
  };
  EXPECT_EQ(width("none"), width("serif"));
  EXPECT_NE(width("serif"), width("sans"));
  EXPECT_EQ(view->runScript("getComputedStyle(document.getElementById('field')).fontFamily"), "sans-serif");
}

// Pages that overflowed or starved an in-process engine: here they neither
// crash us nor grow our memory, and other views go on painting meanwhile.
TEST(WebView, HostilePagesAreContained) {
  TempPages pages;
  const auto repeat = [](const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::string hostile[] = {
      pages.Write("deep-div.html", repeat("<div>", 30000) + "deep" + repeat("</div>", 30000)),
      pages.Write("deep-object.html", repeat("<object>", 40000)),
      pages.Write("unclosed-b.html", repeat("<b>", 10000) + "bold"),
      pages.Write("lists.html", repeat("<ul><li>", 2000)),
      pages.Write("colspan.html", "<table><tr><td colspan=\"2147483647\">x</td></tr></table>"),
  };
  const std::string ticking = pages.Write(
      "tick.html", "<body><script>var n = 0; setInterval(function () { document.body.style.background ="
                   " (++n % 2) ? '#102030' : '#302010'; }, 30);</script></body>");
  WebCore core;
  WebView* other = core.createWebView(32, 32);
  other->loadURL(ticking);
  ASSERT_TRUE(UpdateUntil(core, [&] { return other->framesPainted() > 2; }));
  Recorder rec;
  WebView* view = OpenView(core, 320, 200, rec);
  const long rssBefore = RssKb();
  for (const std::string& url : hostile) {
    rec.events.clear();
    const std::uint64_t ticks = other->framesPainted();
    view->loadURL(url);
    ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); }, 60)) << url << Saw(view, rec);
    ASSERT_TRUE(UpdateUntil(core, [&] { return other->framesPainted() > ticks + 2; })) << url;
  }
  EXPECT_LT(RssKb() - rssBefore, 64 * 1024) << "our process grew by more than 64 MB";
}

// A page process killed under the view is reported once; the next load starts a new one.
TEST(WebView, KilledPageProcessIsReportedAndTheNextLoadRecovers) {
  TempPages pages;
  const std::string url = pages.Write("p.html", "<body style=\"background:#00FF00\"></body>");
  std::vector<std::string> log;
  WebCore core;
  core.setLogHandler([&](const std::string& line) { log.push_back(line); });
  Recorder rec;
  WebView* view = OpenView(core, 32, 32, rec, url);
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); })) << Saw(view, rec);
  const std::vector<int> processes = ChildrenOf(getpid(), "WPEWebProcess");
  ASSERT_EQ(processes.size(), 1u);
  ::kill(processes[0], SIGKILL);
  ASSERT_TRUE(UpdateUntil(core, [&] { return !log.empty(); }));
  for (int i = 0; i < 50; ++i) core.update();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("process ended"), std::string::npos) << log[0];

  rec.events.clear();
  view->loadURL(url);
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); })) << Saw(view, rec);
  Pixels px(32, 32);
  ASSERT_TRUE(RenderUntil(core, view, px, [&] { return px.Rgb(5, 5) == 0x00FF00; })) << Saw(view, rec);
  EXPECT_EQ(log.size(), 1u);
}

// The page process's memory limit, read when the engine starts with a core's first view.
struct MemoryLimit {
  explicit MemoryLimit(const char* mb) { ::setenv("KESTRUM_WEBVIEW_MEMORY_LIMIT_MB", mb, 1); }
  ~MemoryLimit() { ::unsetenv("KESTRUM_WEBVIEW_MEMORY_LIMIT_MB"); }
};

// A page that keeps allocating is ended once its process passes the limit,
// with one line naming it, and the next load starts a new process.
TEST(WebView, PageProcessPastItsMemoryLimitIsEnded) {
  TempPages pages;
  const std::string hog = pages.Write(
      "hog.html", "<body><script>var kept = [];"
                  "function grow() { if (kept.length == 32) return;"
                  "  var b = new Uint8Array(16 << 20); b.fill(kept.length + 1); kept.push(b); setTimeout(grow, 10); }"
                  "onload = grow;</script></body>");
  const std::string fine = pages.Write("fine.html", "<body style=\"background:#00FF00\"></body>");
  {
    MemoryLimit limit("256");
    std::vector<std::string> log;
    WebCore core;
    core.setLogHandler([&](const std::string& line) { log.push_back(line); });
    Recorder rec;
    WebView* view = OpenView(core, 32, 32, rec, hog);
    ASSERT_TRUE(UpdateUntil(core, [&] { return !log.empty(); }, 30)) << "a page 256 MB past its limit lived on";
    for (int i = 0; i < 50; ++i) core.update();
    ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
    EXPECT_NE(log[0].find(hog), std::string::npos) << log[0];
    EXPECT_NE(log[0].find("more memory than allowed"), std::string::npos) << log[0];

    view->loadURL(fine);
    Pixels px(32, 32);
    ASSERT_TRUE(RenderUntil(core, view, px, [&] { return px.Rgb(5, 5) == 0x00FF00; })) << Saw(view, rec);
    EXPECT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
  }
  for (const char* bad : {"lots", "0", "-5", "256MB", "99999999999999999999"}) {
    MemoryLimit limit(bad);
    std::vector<std::string> log;
    WebCore core;
    core.setLogHandler([&](const std::string& line) { log.push_back(line); });
    ASSERT_NE(core.createWebView(8, 8), nullptr);
    ASSERT_EQ(log.size(), 1u) << bad;
    EXPECT_NE(log[0].find("KESTRUM_WEBVIEW_MEMORY_LIMIT_MB is not a size"), std::string::npos) << log[0];
  }
}

// A page that never gives its thread back (a script that loops, or loops on
// dialogs) still ends with its view, and with the last core; another view's
// page goes on meanwhile.
TEST(WebView, BusyPageProcessEndsWithItsView) {
  TempPages pages;
  const std::string ticking = pages.Write(
      "tick.html", "<body><script>var n = 0; setInterval(function () { document.body.style.background ="
                   " (++n % 2) ? '#102030' : '#302010'; }, 30);</script></body>");
  const std::string loops[] = {"for (;;) {}", "for (;;) alert('a'), confirm('c'), prompt('p')"};
  for (const std::string& loop : loops) {
    for (const bool wholeCore : {false, true}) {
      const std::string url = pages.Write(
          "busy.html", "<body><script>onload = function () { document.title = 'busy';"
                       " setTimeout(function () { " + loop + " }, 0); };</script></body>");
      std::vector<int> page;
      {
        WebCore core;
        WebView* other = core.createWebView(32, 32);
        other->loadURL(ticking);
        ASSERT_TRUE(UpdateUntil(core, [&] { return other->framesPainted() > 2; }));
        const std::vector<int> others = ChildrenOf(getpid(), "WPEWebProcess");
        Recorder rec;
        WebView* view = OpenView(core, 32, 32, rec, url);
        ASSERT_TRUE(UpdateUntil(core, [&] { return rec.title == u"busy"; })) << loop << Saw(view, rec);
        for (int pid : ChildrenOf(getpid(), "WPEWebProcess"))
          if (std::find(others.begin(), others.end(), pid) == others.end()) page.push_back(pid);
        ASSERT_EQ(page.size(), 1u) << loop;
        if (!wholeCore) {
          view->destroy();
          EXPECT_TRUE(UpdateUntil(core, [&] { return !Alive(page[0]); }, 4)) << loop << ": outlived its view";
          const std::uint64_t ticks = other->framesPainted();
          EXPECT_TRUE(UpdateUntil(core, [&] { return other->framesPainted() > ticks + 2; })) << loop;
        }
      }
      EXPECT_FALSE(Alive(page[0])) << loop << ": outlived the last core";
      EXPECT_TRUE(ChildrenOf(getpid(), "WPE").empty()) << loop;
    }
  }
}

// The page process ends with its view, and every helper ends with its host,
// also when the host is killed.
TEST(WebView, HelperProcessesEndWithTheViewAndTheHost) {
  {
    TempPages pages;
    const std::string url = pages.Write("p.html", "<body>x</body>");
    WebCore core;
    Recorder rec;
    WebView* view = OpenView(core, 32, 32, rec, url);
    ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished(); })) << Saw(view, rec);
    const std::vector<int> page = ChildrenOf(getpid(), "WPEWebProcess");
    ASSERT_EQ(page.size(), 1u);
    view->destroy();
    ASSERT_TRUE(UpdateUntil(core, [&] { return !Alive(page[0]); }, 10));
  }
  EXPECT_TRUE(ChildrenOf(getpid(), "WPE").empty()) << "the last core waits for its helpers";

  // A host of our own that gets killed: this test program, running only the
  // test below, which loads a page from our server and then waits to be killed.
  Server server;
  server.http.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("<p>x</p>", "text/html"); });
  server.Start();
  // Everything the child needs is made before the fork: only async-signal-safe calls follow it.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.push_back("WEBVIEW_KILLED_HOST=" + server.Url("/"));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t host = ::fork();
  if (host == 0) {
    ::dup2(out[1], 1);
    ::execle("/proc/self/exe", "webview_test", "--gtest_filter=WebViewKilledHost.*", nullptr, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string said;
  char c;
  while (said.find("ready") == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;
  ASSERT_NE(said.find("ready"), std::string::npos) << said;
  const std::vector<int> helpers = ChildrenOf(host, "WPE");
  EXPECT_EQ(helpers.size(), 2u) << "a page and a network process";
  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  ::close(out[0]);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int pid : helpers) {
    while (Alive(pid) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Alive(pid)) << "helper " << pid << " outlived its host";
  }
}

TEST(WebViewKilledHost, LoadsAPageAndWaits) {
  if (std::getenv("WEBVIEW_KILLED_HOST") == nullptr) GTEST_SKIP() << "run by HelperProcessesEndWithTheViewAndTheHost";
  WebCore core;
  Recorder rec;
  WebView* view = OpenView(core, 32, 32, rec, std::getenv("WEBVIEW_KILLED_HOST"));
  ASSERT_TRUE(UpdateUntil(core, [&] { return rec.Finished() && view->framesPainted() > 0; })) << Saw(view, rec);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    core.update();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

