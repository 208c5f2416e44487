// BrowserCanvas: a web page shown in a DynamicImageBuffer child, with the
// project's mouse state and the engine window's keys forwarded to it, its
// own history of the pages the user asked for, and loading, hovering and
// current-URL outputs.
#pragma once

#include <string>
#include <vector>

#include "kestrum/channel.h"
#include "webview/WebCore.h"

class BrowserCanvas;

// Hands the web view's reports to the channel, from inside WebCore::update().
class MyWebViewListener final : public Awesomium::WebViewListener {
 public:
  explicit MyWebViewListener(BrowserCanvas* owner) : owner_(owner) {}
  ~MyWebViewListener() = default;

  void onBeginNavigation(const std::string& url, const std::u16string& frameName) override;
  void onBeginLoading(const std::string& url, const std::u16string& frameName, int statusCode,
                      const std::u16string& mimeType) override;
  void onFinishLoading() override;
  void onReceiveTitle(const std::u16string& title, const std::u16string& frameName) override;
  void onRequestMove(int x, int y) override;
  void onChangeTooltip(const std::u16string& tooltip) override;
  void onChangeCursor(const HCURSOR& cursor) override;
  void onChangeKeyboardFocus(bool isFocused) override;
  void onChangeTargetURL(const std::string& url) override;

 private:
  BrowserCanvas* owner_;
};

class KESTRUM_PLUGIN_API BrowserCanvas : public Vyr_Channel {
 public:
  BrowserCanvas();
  // A copy takes the settings and the history, never the core, view or listener.
  BrowserCanvas(const BrowserCanvas& other);
  BrowserCanvas& operator=(const BrowserCanvas& other);
  ~BrowserCanvas() override;

  void CallChannel() override;
  void OneTimeInitialize() override;
  void DoEvent(int eventType, unsigned long data) override;
  void DoDependencyInit(Vyr_List* list) override;

  void Initialize();
  void GoToURL(std::string url);
  void UpdateRender();
  void DoCursorAdjustments();

  void onBeginNavigation(const std::string& url, const std::u16string& frameName);
  void onBeginLoading(const std::string& url, int statusCode, const std::u16string& mimeType);
  void onFinishLoading();
  void onChangeTargetURL(const std::string& url);
  void onChangeCursor(const HICON& cursor);

  // ---- What tests and hosts read.
  const std::vector<std::string>& History() const { return history_; }
  const std::string& ExpectedURL() const { return expectedUrl_; }
  Awesomium::WebView* View() const { return webView_; }
  Awesomium::WebCore* Core() const { return webCore_; }

 private:
  void Frame();

  int width_ = 512;
  int height_ = 512;
  Awesomium::WebCore* webCore_ = nullptr;
  Awesomium::WebView* webView_ = nullptr;
  MyWebViewListener* listener_ = nullptr;
  bool initialized_ = false;
  int lastMouseX_ = 0;
  int lastMouseY_ = 0;
  bool loading_ = false;
  bool hovering_ = false;
  HCURSOR webViewCursor_ = nullptr;
  std::vector<std::string> history_;
  std::string expectedUrl_;
};
