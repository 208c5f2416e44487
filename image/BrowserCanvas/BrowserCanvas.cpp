/*
 * Drives an Awesomium web view from a channel. When the active link is on, the first frame creates
 * the web core and listener. A raised new-URL flag or a back request builds a fresh view and
 * navigates it. Mouse position, button and wheel links, plus host keyboard window messages, are
 * injected into the view, and dirty pages are rendered into the linked DynamicImageBuffer.
 * MyWebViewListener passes the view's navigation, loading, cursor and hovered-link callbacks back
 * to the channel, which mirrors them into the Loading, Hovering and Current URL links. Those
 * callbacks share history_ and expectedUrl_ with Frame to decide which pages enter the back
 * history.
 */
#include "BrowserCanvas.h"

#include <cstdio>
#include <new>

#include "DynamicImageBuffer.h"
#include "kestrum/plugin.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("4433C636-AFB9-421F-9374-1C281A736A0D");
constexpr GUID kDynamicImageBufferGuid = kestrum::MakeGuid("4C76BF80-D279-46D3-830A-AC1B4CB275AC");
constexpr const char* kTypeName = "BrowserCanvas";

// The order matches kLinks, so each value is the GetChild index of its link, and kLinkCount is the
// count handed to KESTRUM_PLUGIN.
enum Link {
  kImage,
  kWidth,
  kHeight,
  kMouseX,
  kMouseY,
  kMouseDown,
  kMouseUp,
  kScroll,
  kActive,
  kNewUrl,
  kUrl,
  kLoading,
  kHovering,
  kCanGoBack,
  kGoBack,
  kCurrentUrl,
  kLinkCount
};

constexpr kestrum::LinkDecl kLinks[] = {
    {"DynamicImageBuffer", kDynamicImageBufferGuid, "DynamicImageBuffer"},
    kestrum::ValueLink("Width (changes ignored)"),
    kestrum::ValueLink("Height (changes ignored)"),
    kestrum::ValueLink("MouseX"),
    kestrum::ValueLink("MouseY"),
    kestrum::ValueLink("onMouseDown"),
    kestrum::ValueLink("onMouseUp"),
    kestrum::ValueLink("Scroll Pixels"),
    kestrum::ValueLink("bActive?"),
    kestrum::ValueLink("New URL?"),
    kestrum::TextLink("URL"),
    kestrum::ValueLink("Loading?"),
    kestrum::ValueLink("Hovering URL?"),
    kestrum::ValueLink("Can go Back?"),
    kestrum::ValueLink("Go Back?"),
    kestrum::TextLink("OUT: Current URL"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

// The web view is made only between these sides; beyond them it would cost
// gigabytes (or make no sense) before a pixel is drawn.
constexpr int kMaxSide = 4096;

// Only these keyboard messages reach the view. A mouse move merely refreshes the cursor.
constexpr std::uint32_t kWmKeyDown = 256, kWmKeyUp = 257, kWmChar = 258, kWmSysKeyDown = 260, kWmSysKeyUp = 261,
                        kWmSysChar = 262, kWmImeChar = 646, kWmMouseMove = 512;

// %g prints the side as the project holds it, for example 5000 as "5000", 0.5 as "0.5" and a NaN
// as "nan", rather than the truncated integer.
std::string SideText(float side) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(side));
  return text;
}

// A null text becomes "" because building a std::string from a null pointer is undefined.
const char* TextOf(Vyr_Channel* c) {
  const char* s = kestrum::AsText(c)->GetString();
  return s != nullptr ? s : "";
}

}  // namespace

KESTRUM_PLUGIN(BrowserCanvas, kIdentity, kLinks, kLinkCount)

// ---- listener

void MyWebViewListener::onBeginNavigation(const std::string& url, const std::u16string& frameName) {
  owner_->onBeginNavigation(url, frameName);
}
void MyWebViewListener::onBeginLoading(const std::string& url, const std::u16string&, int statusCode,
                                       const std::u16string& mimeType) {
  owner_->onBeginLoading(url, statusCode, mimeType);
}
void MyWebViewListener::onFinishLoading() { owner_->onFinishLoading(); }
// Titles, move requests, tooltips and keyboard focus changes are ignored.
void MyWebViewListener::onReceiveTitle(const std::u16string&, const std::u16string&) {}
void MyWebViewListener::onRequestMove(int, int) {}
void MyWebViewListener::onChangeTooltip(const std::u16string&) {}
void MyWebViewListener::onChangeCursor(const HCURSOR& cursor) { owner_->onChangeCursor(cursor); }
void MyWebViewListener::onChangeKeyboardFocus(bool) {}
void MyWebViewListener::onChangeTargetURL(const std::string& url) { owner_->onChangeTargetURL(url); }

// ---- channel

BrowserCanvas::BrowserCanvas() { kestrum::DeclareChannel(*this, kIdentity, kLinks); }

// The web core, view, listener and initialized_ are not copied, so a copy never holds or destroys
// the original's objects.
BrowserCanvas::BrowserCanvas(const BrowserCanvas& other)
    : Vyr_Channel(other),
      width_(other.width_),
      height_(other.height_),
      lastMouseX_(other.lastMouseX_),
      lastMouseY_(other.lastMouseY_),
      history_(other.history_),
      expectedUrl_(other.expectedUrl_) {}

BrowserCanvas& BrowserCanvas::operator=(const BrowserCanvas& other) {
  if (this != &other) {
    Vyr_Channel::operator=(other);
    width_ = other.width_;
    height_ = other.height_;
    lastMouseX_ = other.lastMouseX_;
    lastMouseY_ = other.lastMouseY_;
    history_ = other.history_;
    expectedUrl_ = other.expectedUrl_;
  }
  return *this;
}

// Undoes the subscription made in OneTimeInitialize. The view is destroyed before the core that
// created it is deleted.
BrowserCanvas::~BrowserCanvas() {
  hostEngine->UnsubscribeEvents(this, 1);
  if (initialized_) {
    if (webView_ != nullptr) webView_->destroy();
    webView_ = nullptr;
    delete webCore_;
    webCore_ = nullptr;
    delete listener_;
    listener_ = nullptr;
  }
}

void BrowserCanvas::OneTimeInitialize() { hostEngine->SubscribeEvents(this, 1); }

// Libraries and the runtime manifest the host must ship beside the plug-in.
void BrowserCanvas::DoDependencyInit(Vyr_List* list) {
  for (const char* dll : {"MSVCR80.DLL", "MSVCP80.DLL", "MSVCM80.DLL", "Microsoft.VC80.CRT.manifest", "Awesomium.dll",
                          "icudt38.dll", "d3dx9_31.dll"})
    AddDLLDepend(dll, list);
}

void BrowserCanvas::CallChannel() {
  kestrum::GuardRun(*this, [this] { Frame(); });
}

void BrowserCanvas::Frame() {
  Vyr_Channel* active = GetChild(kActive);
  // With no active link connected, nothing happens, not even the back-flag reset.
  if (active == nullptr) return;
  // Switching off destroys only the view; the core stays. A page reappears only after a new URL or
  // a back request, because the frame returns early while no view exists.
  if (!kestrum::IsOn(active)) {
    if (webView_ != nullptr) webView_->destroy();
    webView_ = nullptr;
    return;
  }
  if (!initialized_) Initialize();
  DoCursorAdjustments();

  Vyr_Channel* newUrl = GetChild(kNewUrl);
  Vyr_Channel* url = GetChild(kUrl);
  // The flag is consumed by resetting it to 0, so the page is not reloaded every frame. Setting
  // expectedUrl_ first lets onBeginNavigation record the new page as the start of a fresh history.
  if (newUrl != nullptr && url != nullptr && kestrum::IsOn(newUrl)) {
    history_.clear();
    expectedUrl_ = TextOf(url);
    GoToURL(TextOf(url));
    kestrum::SetFloat(newUrl, 0.0f);
  }

  Vyr_Channel* canGoBack = GetChild(kCanGoBack);
  Vyr_Channel* goBack = GetChild(kGoBack);
  if (goBack != nullptr) {
    // The last history entry is the current page. Both it and the previous page are popped because
    // onBeginNavigation pushes the previous page again. For example, [A, B, C] becomes [A], and
    // navigating to B makes it [A, B].
    if (kestrum::IsOn(goBack) && history_.size() > 1) {
      history_.pop_back();
      std::string previous = history_.back();
      history_.pop_back();
      expectedUrl_ = previous;
      GoToURL(previous);
    }
    // Reset on every frame, so a back request pressed while history is too short is dropped.
    kestrum::SetFloat(goBack, 0.0f);
  }
  // Going back needs the current page plus one before it.
  kestrum::SetFloat(canGoBack, history_.size() >= 2 ? 1.0f : 0.0f);

  if (webView_ == nullptr) return;

  Vyr_Channel* mouseX = GetChild(kMouseX);
  Vyr_Channel* mouseY = GetChild(kMouseY);
  Vyr_Channel* down = GetChild(kMouseDown);
  Vyr_Channel* up = GetChild(kMouseUp);
  Vyr_Channel* scroll = GetChild(kScroll);
  if (mouseX != nullptr && mouseY != nullptr) {
    const int x = kestrum::TruncOr(mouseX, 0);
    const int y = kestrum::TruncOr(mouseY, 0);
    // A move is injected only when the truncated position changes.
    if (x != lastMouseX_ || y != lastMouseY_) {
      webView_->injectMouseMove(x, y);
      lastMouseX_ = x;
      lastMouseY_ = y;
    }
  }
  if (down != nullptr && up != nullptr) {
    // If both flags are on, the press wins. Neither flag is reset here.
    if (kestrum::IsOn(down)) {
      webView_->injectMouseDown(Awesomium::LEFT_MOUSE_BTN);
    } else if (kestrum::IsOn(up)) {
      webView_->injectMouseUp(Awesomium::LEFT_MOUSE_BTN);
    }
  }
  if (scroll != nullptr) {
    const int pixels = kestrum::TruncOr(scroll, 0);
    // A non-zero value is injected on every frame until the link goes back to 0.
    if (pixels != 0) webView_->injectMouseWheel(pixels);
  }
  // The core is updated before the dirty check so the view's state is current.
  if (webCore_ != nullptr) webCore_->update();
  if (webView_ != nullptr && webView_->isDirty()) UpdateRender();
}

void BrowserCanvas::Initialize() {
  hostEngine->InfoMessage("onInitialize");
  // With nothrow, a failed allocation leaves webCore_ null, and GoToURL then returns without a
  // view. initialized_ is still set below, so creation is not retried.
  webCore_ = new (std::nothrow) Awesomium::WebCore(Awesomium::LOG_NORMAL, true, Awesomium::PF_BGRA);
  // The engine's own troubles (a page process that died, a page that could not be read) reach the log.
  if (webCore_ != nullptr) {
    EngineInterface* engine = hostEngine;
    // The lambda captures the engine pointer, not this.
    webCore_->setLogHandler([engine](const std::string& line) { engine->ErrorMessage(("BrowserCanvas: " + line).c_str()); });
  }
  listener_ = new (std::nothrow) MyWebViewListener(this);
  kestrum::SetFloat(GetChild(kCanGoBack), 0.0f);
  kestrum::SetFloat(GetChild(kGoBack), 0.0f);
  initialized_ = true;
}

void BrowserCanvas::GoToURL(std::string url) {
  // The sides as the project gave them, for the message: a NaN is no number of pixels.
  std::string widthText = std::to_string(width_), heightText = std::to_string(height_);
  if (Vyr_Channel* w = GetChild(kWidth)) {
    widthText = SideText(kestrum::AsFloat(w)->GetFloat());
    width_ = kestrum::TruncOr(w, width_);
  }
  if (Vyr_Channel* h = GetChild(kHeight)) {
    heightText = SideText(kestrum::AsFloat(h)->GetFloat());
    height_ = kestrum::TruncOr(h, height_);
  }
  if (webView_ != nullptr) webView_->destroy();
  webView_ = nullptr;
  // Any side outside 1..4096 is refused after the old view is already gone. For example, 800 x
  // 5000 logs "no web view of 800 x 5000 pixels" and leaves no view.
  if (width_ <= 0 || height_ <= 0 || width_ > kMaxSide || height_ > kMaxSide) {
    hostEngine->ErrorMessage(("BrowserCanvas: no web view of " + widthText + " x " + heightText +
                              " pixels; each side must be 1 to 4096")
                                 .c_str());
    return;
  }
  if (webCore_ == nullptr) return;
  webView_ = webCore_->createWebView(width_, height_, false, false, 70);
  if (webView_ == nullptr) return;
  webView_->setListener(listener_);
  webView_->loadURL(url, u"", "", "");
}

void BrowserCanvas::UpdateRender() {
  // Views with a side under 5 are not rendered.
  if (width_ < 5 || height_ < 5) return;
  Vyr_Channel* child = GetChild(kImage);
  if (child == nullptr) return;
  // The link takes DynamicImageBuffer's type only; its operations are reached
  // through its class header, never by linking it.
  auto* image = static_cast<DynamicImageBuffer*>(child);
  // The buffer is opened at the view's size. CloseBuffer runs even when no buffer came back.
  // Rendering writes 4 bytes per pixel with the buffer's pitch, matching the core's PF_BGRA
  // format.
  TEXTUREBUFFER* buffer = image->OpenBuffer(width_, height_);
  if (buffer != nullptr && buffer->pixels != nullptr)
    webView_->render(reinterpret_cast<unsigned char*>(buffer->pixels), buffer->pitch, 4, nullptr);
  image->CloseBuffer();
}

void BrowserCanvas::DoCursorAdjustments() {
  // Nothing is set until the view has reported a cursor. While loading, the app-starting cursor
  // replaces it.
  if (webViewCursor_ == nullptr) return;
  if (loading_) {
    SetCursor(LoadCursorA(nullptr, IDC_APPSTARTING));
  } else {
    SetCursor(webViewCursor_);
  }
}

void BrowserCanvas::DoEvent(int eventType, unsigned long data) {
  kestrum::GuardOperation(*this, "DoEvent", [&] {
    // Only event type 1 with non-zero data is handled, while the channel is active and a view
    // exists. The data is a pointer to a WindowMessageEvent.
    if (!kestrum::IsOn(GetChild(kActive)) || webView_ == nullptr || eventType != 1 || data == 0) return;
    const auto* event = reinterpret_cast<const WindowMessageEvent*>(data);
    switch (event->message) {
      case kWmKeyDown:
      case kWmKeyUp:
      case kWmChar:
      case kWmSysKeyDown:
      case kWmSysKeyUp:
      case kWmSysChar:
      case kWmImeChar:
        // lParam is narrowed to 32 bits and sign-extended before it goes to the view.
        webView_->injectKeyboardEvent(hostEngine->GetWindowHandle(), event->message, event->wParam,
                                      static_cast<long>(static_cast<std::int32_t>(event->lParam)));
        break;
      case kWmMouseMove:
        DoCursorAdjustments();
        break;
      default:
        break;
    }
  });
}

void BrowserCanvas::onBeginNavigation(const std::string& url, const std::u16string&) {
  loading_ = true;
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  kestrum::SetFloat(GetChild(kLoading), 1.0f);
  // Only navigations to expectedUrl_ enter the history and Current URL. Since onChangeTargetURL
  // sets expectedUrl_ to the hovered link, clicking hovered link B records B, while navigations to
  // any other address are not recorded.
  if (url == expectedUrl_) {
    history_.push_back(url);
    if (Vyr_Channel* out = GetChild(kCurrentUrl)) kestrum::AsText(out)->SetString(url.c_str());
  }
}

void BrowserCanvas::onBeginLoading(const std::string&, int, const std::u16string&) {
  loading_ = true;
  SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  kestrum::SetFloat(GetChild(kLoading), 1.0f);
}

void BrowserCanvas::onFinishLoading() {
  loading_ = false;
  kestrum::SetFloat(GetChild(kLoading), 0.0f);
}

void BrowserCanvas::onChangeTargetURL(const std::string& url) {
  // An empty URL means no link is hovered. That empty URL also becomes expectedUrl_.
  hovering_ = !url.empty();
  kestrum::SetFloat(GetChild(kHovering), hovering_ ? 1.0f : 0.0f);
  expectedUrl_ = url;
}

void BrowserCanvas::onChangeCursor(const HICON& cursor) {
  // Kept so that DoCursorAdjustments can restore it after loading.
  webViewCursor_ = cursor;
  SetCursor(cursor);
}
