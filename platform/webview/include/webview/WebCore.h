// The off-screen web view kit: a web core that owns views and does their
// pending work in update(), views that load pages from files and over HTTP,
// take mouse and keyboard input and render into a caller's pixel buffer, and
// the listener through which a view reports navigation, loading, cursor and
// link changes. A whole browser engine renders the pages in helper processes
// of its own; everything here is called on one thread (the first that made a
// core), and what the engine reported is delivered by the next update().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "windows/cursor.h"
#include "windows/win_types.h"

#define KWEBVIEW_API __attribute__((visibility("default")))

namespace Awesomium {

enum LogLevel { LOG_NONE = 0, LOG_NORMAL = 1, LOG_VERBOSE = 2 };
// Byte order of a rendered pixel in memory: PF_BGRA is blue, green, red,
// alpha (the X8R8G8B8 texture layout).
enum PixelFormat { PF_BGRA = 0, PF_RGBA = 1 };
enum MouseButton { LEFT_MOUSE_BTN = 0, MIDDLE_MOUSE_BTN = 1, RIGHT_MOUSE_BTN = 2 };

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// Called only from inside WebCore::update(), on the caller's thread.
class KWEBVIEW_API WebViewListener {
 public:
  // A navigation to url begins (a load, a clicked link, a redirect's target).
  virtual void onBeginNavigation(const std::string& url, const std::u16string& frameName) = 0;
  // The answer for url arrived and is being laid out.
  virtual void onBeginLoading(const std::string& url, const std::u16string& frameName, int statusCode,
                              const std::u16string& mimeType) = 0;
  // The page and its images are in.
  virtual void onFinishLoading() = 0;
  virtual void onReceiveTitle(const std::u16string& title, const std::u16string& frameName) = 0;
  virtual void onRequestMove(int x, int y) = 0;
  virtual void onChangeTooltip(const std::u16string& tooltip) = 0;
  virtual void onChangeCursor(const HCURSOR& cursor) = 0;
  virtual void onChangeKeyboardFocus(bool isFocused) = 0;
  // The link under the pointer, resolved as a click would navigate; empty off links.
  virtual void onChangeTargetURL(const std::string& url) = 0;

 protected:
  ~WebViewListener() = default;
};

class WebCore;
struct ViewState;

class KWEBVIEW_API WebView {
 public:
  void setListener(WebViewListener* listener);
  WebViewListener* getListener() const;

  // Starts a navigation; the listener hears of it in update(). A URL without a
  // scheme names a local file (relative to the working folder). Only this URL
  // may be local: pages from the network never reach file: addresses.
  void loadURL(const std::string& url, const std::u16string& frameName = u"", const std::string& username = "",
               const std::string& password = "");
  // Ends the view and frees it; the pointer is dead afterwards.
  void destroy();

  // True when the page changed since it was last rendered.
  bool isDirty() const;
  // Writes the whole view, row by row at destRowSpan bytes, 4 bytes a pixel
  // in the core's pixel format. Any other depth writes nothing.
  void render(unsigned char* destination, int destRowSpan, int destDepth, Rect* renderedRect = nullptr);

  void injectMouseMove(int x, int y);
  void injectMouseDown(MouseButton button);
  void injectMouseUp(MouseButton button);
  // Positive scrolls up (towards the page's top), in pixels.
  void injectMouseWheel(int scrollAmount);
  // Window messages: WM_KEYDOWN/UP for keys that type no character, WM_CHAR
  // (and the IME's) for text. They are queued: one press or release reaches
  // the page per update(), as a burst would be partly lost.
  void injectKeyboardEvent(HWND hwnd, unsigned int msg, unsigned int wparam, long lparam);

  // ---- What tests, benchmarks and hosts read.
  int width() const;
  int height() const;
  bool isLoading() const;
  // The page shown, as it was navigated to (empty before one arrived).
  std::string currentURL() const;
  std::u16string title() const;
  // Every inject call received, by kind, so a caller's forwarding can be checked.
  struct InputCounts {
    int moves = 0, downs = 0, ups = 0, wheels = 0, keys = 0;
  };
  const InputCounts& inputCounts() const;
  // Runs script in the page and waits (at most timeoutMs, pumping the engine
  // but calling no listener) for its value as text; empty on failure.
  std::string runScript(const std::string& script, int timeoutMs = 5000);
  // Frames the engine has painted into this view so far.
  std::uint64_t framesPainted() const;

 private:
  friend class WebCore;
  WebView(WebCore* core, int width, int height);
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  std::unique_ptr<ViewState> state_;
};

struct CoreState;

class KWEBVIEW_API WebCore {
 public:
  // The cores of a process share one engine (an ephemeral context: nothing
  // is written to disk), started with the first view and ended with the last core.
  explicit WebCore(LogLevel level = LOG_NORMAL, bool enablePlugins = true, PixelFormat pixelFormat = PF_BGRA);
  // Ends every view still alive (a view's page process ends with it); the last
  // core waits a moment for the other helper processes, then ends them.
  ~WebCore();
  WebCore(const WebCore&) = delete;
  WebCore& operator=(const WebCore&) = delete;

  // Null for a side of 0 or less or above kMaxViewSide, or without memory.
  WebView* createWebView(int width, int height, bool isTransparent = false, bool enableAsyncRendering = false,
                         int maxAsyncRenderPerSec = 70);
  // Does the engine's pending work without waiting, copies the frames it
  // painted and calls the listeners.
  void update();
  // Where the core's log lines go (one line each; standard error without one).
  void setLogHandler(std::function<void(const std::string&)> handler);

  PixelFormat getPixelFormat() const;
  int viewCount() const;

  static constexpr int kMaxViewSide = 4096;

 private:
  friend class WebView;
  std::unique_ptr<CoreState> state_;
};

}  // namespace Awesomium
