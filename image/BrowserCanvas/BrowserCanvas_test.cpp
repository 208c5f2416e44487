// BrowserCanvas through the engine, with the real web view kit on local pages
// and a loopback server, rendering into a real DynamicImageBuffer.
#include "BrowserCanvas.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "DynamicImageBuffer.h"
#include "d3d9/png.h"
#include "testkit.h"

namespace {

namespace fs = std::filesystem;
using kestrum::test::Fixture;

// Positions of the canvas's sixteen links in declaration order, used as the link index in every
// Link call; TypeLinksAndDependencies checks the count and that 0 is the image, 8 "bActive?", 10 a
// Text link and 15 "OUT: Current URL".
enum Link {
  kImage, kWidth, kHeight, kMouseX, kMouseY, kMouseDown, kMouseUp, kScroll, kActive, kNewUrl, kUrl, kLoading,
  kHovering, kCanGoBack, kGoBack, kCurrentUrl
};

std::string FileUrl(const fs::path& p) { return "file://" + p.string(); }

// The directory name joins the process id and the running test's name, so no two tests or
// processes share files; it must be built inside a test because current_test_info() names the
// running test, and the destructor deletes the whole directory.
struct Pages {
  fs::path dir;
  std::string home, second, tall;
  Pages() {
    dir = fs::temp_directory_path() / ("canvas-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    std::vector<std::uint32_t> red(20 * 10, 0xFFFF0000u);
    d3d9::WritePng((dir / "red.png").string(), 20, 10, red.data(), 80, nullptr);
    // The heading is 40 pixels high with no margin and the link is a 40-pixel block below it,
    // which is where FindLink aims; the #FFEECC background is the colour
    // RendersOnlyWhenDirtyAtTheTexturePitch reads back.
    std::ofstream(dir / "home.html")
        << "<html><head><title>Home</title></head><body style=\"background-color: #FFEECC; margin: 0\">"
           "<h1 style=\"color: #102030; margin: 0; font-size: 40px\">Welcome</h1>"
           "<p><a href=\"second.html\" style=\"display: block; height: 40px\">Second page</a></p>"
           "<img src=\"red.png\"></body></html>";
    std::ofstream(dir / "second.html") << "<html><body><h2>Second</h2><a href=\"home.html\">home</a></body></html>";
    // 3000 pixels of height give the page room to scroll, and onmousemove sets window.pointed,
    // which a test polls to learn that the page has begun taking mouse input.
    std::ofstream(dir / "tall.html")
        << "<html><body style=\"margin:0\" onmousemove=\"window.pointed=1\"><div style=\"height:3000px\">x</div></body></html>";
    home = FileUrl(dir / "home.html");
    second = FileUrl(dir / "second.html");
    tall = FileUrl(dir / "tall.html");
  }
  ~Pages() { fs::remove_all(dir); }
};

// One BrowserCanvas linked to a real image buffer, a float channel on each numeric link, and text
// channels on the URL input and the Current URL output; the size and kActive are set before the
// first run.
struct Canvas {
  Fixture fx;
  BrowserCanvas* canvas = fx.Make<BrowserCanvas>("BrowserCanvas");
  DynamicImageBuffer* image = fx.Make<DynamicImageBuffer>("DynamicImageBuffer");
  // Only kWidth through kGoBack, without kUrl, get a channel here, so Set and Get take only those
  // links.
  Zel_FloatChannel* f[16] = {};
  Zel_StringChannel* url = fx.Text("");
  Zel_StringChannel* current = fx.Text("");

  explicit Canvas(int width = 320, int height = 200) {
    fx.Link(canvas, kImage, image);
    // kUrl sits inside this range but takes text, so it is skipped and linked to the string
    // channel below.
    for (int i = kWidth; i <= kGoBack; ++i) {
      if (i == kUrl) continue;
      f[i] = fx.Float(0.0f);
      fx.Link(canvas, i, f[i]);
    }
    fx.Link(canvas, kUrl, url);
    fx.Link(canvas, kCurrentUrl, current);
    Set(kWidth, static_cast<float>(width));
    Set(kHeight, static_cast<float>(height));
    Set(kActive, 1);
  }
  void Set(int link, float v) { f[link]->SetFloat(v); }
  float Get(int link) { return f[link]->GetFloat(); }
  void Run(int times = 1) {
    for (int i = 0; i < times; ++i) fx.Run(canvas);
  }
  // Loads a page and runs until it finished loading and the engine painted it.
  void Load(const std::string& u) {
    // The URL is written before kNewUrl is raised, so the single run that follows sees both; every
    // scenario later expects the canvas to have put kNewUrl back to 0.
    url->SetString(u.c_str());
    Set(kNewUrl, 1);
    Run();
    // A rejected size makes no view (see SizesBelowFiveLoadButNeverDrawAndBadSizesMakeNoView), and
    // Load then returns after one run without waiting.
    if (canvas->View() != nullptr) {
      EXPECT_TRUE(RunUntilLoaded()) << u;
      // Each load has a fresh view.
      EXPECT_TRUE(RunUntil([&] { return canvas->View()->framesPainted() > 0; })) << u;
    }
  }
  // Runs until done() holds; the page's engine works in its own processes meanwhile.
  bool RunUntil(const std::function<bool()>& done, int seconds = 20) {
    // The loop runs at least once even with a zero timeout; on the deadline it returns false
    // without failing, so callers wrap it in EXPECT or ASSERT themselves.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      Run();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  bool RunUntilLoaded() {
    // kLoading alone is not enough: the float starts at 0 before any load begins, so the view's
    // own isLoading() must also be false.
    return RunUntil([&] { return Get(kLoading) == 0.0f && canvas->View() && !canvas->View()->isLoading(); });
  }
  // Points at the home page's link (below its 40-pixel heading) until the page reports it.
  int FindLink() {
    // x 12, y 75 lies on the link block below the heading; the result is 75 on success and -1 on
    // timeout, so ASSERT_GE(..., 0) stops a scenario whose link was never reported.
    Set(kMouseX, 12);
    Set(kMouseY, 75);
    return RunUntil([&] { return Get(kHovering) == 1.0f; }) ? 75 : -1;
  }
  // Press and release happen on separate runs and each flag is cleared after its run; the 5-second
  // wait for a load to start is not checked, and RunUntilLoaded then requires the load to have
  // finished.
  void Click() {
    Set(kMouseDown, 1);
    Run();
    Set(kMouseDown, 0);
    Set(kMouseUp, 1);
    Run();
    Set(kMouseUp, 0);
    RunUntil([&] { return Get(kLoading) == 1.0f || canvas->View()->isLoading(); }, 5);
    EXPECT_TRUE(RunUntilLoaded());
  }
  // atoi gives 0 for anything that is not a number, so a failed script reads as scroll position 0.
  int ScrollY() { return std::atoi(canvas->View()->runScript("window.scrollY").c_str()); }
  std::string Current() { return current->GetString(); }
};

TEST(BrowserCanvas, HistoryFollowsRequestsAndClicksButNotRedirects) {
  Pages pages;
  httplib::Server server;
  // bind_to_any_port picks a free loopback port; listening runs on its own thread, and the spin
  // below waits until it runs so the first request does not arrive early.
  const int port = server.bind_to_any_port("127.0.0.1");
  server.Get("/old", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/new"); });
  server.Get("/new", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>moved</body></html>", "text/html");
  });
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // Binding, listening and then stopping leaves a port number that no longer listens, so a
  // connection to it is refused.
  std::string refused;  // a port that listened once and is closed now
  {
    httplib::Server closed;
    const int closedPort = closed.bind_to_any_port("127.0.0.1");
    std::thread listening([&] { closed.listen_after_bind(); });
    while (!closed.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    closed.stop();
    listening.join();
    refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/";
  }

  // For each scenario: the history the canvas must hold, the "Can go Back?" value, the Current URL
  // output, and how many error lines the fixture must have logged.
  const struct {
    const char* what;
    std::function<void(Canvas&)> act;
    std::vector<std::string> history;
    float canGoBack;
    std::string current;
    std::size_t errorLines = 0;
  } scenarios[] = {
      {"a requested URL", [&](Canvas& c) { c.Load(pages.home); }, {pages.home}, 0.0f, pages.home},
      {"a clicked link",
       [&](Canvas& c) {
         c.Load(pages.home);
         ASSERT_GE(c.FindLink(), 0);
         c.Click();
       },
       {pages.home, pages.second},
       1.0f,
       pages.second},
      {"a redirect is not recorded",
       [&](Canvas& c) {
         // The view follows the redirect to /new, while the history and Current URL keep the /old
         // that was asked for.
         c.Load(base + "/old");
         EXPECT_EQ(c.canvas->View()->currentURL(), base + "/new");
       },
       {base + "/old"},
       0.0f,
       base + "/old"},
      {"going back with two entries",
       [&](Canvas& c) {
         c.Load(pages.home);
         ASSERT_GE(c.FindLink(), 0);
         c.Click();
         // The canvas clears kGoBack on the same run and drops the last entry, leaving only home.
         c.Set(kGoBack, 1);
         c.Run();
         EXPECT_EQ(c.Get(kGoBack), 0.0f);
         ASSERT_NE(c.canvas->View(), nullptr);
         EXPECT_TRUE(c.RunUntilLoaded());
         EXPECT_EQ(c.canvas->View()->currentURL(), pages.home);
       },
       {pages.home},
       0.0f,
       pages.home},
      {"going back with one entry loads nothing",
       [&](Canvas& c) {
         c.Load(pages.home);
         // Going back with one entry must keep this same view object, so no new page was loaded.
         Awesomium::WebView* view = c.canvas->View();
         c.fx.ClearLog();
         c.Set(kGoBack, 1);
         c.Run();
         EXPECT_EQ(c.Get(kGoBack), 0.0f);
         EXPECT_EQ(c.canvas->View(), view);
         EXPECT_EQ(c.canvas->View()->inputCounts().moves, 0);
       },
       {pages.home},
       0.0f,
       pages.home},
      {"a refused connection is recorded once, under the page that tells why",
       [&](Canvas& c) {
         c.Load(refused);
         // The wait lasts until the engine's error page has body text, which comes with the one
         // expected error line.
         EXPECT_TRUE(c.RunUntil([&] { return !c.canvas->View()->runScript("document.body.textContent").empty(); }));
       },
       {refused},
       0.0f,
       refused,
       1},
      {"hover off, then a page-started navigation is not recorded",
       [&](Canvas& c) {
         c.Load(pages.home);
         ASSERT_GE(c.FindLink(), 0);
         // y 190 is off the link; once kHovering falls to 0 the expected URL is empty, so a
         // navigation the page starts itself is not added to the history.
         c.Set(kMouseY, 190);
         EXPECT_TRUE(c.RunUntil([&] { return c.Get(kHovering) == 0.0f; }));
         EXPECT_EQ(c.canvas->ExpectedURL(), "");
       },
       {pages.home},
       0.0f,
       pages.home},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.what);
    Canvas c;
    s.act(c);
    c.Run();  // "Can go Back?" is written on the run after the navigation began
    EXPECT_EQ(c.canvas->History(), s.history);
    EXPECT_EQ(c.Get(kCanGoBack), s.canGoBack);
    EXPECT_EQ(c.Current(), s.current);
    // All scenarios must end with the one-shot kNewUrl cleared and nothing loading.
    EXPECT_EQ(c.Get(kNewUrl), 0.0f);
    EXPECT_EQ(c.Get(kLoading), 0.0f);
    EXPECT_EQ(c.fx.Errors().size(), s.errorLines) << ::testing::PrintToString(c.fx.Errors());
  }
  server.stop();
  serving.join();
}

TEST(BrowserCanvas, InputIsInjectedOnEveryRunWhileHeld) {
  Pages pages;
  Canvas c(200, 100);
  c.Load(pages.tall);
  // A reference to the view's counters, so every later read sees the current counts.
  const Awesomium::WebView::InputCounts& in = c.canvas->View()->inputCounts();

  c.Set(kMouseX, 10);
  c.Set(kMouseY, 20);
  c.Run(3);
  EXPECT_EQ(in.moves, 1) << "the same position injects one move";
  // A wheel turned before the page takes input is dropped by the engine, as a browser drops it.
  ASSERT_TRUE(c.RunUntil([&] { return c.canvas->View()->runScript("window.pointed") == "1"; }));

  // With both buttons raised, a down is injected on each of the three runs and an up on none of
  // them.
  c.Set(kMouseDown, 1);
  c.Set(kMouseUp, 1);
  c.Run(3);
  EXPECT_EQ(in.downs, 3);
  EXPECT_EQ(in.ups, 0) << "a release is not looked at while the button is down";
  // Once the down is cleared, the still-raised up is injected on each of the next two runs.
  c.Set(kMouseDown, 0);
  c.Run(2);
  EXPECT_EQ(in.ups, 2);
  c.Set(kMouseUp, 0);

  // Worked numbers: three runs at -2 each give six wheel units, and the page should settle at
  // scrollY 6; 0.4 is set before any further run, so the runs inside RunUntil add no wheel.
  c.Set(kScroll, -2.7f);
  c.Run(3);
  c.Set(kScroll, 0.4f);
  EXPECT_EQ(in.wheels, 3);
  EXPECT_TRUE(c.RunUntil([&] { return c.ScrollY() == 6; }, 5)) << "-2.7 is a wheel movement of -2 on every run " << c.ScrollY();
  EXPECT_EQ(in.wheels, 3) << "0.4 is no movement";

  // Without MouseY the position is not used.
  c.fx.engine.Graph().Unlink(c.canvas, kMouseY);
  c.Set(kMouseX, 50);
  c.Run();
  EXPECT_EQ(in.moves, 1);
}

TEST(BrowserCanvas, RendersOnlyWhenDirtyAtTheTexturePitch) {
  Pages pages;
  Canvas c(320, 100);
  IDirect3DDevice9* device = kestrum::FindDevice(c.fx.engine);
  // The device fills each discard-locked surface with 0xCD, so any byte the canvas does not write
  // stays 0xCD.
  device->SetPoisonOnDiscard(true);  // every discard lock fills the surface with 0xCD
  c.Load(pages.home);
  IDirect3DTexture9* t = nullptr;
  const std::uint8_t* px = nullptr;
  int pitch = 0;
  // Pixels are 4 bytes wide and rows are pitch bytes apart, not width times 4.
  auto at = [&](int x, int y) { return px + y * pitch + 4 * x; };
  // The page's background (B G R order) once the engine painted it.
  ASSERT_TRUE(c.RunUntil([&] {
    t = c.image->GetTexture();
    if (t == nullptr) return false;
    px = t->Pixels();
    pitch = t->Pitch();
    // The bottom-right pixel (319, 99) holds the #FFEECC background, which reads in memory as CC,
    // EE, FF.
    return at(319, 99)[0] == 0xCC && at(319, 99)[1] == 0xEE && at(319, 99)[2] == 0xFF;
  }));
  EXPECT_EQ(t->Width(), 320u);
  // The padding check below only means something if each row is longer than 320 × 4 = 1280 bytes.
  ASSERT_GT(pitch, 320 * 4);
  // The bytes from 1280 up to the pitch on each row must still be 0xCD, so the canvas copies row
  // by row at the texture's pitch.
  for (int y = 0; y < 100; ++y)
    for (int i = 320 * 4; i < pitch; ++i) ASSERT_EQ(px[y * pitch + i], 0xCD) << "row " << y << " wrote past its width";
  // In the top-left 200 × 48 area, where the #102030 heading is drawn, more than 100 near-black
  // pixels must appear.
  int dark = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 200; ++x) {
      const std::uint8_t* p = at(x, y);
      if (p[2] < 0x40 && p[1] < 0x40 && p[0] < 0x50) ++dark;
    }
  EXPECT_GT(dark, 100) << "the heading's dark text";

  // Once the page is still, runs draw nothing; a scroll draws again.
  std::uint64_t unlocks = 0;
  int quiet = 0;
  ASSERT_TRUE(c.RunUntil([&] {
    // quiet counts the runs in a row with no new unlock; 25 of them mean the canvas has stopped
    // drawing the still page.
    quiet = t->UnlockCount() == unlocks ? quiet + 1 : 0;
    unlocks = t->UnlockCount();
    return quiet == 25;
  }));
  // One run with a wheel of -10 makes the page dirty again, which must lead to another unlock.
  c.Set(kScroll, -10);
  c.Run();
  c.Set(kScroll, 0);
  EXPECT_TRUE(c.RunUntil([&] { return t->UnlockCount() > unlocks; }));
  // A single default-pool resource shows that the texture was not made again for the redraw.
  EXPECT_EQ(device->LiveDefaultPoolResources(), 1u) << "one texture, made once";
}

// A device that makes the texture smaller than the view: the page would be
// written past the locked surface, so nothing is drawn (AddressSanitizer
// would see such a write into the texture's memory).
TEST(BrowserCanvas, TextureSmallerThanTheViewIsNotWritten) {
  Pages pages;
  Canvas c(300, 200);
  IDirect3DDevice9* device = kestrum::FindDevice(c.fx.engine);
  // A 256 cap below the 300-pixel width makes the texture smaller than the view, so the buffer's
  // size check in OpenBuffer refuses to open.
  device->SetMaxTextureSize(256);
  device->SetPoisonOnDiscard(true);
  c.Load(pages.home);
  ASSERT_TRUE(c.RunUntil([&] { return c.image->GetTexture() != nullptr; }));
  IDirect3DTexture9* t = c.image->GetTexture();
  // end covers pitch × height bytes, the whole locked surface, padding included.
  const std::uint8_t* end = t->Pixels() + static_cast<std::size_t>(t->Pitch()) * t->Height();
  EXPECT_TRUE(std::all_of(t->Pixels(), end, [](std::uint8_t b) { return b == 0xCD; })) << "nothing was drawn";
  ASSERT_FALSE(c.fx.Errors().empty());
  for (const std::string& e : c.fx.Errors()) EXPECT_NE(e.find("smaller than the 300 x 200"), std::string::npos) << e;
  EXPECT_TRUE(c.canvas->View()->isDirty()) << "still waiting to be drawn";
}

TEST(BrowserCanvas, SizesBelowFiveLoadButNeverDrawAndBadSizesMakeNoView) {
  Pages pages;
  {
    // A 4-pixel width still gives a view, a history entry and a finished load, but no texture is
    // ever made.
    Canvas c(4, 100);
    c.Load(pages.home);
    ASSERT_NE(c.canvas->View(), nullptr);
    EXPECT_EQ(c.canvas->History(), std::vector<std::string>{pages.home});
    EXPECT_EQ(c.Get(kLoading), 0.0f);
    c.RunUntil([&] { return c.canvas->View()->framesPainted() > 0; });
    c.Run(3);
    EXPECT_EQ(c.image->GetTexture(), nullptr) << "never drawn";
  }
  // 4096 on either side is accepted with no error.
  for (int link : {kWidth, kHeight}) {  // the largest side
    Canvas c(100, 100);
    c.Set(link, 4096.0f);
    c.Load(pages.home);
    EXPECT_NE(c.canvas->View(), nullptr) << link;
    EXPECT_EQ(c.fx.Errors(), std::vector<std::string>{}) << link;
  }
  const struct {
    float side;
    const char* said;
    int link = kWidth;
  } bad[] = {{0.0f, "0 x 100"}, {-3.0f, "-3 x 100"}, {0.5f, "0.5 x 100"}, {4097.0f, "4097 x 100"},
             {4097.0f, "100 x 4097", kHeight}, {std::nanf(""), "nan x 100"}};
  for (const auto& b : bad) {
    Canvas c(100, 100);
    c.Set(b.link, b.side);
    c.Load(pages.home);
    EXPECT_EQ(c.canvas->View(), nullptr) << b.said;
    ASSERT_EQ(c.fx.Errors().size(), 1u) << b.said;
    EXPECT_EQ(c.fx.Errors()[0],
              std::string("BrowserCanvas: no web view of ") + b.said + " pixels; each side must be 1 to 4096");
    c.Run(2);  // no view: nothing more happens
    EXPECT_EQ(c.fx.Errors().size(), 1u) << b.said;
  }
}

TEST(BrowserCanvas, ActivationKeysAndCursors) {
  Pages pages;
  Canvas c(200, 100);
  c.Load(pages.tall);
  // initialized counts the "onInitialize" info lines; it must stay at 1 through deactivation and a
  // new load.
  auto initialized = [&] {
    const auto infos = c.fx.Infos();
    return std::count(infos.begin(), infos.end(), "onInitialize");
  };
  EXPECT_EQ(initialized(), 1);
  Awesomium::WebCore* core = c.canvas->Core();

  // Keys from the engine window reach the view: page down scrolls.
  for (std::uint32_t msg : {256u, 258u, 257u}) c.fx.engine.PostWindowMessage(msg, 0x22, 0);
  c.fx.engine.DispatchMessages();
  EXPECT_EQ(c.canvas->View()->inputCounts().keys, 3);
  EXPECT_TRUE(c.RunUntil([&] { return c.ScrollY() == 60; }, 5)) << c.ScrollY();
  c.fx.engine.PostWindowMessage(0x0200 + 1, 0, 0);  // another message: ignored
  c.fx.engine.DispatchMessages();
  EXPECT_EQ(c.canvas->View()->inputCounts().keys, 3);

  // Loading shows the wait cursor; a mouse-move message puts back the view's own.
  c.Set(kMouseX, 5);
  c.Set(kMouseY, 5);
  // Resting the mouse at (5, 5) must give the arrow cursor before the load starts.
  ASSERT_TRUE(c.RunUntil([&] { return GetCursor() == LoadCursorA(nullptr, IDC_ARROW); }));
  c.url->SetString(pages.home.c_str());
  c.Set(kNewUrl, 1);
  ASSERT_TRUE(c.RunUntil([&] { return c.Get(kLoading) == 1.0f; }));
  ASSERT_TRUE(c.RunUntilLoaded());
  // After loading, a mouse-move message must bring back the arrow.
  c.fx.engine.PostWindowMessage(512, 0, 0);
  c.fx.engine.DispatchMessages();
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));

  // Switched off: the view goes, keys and mouse moves do nothing.
  c.Set(kActive, 0);
  c.Run();
  EXPECT_EQ(c.canvas->View(), nullptr);
  const auto changes = windows::CursorChanges();
  c.fx.engine.PostWindowMessage(256, 0x22, 0);
  c.fx.engine.PostWindowMessage(512, 0, 0);
  c.fx.engine.DispatchMessages();
  EXPECT_EQ(windows::CursorChanges(), changes);
  // "Go Back?" and "Can go Back?" are still handled... only while active.
  c.Set(kActive, 1);
  c.Run();
  EXPECT_EQ(c.canvas->View(), nullptr) << "no view until the next load";
  c.Load(pages.second);
  EXPECT_NE(c.canvas->View(), nullptr);
  EXPECT_EQ(c.canvas->Core(), core) << "the core is made once for the channel's life";
  EXPECT_EQ(initialized(), 1);

  // A missing "bActive?": nothing at all.
  c.fx.engine.Graph().Unlink(c.canvas, kActive);
  c.fx.engine.PostWindowMessage(256, 0x22, 0);
  c.fx.engine.DispatchMessages();
  EXPECT_EQ(c.canvas->View()->inputCounts().keys, 0);
}

TEST(BrowserCanvas, DestroyedWithAViewAliveAndUnsubscribed) {
  Pages pages;
  Canvas c(64, 64);
  c.Load(pages.home);
  ASSERT_NE(c.canvas->View(), nullptr);
  // Destroying the canvas while a view is alive, then posting a window message, must log no error,
  // so the canvas no longer receives window messages.
  c.fx.engine.Destroy(c.canvas);
  c.fx.engine.PostWindowMessage(256, 0x22, 0);
  c.fx.engine.DispatchMessages();
  EXPECT_TRUE(c.fx.Errors().empty());
}

TEST(BrowserCanvas, TypeLinksAndDependencies) {
  Fixture fx;
  auto* canvas = fx.Make("BrowserCanvas");
  const auto& links = kestrum::ChannelGraph::DeclaredLinks(canvas);
  ASSERT_EQ(links.size(), 16u);
  EXPECT_STREQ(links[0].displayName, "DynamicImageBuffer");
  EXPECT_STREQ(links[0].acceptedType.typeName, "DynamicImageBuffer");
  EXPECT_STREQ(links[8].displayName, "bActive?");
  EXPECT_STREQ(links[10].acceptedType.typeName, "Text");
  EXPECT_STREQ(links[15].displayName, "OUT: Current URL");
  Vyr_List list;
  // The dependency list must hold exactly these libraries in this order.
  canvas->DoDependencyInit(&list);
  std::vector<std::string> libs;
  for (const auto& e : list.entries) libs.push_back(e.library);
  EXPECT_EQ(libs, (std::vector<std::string>{"MSVCR80.DLL", "MSVCP80.DLL", "MSVCM80.DLL",
                                            "Microsoft.VC80.CRT.manifest", "Awesomium.dll", "icudt38.dll",
                                            "d3dx9_31.dll"}));
  // The texture-status type does not fill the image link.
  auto* source = fx.Make("CustomTexture");
  // Link index 0 accepts only DynamicImageBuffer, so a CustomTexture is refused.
  EXPECT_FALSE(fx.engine.Graph().Link(canvas, 0, source));
}

}  // namespace
