#include <cairo.h>
#include <litehtml.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <vector>

#include "fetch.h"
#include "page.h"
#include "text/convert.h"
#include "url.h"
#include "webview/WebCore.h"

namespace Awesomium {

namespace {
constexpr unsigned kKeyDown = 0x100;
constexpr unsigned kSysKeyDown = 0x104;
constexpr unsigned kVkPrior = 0x21, kVkNext = 0x22, kVkEnd = 0x23, kVkHome = 0x24, kVkUp = 0x26, kVkDown = 0x28;
constexpr int kLineStep = 40;
constexpr int kMaxRedirects = 10;

std::u16string Widen(const std::string& utf8) { return text::Utf8ToUtf16(utf8); }

std::string ErrorPage(const std::string& url, const std::string& reason) {
  return "<html><head><title>Page not available</title></head><body><h1>This page cannot be shown</h1><p>" +
         webview::EscapeHtml(url) + "</p><p>" + webview::EscapeHtml(reason) + "</p></body></html>";
}

HCURSOR CursorFor(const std::string& css, bool overLink) {
  if (overLink || css == "pointer") return LoadCursorA(nullptr, IDC_HAND);
  if (css == "text") return LoadCursorA(nullptr, IDC_IBEAM);
  if (css == "wait") return LoadCursorA(nullptr, IDC_WAIT);
  if (css == "crosshair") return LoadCursorA(nullptr, IDC_CROSS);
  return LoadCursorA(nullptr, IDC_ARROW);
}
}  // namespace

struct CoreState {
  LogLevel level;
  PixelFormat format;
  litehtml::context context;
  webview::HttpFetcher fetcher;
  std::vector<WebView*> views;
  std::map<std::uint64_t, WebView*> owners;  // HTTP tickets in flight
  std::uint64_t nextTicket = 1;
  bool updating = false;
};

struct ViewState final : webview::PageHost {
  WebView* self = nullptr;
  CoreState* core = nullptr;
  int width = 0;
  int height = 0;
  WebViewListener* listener = nullptr;
  std::vector<std::function<void(WebViewListener&)>> queued;  // raised outside update()
  bool pumping = false;
  bool destroyRequested = false;

  std::unique_ptr<webview::Page> page;
  webview::Page* building = nullptr;
  bool navPending = false;
  std::string navRequested;
  std::uint64_t docTicket = 0;
  std::string docUrl;       // as it reaches the listener
  std::string docAbsolute;  // what is read
  int redirects = 0;
  bool loading = false;
  std::map<std::uint64_t, std::string> imageTickets;
  std::string current;
  std::u16string title;

  std::uint64_t version = 0;
  std::uint64_t rendered = 0;
  std::uint64_t painted = ~std::uint64_t{0};
  cairo_surface_t* canvas = nullptr;
  int scrollY = 0;
  int mouseX = 0, mouseY = 0;
  bool mouseKnown = false;
  std::string target;
  HCURSOR cursor = nullptr;
  WebView::InputCounts inputs;

  ~ViewState() {
    page.reset();
    if (canvas) cairo_surface_destroy(canvas);
  }

  void Emit(std::function<void(WebViewListener&)> event) {
    if (pumping) {
      if (listener) event(*listener);
    } else {
      queued.push_back(std::move(event));
    }
  }

  std::uint64_t Submit(const std::string& url) {
    const std::uint64_t ticket = core->nextTicket++;
    if (!core->fetcher.Submit(ticket, url)) return 0;
    core->owners[ticket] = self;
    return ticket;
  }

  void Drop(std::uint64_t ticket) {
    if (ticket == 0) return;
    core->owners.erase(ticket);
    core->fetcher.Cancel(ticket, ticket);
  }

  void DropAll() {
    Drop(docTicket);
    docTicket = 0;
    for (const auto& t : imageTickets) Drop(t.first);
    imageTickets.clear();
  }

  // ---- PageHost
  void RequestImage(const std::string& url) override {
    webview::Page* target = building != nullptr ? building : page.get();
    if (target == nullptr) return;
    const std::string scheme = webview::SchemeOf(url);
    if (scheme == "file") {
      webview::FetchResult r = webview::FetchFile(0, url);
      target->ImageArrived(url, r.ok ? r.body : std::string());
    } else if (scheme == "http" || scheme == "https") {
      if (const std::uint64_t ticket = Submit(url)) imageTickets[ticket] = url;
    }
  }

  void AnchorClicked(const std::string& url) override {
    navPending = true;
    navRequested = url;
  }

  void TitleChanged(const std::string& text) override {
    title = Widen(text);
    std::u16string t = title;
    Emit([t](WebViewListener& l) { l.onReceiveTitle(t, u""); });
  }

  // ---- navigation
  void StartNavigation(const std::string& url) {
    DropAll();
    redirects = 0;
    loading = true;
    docUrl = url;
    const std::string scheme = webview::SchemeOf(url);
    docAbsolute = scheme.empty() ? webview::LocalPathToFileUrl(url) : url;
    Emit([url](WebViewListener& l) { l.onBeginNavigation(url, u""); });
    Fetch();
  }

  void Fetch() {
    const std::string scheme = webview::SchemeOf(docAbsolute);
    if (scheme == "file") {
      HandleDocument(webview::FetchFile(0, docAbsolute));
    } else if (scheme == "http" || scheme == "https") {
      docTicket = Submit(docAbsolute);
      if (docTicket == 0) {
        webview::FetchResult r;
        r.url = docAbsolute;
        r.error = "cannot start the transfer";
        HandleDocument(r);
      }
    } else {
      webview::FetchResult r;
      r.url = docAbsolute;
      r.error = "unsupported address";
      HandleDocument(r);
    }
  }

  void HandleDocument(const webview::FetchResult& r) {
    docTicket = 0;
    if (r.ok && r.status >= 300 && r.status < 400 && !r.redirect.empty()) {
      if (++redirects > kMaxRedirects) {
        webview::FetchResult failed;
        failed.error = "too many redirects";
        ShowDocument(failed);
        return;
      }
      docUrl = docAbsolute = r.redirect;
      const std::string url = docUrl;
      Emit([url](WebViewListener& l) { l.onBeginNavigation(url, u""); });
      Fetch();
      return;
    }
    ShowDocument(r);
  }

  void ShowDocument(const webview::FetchResult& r) {
    const std::string url = docUrl;
    const std::u16string mime = Widen(r.ok ? r.contentType : "text/html");
    const int status = r.status;
    Emit([url, status, mime](WebViewListener& l) { l.onBeginLoading(url, u"", status, mime); });

    std::string html;
    if (!r.ok) {
      html = ErrorPage(url, r.error);
    } else if (r.status >= 400 && r.body.empty()) {
      html = ErrorPage(url, "the server answered " + std::to_string(r.status));
    } else if (r.contentType.rfind("text/plain", 0) == 0) {
      html = "<html><body><pre>" + webview::EscapeHtml(r.body) + "</pre></body></html>";
    } else if (r.contentType.rfind("image/", 0) == 0) {
      html = "<html><body><img src=\"" + webview::EscapeHtml(docAbsolute) + "\"></body></html>";
    } else {
      html = r.body;
    }
    title.clear();
    auto next = std::make_unique<webview::Page>(*this, core->context, docAbsolute, width, height);
    building = next.get();
    if (!next->Load(html)) next->Load(ErrorPage(url, "the page cannot be read"));
    building = nullptr;
    page = std::move(next);
    current = url;
    scrollY = 0;
    ++version;
    Hover();
    if (imageTickets.empty()) Finish();
  }

  void HandleImage(std::uint64_t ticket, const webview::FetchResult& r) {
    const auto it = imageTickets.find(ticket);
    if (it == imageTickets.end()) return;
    const std::string url = it->second;
    imageTickets.erase(it);
    if (page) {
      page->ImageArrived(url, r.ok && r.status < 400 ? r.body : std::string());
      page->Layout();
      ScrollTo(scrollY);
      ++version;
      Hover();
    }
    if (loading && docTicket == 0 && imageTickets.empty()) Finish();
  }

  void Finish() {
    loading = false;
    Emit([](WebViewListener& l) { l.onFinishLoading(); });
  }

  // ---- input
  void Hover() {
    if (!page || !mouseKnown) return;
    if (page->MouseMove(mouseX, mouseY, scrollY)) ++version;
    const std::string nowTarget = page->TargetUrl();
    if (nowTarget != target) {
      target = nowTarget;
      Emit([nowTarget](WebViewListener& l) { l.onChangeTargetURL(nowTarget); });
    }
    const HCURSOR nowCursor = CursorFor(page->Cursor(), !target.empty());
    if (nowCursor != cursor) {
      cursor = nowCursor;
      Emit([nowCursor](WebViewListener& l) { l.onChangeCursor(nowCursor); });
    }
  }

  int MaxScroll() const { return page ? std::max(0, page->Height() - height) : 0; }

  void ScrollTo(int y) {
    const int clamped = std::clamp(y, 0, MaxScroll());
    if (clamped == scrollY) return;
    scrollY = clamped;
    ++version;
    Hover();
  }

  void Pump(std::vector<webview::FetchResult>& results) {
    pumping = true;
    std::vector<std::function<void(WebViewListener&)>> waiting;
    waiting.swap(queued);
    for (auto& e : waiting)
      if (listener) e(*listener);
    if (navPending) {
      navPending = false;
      StartNavigation(navRequested);
    }
    for (webview::FetchResult& r : results) {
      if (r.ticket == docTicket && docTicket != 0) {
        HandleDocument(r);
      } else {
        HandleImage(r.ticket, r);
      }
    }
    pumping = false;
  }
};

// ---- WebView

WebView::WebView(WebCore* core, int width, int height) : state_(std::make_unique<ViewState>()) {
  state_->self = this;
  state_->core = core->state_.get();
  state_->width = width;
  state_->height = height;
}

WebView::~WebView() {
  state_->DropAll();
  auto& views = state_->core->views;
  views.erase(std::remove(views.begin(), views.end(), this), views.end());
}

void WebView::setListener(WebViewListener* listener) { state_->listener = listener; }
WebViewListener* WebView::getListener() const { return state_->listener; }

void WebView::loadURL(const std::string& url, const std::u16string&, const std::string&, const std::string&) {
  state_->navPending = true;
  state_->navRequested = url;
}

void WebView::destroy() {
  if (state_->core->updating) {
    state_->destroyRequested = true;
    state_->listener = nullptr;
    return;
  }
  delete this;
}

bool WebView::isDirty() const { return state_->version != state_->rendered; }

void WebView::render(unsigned char* destination, int destRowSpan, int destDepth, Rect* renderedRect) {
  ViewState& s = *state_;
  if (destination == nullptr || destDepth != 4 || destRowSpan < s.width * 4) return;
  if (s.canvas == nullptr) {
    s.canvas = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, s.width, s.height);
    if (cairo_surface_status(s.canvas) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s.canvas);
      s.canvas = nullptr;
      return;
    }
  }
  if (s.painted != s.version) {
    cairo_t* cr = cairo_create(s.canvas);
    if (s.page) {
      s.page->Draw(cr, s.scrollY);
    } else {
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_paint(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(s.canvas);
    s.painted = s.version;
  }
  const unsigned char* source = cairo_image_surface_get_data(s.canvas);
  const int sourcePitch = cairo_image_surface_get_stride(s.canvas);
  const std::size_t rowBytes = static_cast<std::size_t>(s.width) * 4;
  const bool swap = s.core->format == PF_RGBA;
  for (int y = 0; y < s.height; ++y) {
    const unsigned char* from = source + static_cast<std::size_t>(y) * sourcePitch;
    unsigned char* to = destination + static_cast<std::size_t>(y) * destRowSpan;
    if (!swap) {
      std::memcpy(to, from, rowBytes);
    } else {
      for (int x = 0; x < s.width; ++x) {
        to[4 * x] = from[4 * x + 2];
        to[4 * x + 1] = from[4 * x + 1];
        to[4 * x + 2] = from[4 * x];
        to[4 * x + 3] = from[4 * x + 3];
      }
    }
  }
  s.rendered = s.version;
  if (renderedRect != nullptr) *renderedRect = Rect{0, 0, s.width, s.height};
}

void WebView::injectMouseMove(int x, int y) {
  ++state_->inputs.moves;
  state_->mouseX = x;
  state_->mouseY = y;
  state_->mouseKnown = true;
  state_->Hover();
}

void WebView::injectMouseDown(MouseButton button) {
  ViewState& s = *state_;
  ++s.inputs.downs;
  if (button != LEFT_MOUSE_BTN || !s.page) return;
  if (s.page->MouseDown(s.mouseX, s.mouseY, s.scrollY)) ++s.version;
}

void WebView::injectMouseUp(MouseButton button) {
  ViewState& s = *state_;
  ++s.inputs.ups;
  if (button != LEFT_MOUSE_BTN || !s.page) return;
  if (s.page->MouseUp(s.mouseX, s.mouseY, s.scrollY)) ++s.version;
}

void WebView::injectMouseWheel(int scrollAmount) {
  ++state_->inputs.wheels;
  state_->ScrollTo(static_cast<int>(std::clamp<long long>(static_cast<long long>(state_->scrollY) - scrollAmount,
                                                          0, 1 << 30)));
}

void WebView::injectKeyboardEvent(HWND, unsigned int msg, unsigned int wparam, long) {
  ++state_->inputs.keys;
  if (msg != kKeyDown && msg != kSysKeyDown) return;
  ViewState& s = *state_;
  const int page = std::max(kLineStep, s.height - kLineStep);
  switch (wparam) {
    case kVkUp: s.ScrollTo(s.scrollY - kLineStep); break;
    case kVkDown: s.ScrollTo(s.scrollY + kLineStep); break;
    case kVkPrior: s.ScrollTo(s.scrollY - page); break;
    case kVkNext: s.ScrollTo(s.scrollY + page); break;
    case kVkHome: s.ScrollTo(0); break;
    case kVkEnd: s.ScrollTo(s.MaxScroll()); break;
    default: break;
  }
}

int WebView::width() const { return state_->width; }
int WebView::height() const { return state_->height; }
int WebView::scrollY() const { return state_->scrollY; }
int WebView::pageHeight() const { return state_->page ? state_->page->Height() : 0; }
bool WebView::isLoading() const { return state_->loading || state_->navPending; }
std::string WebView::currentURL() const { return state_->current; }
std::u16string WebView::title() const { return state_->title; }
const WebView::InputCounts& WebView::inputCounts() const { return state_->inputs; }

// ---- WebCore

WebCore::WebCore(LogLevel level, bool, PixelFormat pixelFormat) : state_(std::make_unique<CoreState>()) {
  state_->level = level;
  state_->format = pixelFormat;
  state_->context.load_master_stylesheet(webview::kUserAgentCss);
}

WebCore::~WebCore() {
  std::vector<WebView*> views = state_->views;
  for (WebView* v : views) delete v;
}

WebView* WebCore::createWebView(int width, int height, bool, bool, int) {
  if (width <= 0 || height <= 0 || width > kMaxViewSide || height > kMaxViewSide) return nullptr;
  WebView* view = new (std::nothrow) WebView(this, width, height);
  if (view == nullptr) return nullptr;
  try {
    state_->views.push_back(view);
  } catch (...) {
    delete view;
    return nullptr;
  }
  return view;
}

void WebCore::update() {
  CoreState& c = *state_;
  std::vector<webview::FetchResult> done = c.fetcher.TakeDone();
  std::map<WebView*, std::vector<webview::FetchResult>> routed;
  for (webview::FetchResult& r : done) {
    const auto owner = c.owners.find(r.ticket);
    if (owner == c.owners.end()) continue;
    WebView* view = owner->second;
    c.owners.erase(owner);
    routed[view].push_back(std::move(r));
  }
  c.updating = true;
  const std::vector<WebView*> views = c.views;
  for (WebView* v : views) {
    if (std::find(c.views.begin(), c.views.end(), v) == c.views.end()) continue;
    v->state_->Pump(routed[v]);
  }
  c.updating = false;
  for (WebView* v : views)
    if (std::find(c.views.begin(), c.views.end(), v) != c.views.end() && v->state_->destroyRequested) delete v;
}

PixelFormat WebCore::getPixelFormat() const { return state_->format; }
int WebCore::viewCount() const { return static_cast<int>(state_->views.size()); }

}  // namespace Awesomium
