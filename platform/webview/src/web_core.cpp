// The web view on WPE WebKit: pages render in WebKit's own processes into
// shared-memory buffers that the fdo backend hands us; update() pumps the
// default GLib main context without waiting, copies each exported frame into
// the view's buffer and acknowledges it, and delivers what WebKit's signals
// reported to the listener, in the order they came.
#include <dirent.h>
#include <fontconfig/fontconfig.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-server-core.h>
#include <wpe/fdo.h>
#include <wpe/unstable/fdo-shm.h>
#include <wpe/webkit.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "files/open_regular.h"
#include "text/convert.h"
#include "url.h"
#include "windows/keyboard.h"
#include "webview/WebCore.h"

namespace Awesomium {

namespace {

constexpr unsigned kWmKeyDown = 0x100, kWmKeyUp = 0x101, kWmChar = 0x102, kWmSysKeyDown = 0x104,
                   kWmSysKeyUp = 0x105, kWmImeChar = 0x286;
constexpr unsigned kVkShift = 0x10, kVkControl = 0x11, kVkMenu = 0x12;
// Work done per update() is bounded so that a busy engine never holds a frame long.
constexpr int kMaxDispatchesPerUpdate = 64;
// Key events waiting for the page (one reaches it per update()); beyond this they are dropped.
constexpr std::size_t kMaxQueuedKeys = 4096;
constexpr std::chrono::seconds kKeysWaitForLoad{10};
// How long the last core waits for the helper processes to end by themselves.
constexpr std::chrono::milliseconds kHelpersGrace{800};
// A page process may use this much before it is ended (a hostile page's
// memory stays bounded); in megabytes, unless the variable names another.
constexpr unsigned kPageProcessMemoryLimitMb = 2048;
constexpr unsigned long kMaxPageProcessMemoryLimitMb = 1ul << 20;
constexpr const char* kMemoryLimitVariable = "KESTRUM_WEBVIEW_MEMORY_LIMIT_MB";
// How often a page process measures itself: past its limit, a page grows by
// at most what it allocates in this time before it is ended.
constexpr double kMemoryPollSeconds = 1.0;
// Hidden scrollbars: an overlay scrollbar on a static page repaints for ever.
// Form controls take the system's sans-serif face, as in browsers, not the
// page's serif default; a page's own style still wins.
constexpr const char* kUserCss =
    "::-webkit-scrollbar { display: none !important; }"
    "input, textarea, select, button { font-family: sans-serif; }";
// This engine leaves the keys that scroll a page to its embedder: a key the
// page did not take, outside a field, scrolls the window as browsers do.
constexpr const char* kKeyScrollScript =
    "addEventListener('keydown', function (e) {"
    "  if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;"
    "  var t = e.target;"
    "  if (t && (t.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(t.tagName))) return;"
    "  var h = innerHeight, d = { ArrowUp: -40, ArrowDown: 40, PageUp: 40 - h, PageDown: h - 40 }[e.key];"
    "  if (e.key === 'Home') scrollTo(scrollX, 0);"
    "  else if (e.key === 'End') scrollTo(scrollX, document.documentElement.scrollHeight);"
    "  else if (d) scrollBy(0, d);"
    "  else return;"
    "  e.preventDefault();"
    "}, false);";
constexpr const char* kScriptWorld = "webview-keys";

std::uint32_t NowMs() {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string Str(const char* s) { return s != nullptr ? s : ""; }

// The keysym of a key that types no character, from its Windows virtual-key code; 0 for the rest.
std::uint32_t KeysymOfVirtualKey(unsigned vk) {
  switch (vk) {
    case 0x08: return 0xff08;  // BackSpace
    case 0x09: return 0xff09;  // Tab
    case 0x0D: return 0xff0d;  // Return
    case 0x1B: return 0xff1b;  // Escape
    case 0x21: return 0xff55;  // Prior
    case 0x22: return 0xff56;  // Next
    case 0x23: return 0xff57;  // End
    case 0x24: return 0xff50;  // Home
    case 0x25: return 0xff51;  // Left
    case 0x26: return 0xff52;  // Up
    case 0x27: return 0xff53;  // Right
    case 0x28: return 0xff54;  // Down
    case 0x2D: return 0xff63;  // Insert
    case 0x2E: return 0xffff;  // Delete
    case kVkShift: return 0xffe1;
    case kVkControl: return 0xffe3;
    case kVkMenu: return 0xffe9;
    default: break;
  }
  if (vk >= 0x70 && vk <= 0x7B) return 0xffbe + (vk - 0x70);  // F1 to F12
  return 0;
}

// The keysym that types code point cp (X11's rule: Latin-1 as it is, the rest offset).
std::uint32_t KeysymOfCodePoint(std::uint32_t cp) {
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  return 0x01000000u | cp;
}

// The helper processes WebKit started for this process, not yet ended.
std::vector<int> LiveHelpers() {
  std::vector<int> pids;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return pids;
  const int self = static_cast<int>(getpid());
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    const char state = line[close + 2];
    const int ppid = std::atoi(line.c_str() + close + 4);
    if (ppid == self && state != 'Z' && comm.rfind("WPE", 0) == 0) pids.push_back(std::atoi(e->d_name));
  }
  closedir(proc);
  return pids;
}

void PumpFor(std::chrono::milliseconds most, bool untilHelpersEnd) {
  const auto end = std::chrono::steady_clock::now() + most;
  for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (untilHelpersEnd && i % 8 == 0 && LiveHelpers().empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The engine every core of the process shares: the backend, started once,
// and one ephemeral context while any core lives.
struct Shared {
  int cores = 0;
  WebKitWebContext* context = nullptr;
};
Shared& TheShared() {
  static Shared shared;
  return shared;
}

// The family the system's font configuration gives for a generic name, as
// browsers on this system resolve it; the generic name when none matches.
std::string MatchedFamily(const char* generic) {
  std::string family = generic;
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(generic));
  if (pattern == nullptr) return family;
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* name = nullptr;
    if (FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch && name != nullptr)
      family = reinterpret_cast<const char*>(name);
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return family;
}

// A page that names no family is set in the serif face, as browsers set it.
void SetDefaultFamilies(WebKitSettings* settings) {
  struct Families {
    std::string serif = MatchedFamily("serif"), sans = MatchedFamily("sans-serif"), mono = MatchedFamily("monospace");
  };
  static const Families families;
  webkit_settings_set_default_font_family(settings, families.serif.c_str());
  webkit_settings_set_serif_font_family(settings, families.serif.c_str());
  webkit_settings_set_sans_serif_font_family(settings, families.sans.c_str());
  webkit_settings_set_monospace_font_family(settings, families.mono.c_str());
}

bool BackendReady() {
  static const bool ready = [] {
    return wpe_loader_init("libWPEBackend-fdo-1.0.so.1") && wpe_fdo_initialize_shm();
  }();
  return ready;
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // What came from the network never reaches a local file.
  webkit_download_cancel(download);
}

// The page process's memory limit in megabytes; a variable that names none is
// reported through complaint and the default stands.
unsigned PageMemoryLimitMb(std::string* complaint) {
  const char* text = std::getenv(kMemoryLimitVariable);
  if (text == nullptr || *text == '\0') return kPageProcessMemoryLimitMb;
  char* end = nullptr;
  errno = 0;
  const unsigned long mb = std::strtoul(text, &end, 10);
  if (text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0 && mb >= 1 && mb <= kMaxPageProcessMemoryLimitMb)
    return static_cast<unsigned>(mb);
  *complaint = std::string("web view: ") + kMemoryLimitVariable + " is not a size in megabytes from 1 to " +
               std::to_string(kMaxPageProcessMemoryLimitMb) + "; the limit stays " +
               std::to_string(kPageProcessMemoryLimitMb);
  return kPageProcessMemoryLimitMb;
}

WebKitWebContext* AcquireContext(std::string* complaint) {
  Shared& s = TheShared();
  if (s.context == nullptr) {
    if (!BackendReady()) return nullptr;
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(memory, PageMemoryLimitMb(complaint));
    // The limit alone only asks the page to release memory: past it, the process is ended.
    webkit_memory_pressure_settings_set_kill_threshold(memory, 1.0);
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    s.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    g_object_unref(data);
    webkit_web_context_set_cache_model(s.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(s.context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
  }
  ++s.cores;
  return s.context;
}

void ReleaseContext() {
  Shared& s = TheShared();
  if (--s.cores > 0 || s.context == nullptr) return;
  g_signal_handlers_disconnect_by_func(s.context, reinterpret_cast<gpointer>(OnDownloadStarted), nullptr);
  g_object_unref(s.context);
  s.context = nullptr;
  // Both helper processes end by themselves once the context is gone, if the context is pumped;
  // whatever is left when the grace runs out is ended.
  PumpFor(kHelpersGrace, true);
  const std::vector<int> left = LiveHelpers();
  if (left.empty()) return;
  for (int pid : left) kill(pid, SIGKILL);
  PumpFor(kHelpersGrace, true);
}

}  // namespace

struct ViewState;

// Outlives the view when WebKit keeps the backend a little longer; WebKit's
// destroy notification ends it and the fdo backend with it.
struct BackendLink {
  ViewState* view = nullptr;
  wpe_view_backend_exportable_fdo* exportable = nullptr;
};

struct CoreState {
  LogLevel level = LOG_NORMAL;
  PixelFormat format = PF_BGRA;
  WebKitWebContext* context = nullptr;
  std::vector<WebView*> views;
  bool delivering = false;
  bool failed = false;
  std::function<void(const std::string&)> log;

  void Log(const std::string& line) const {
    if (log) {
      log(line);
    } else if (level != LOG_NONE) {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  }
};

struct ViewState {
  WebView* self = nullptr;
  CoreState* core = nullptr;
  int width = 0;
  int height = 0;
  WebViewListener* listener = nullptr;
  bool destroyRequested = false;

  WebKitWebView* view = nullptr;
  BackendLink* link = nullptr;
  std::vector<unsigned char> pixels;  // width x height, 4 bytes a pixel, B G R A
  std::uint64_t version = 0;
  std::uint64_t rendered = 0;
  bool frameToAcknowledge = false;

  std::vector<std::function<void(WebViewListener&)>> events;
  std::deque<wpe_input_keyboard_event> keys;
  std::uint32_t modifiers = 0;
  char16_t highSurrogate = 0;
  std::u16string translated;  // text the last key down typed, not yet matched by its WM_CHAR
  int mouseX = 0, mouseY = 0;
  std::uint32_t buttons = 0;

  // The project's own load: reported as it was given until a redirect, and the one local address allowed.
  std::string requested;
  std::string requestedPath;
  bool projectLoad = false;
  bool projectDecisionPending = false;
  bool redirected = false;
  bool committed = false;
  bool loading = false;
  std::chrono::steady_clock::time_point loadBegan;
  std::uint64_t framesAtLoad = 0;
  std::string decided;  // the last navigation the page was allowed to start
  // The page that shows why a load failed: loading it is part of that load.
  enum class ErrorPage { kNone, kExpected, kShowing } errorPage = ErrorPage::kNone;
  std::string loadingAgain;  // a local page loaded again with its name's type, until it starts

  std::string target;
  HCURSOR cursor = nullptr;
  WebView::InputCounts inputs;
  std::uint64_t frames = 0;

  ~ViewState() { Close(); }

  void Close() {
    if (link != nullptr) link->view = nullptr;
    link = nullptr;
    if (view != nullptr) {
      g_signal_handlers_disconnect_by_data(view, this);
      // Nothing the page does can be seen any more, and a page that never gives
      // its thread back would only notice the view is gone many seconds later.
      webkit_web_view_terminate_web_process(view);
      g_object_unref(view);
      view = nullptr;
    }
  }

  wpe_view_backend* Backend() const {
    return link != nullptr && link->exportable != nullptr
               ? wpe_view_backend_exportable_fdo_get_view_backend(link->exportable)
               : nullptr;
  }

  void Emit(std::function<void(WebViewListener&)> event) { events.push_back(std::move(event)); }

  std::string ReportedUri() const {
    if (projectLoad && !redirected) return requested;
    // At the start of a navigation the view's URI can still be the page before.
    if (!committed && !redirected && !decided.empty()) return decided;
    return Str(webkit_web_view_get_uri(view));
  }

  void CopyFrame(wpe_fdo_shm_exported_buffer* exported) {
    wl_shm_buffer* shm = wpe_fdo_shm_exported_buffer_get_shm_buffer(exported);
    if (shm == nullptr) return;
    wl_shm_buffer_begin_access(shm);
    const auto* data = static_cast<const unsigned char*>(wl_shm_buffer_get_data(shm));
    const int stride = wl_shm_buffer_get_stride(shm);
    const int w = std::min(width, wl_shm_buffer_get_width(shm));
    const int h = std::min(height, wl_shm_buffer_get_height(shm));
    if (data != nullptr && w > 0 && stride >= w * 4) {
      for (int y = 0; y < h; ++y)
        std::memcpy(&pixels[static_cast<std::size_t>(y) * width * 4], data + static_cast<std::size_t>(y) * stride,
                    static_cast<std::size_t>(w) * 4);
    }
    wl_shm_buffer_end_access(shm);
    ++version;
    ++frames;
  }

  void SendOneKey() {
    // Keys typed while a page loads are for that page: they wait until it is in
    // and painted (a few seconds at most, for a page that never finishes).
    if (keys.empty()) return;
    if ((loading || frames == framesAtLoad) && std::chrono::steady_clock::now() - loadBegan < kKeysWaitForLoad) return;
    wpe_view_backend* backend = Backend();
    if (backend == nullptr) {
      keys.clear();
      return;
    }
    wpe_input_keyboard_event e = keys.front();
    keys.pop_front();
    e.time = NowMs();
    wpe_view_backend_dispatch_keyboard_event(backend, &e);
  }

  // Types one UTF-16 unit of text (a pair's halves come one after the other).
  void TypeUnit(char16_t unit) {
    std::uint32_t cp = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      highSurrogate = unit;
      return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (highSurrogate == 0) return;
      cp = 0x10000 + ((static_cast<std::uint32_t>(highSurrogate) - 0xD800) << 10) + (unit - 0xDC00);
    }
    highSurrogate = 0;
    // Characters below the space are typed by their keys (Return, Tab, Backspace...).
    if (cp < 0x20 || cp == 0x7f) return;
    QueueKey(KeysymOfCodePoint(cp), true);
    QueueKey(KeysymOfCodePoint(cp), false);
  }

  void QueueKey(std::uint32_t keysym, bool pressed) {
    if (keys.size() >= kMaxQueuedKeys) return;
    wpe_input_keyboard_event e{};
    e.key_code = keysym;
    e.pressed = pressed;
    e.modifiers = modifiers;
    keys.push_back(e);
  }

  // ---- WebKit's signals
  static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    if (s->PartOfReportedLoad(event)) return;
    switch (event) {
      case WEBKIT_LOAD_STARTED: {
        if (!s->loading) {
          s->loadBegan = std::chrono::steady_clock::now();
          s->framesAtLoad = s->frames;
        }
        s->loading = true;
        s->committed = false;
        s->redirected = false;
        const std::string url = s->ReportedUri();
        s->Emit([url](WebViewListener& l) { l.onBeginNavigation(url, u""); });
        break;
      }
      case WEBKIT_LOAD_REDIRECTED: {
        s->redirected = true;
        const std::string url = s->ReportedUri();
        s->Emit([url](WebViewListener& l) { l.onBeginNavigation(url, u""); });
        break;
      }
      case WEBKIT_LOAD_COMMITTED: {
        s->committed = true;
        int status = 0;
        std::string mime;
        if (WebKitWebResource* main = webkit_web_view_get_main_resource(s->view))
          if (WebKitURIResponse* response = webkit_web_resource_get_response(main)) {
            status = static_cast<int>(webkit_uri_response_get_status_code(response));
            mime = Str(webkit_uri_response_get_mime_type(response));
          }
        const std::string url = s->ReportedUri();
        // A local file that was read is an answer as good as a server's 200.
        if (status == 0 && IsLocal(Str(webkit_web_view_get_uri(s->view)))) status = 200;
        const std::u16string mime16 = text::Utf8ToUtf16(mime);
        s->Emit([url, status, mime16](WebViewListener& l) { l.onBeginLoading(url, u"", status, mime16); });
        s->projectLoad = false;
        break;
      }
      case WEBKIT_LOAD_FINISHED:
        s->Finish();
        break;
    }
  }

  // Events of a load the listener heard of already: the first answer of a
  // local page loaded again by its name's type (its end, then the new start),
  // and the page that shows why a load failed.
  bool PartOfReportedLoad(WebKitLoadEvent event) {
    if (!loadingAgain.empty()) {
      if (event == WEBKIT_LOAD_STARTED) {
        loadingAgain.clear();
        committed = false;
      }
      return true;
    }
    if (errorPage == ErrorPage::kExpected && event == WEBKIT_LOAD_STARTED) {
      errorPage = ErrorPage::kShowing;
      return true;
    }
    if (errorPage != ErrorPage::kShowing) return false;
    if (event == WEBKIT_LOAD_FINISHED) errorPage = ErrorPage::kNone;
    return true;
  }

  void Finish() {
    if (!loading) return;
    loading = false;
    projectLoad = false;
    Emit([](WebViewListener& l) { l.onFinishLoading(); });
  }

  static gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    // The first answer of a page loaded again, or the error page itself: nothing to report or show.
    if (!s->loadingAgain.empty() || s->errorPage != ErrorPage::kNone) return TRUE;
    if (!s->committed) {
      const std::string url = s->projectLoad && !s->redirected ? s->requested : Str(uri);
      s->Emit([url](WebViewListener& l) { l.onBeginLoading(url, u"", 0, u"text/html"); });
    }
    const std::string reason = Str(error != nullptr ? error->message : "");
    const bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
    if (!cancelled) s->core->Log("web view: " + Str(uri) + " could not be shown: " + reason);
    if (cancelled || g_error_matches(error, WEBKIT_PLUGIN_ERROR, WEBKIT_PLUGIN_ERROR_WILL_HANDLE_LOAD) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return TRUE;
    // The reason takes the failed page's place, under its address, as WebKit's
    // own handler would show it; that page is no navigation of its own.
    gchar* escaped = g_markup_escape_text(reason.c_str(), -1);
    const std::string html = std::string("<html><body>") + escaped + "</body></html>";
    g_free(escaped);
    s->errorPage = ErrorPage::kExpected;
    webkit_web_view_load_alternate_html(view, html.c_str(), uri, nullptr);
    return TRUE;
  }

  static void OnTitle(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    const std::u16string title = text::Utf8ToUtf16(Str(webkit_web_view_get_title(view)));
    s->Emit([title](WebViewListener& l) { l.onReceiveTitle(title, u""); });
  }

  static void OnMouseTarget(WebKitWebView*, WebKitHitTestResult* hit, guint, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    const std::string url = webkit_hit_test_result_context_is_link(hit) ? Str(webkit_hit_test_result_get_link_uri(hit))
                                                                        : std::string();
    if (url != s->target) {
      s->target = url;
      s->Emit([url](WebViewListener& l) { l.onChangeTargetURL(url); });
    }
    HCURSOR cursor = LoadCursorA(nullptr, IDC_ARROW);
    if (!url.empty()) {
      cursor = LoadCursorA(nullptr, IDC_HAND);
    } else if (webkit_hit_test_result_context_is_editable(hit)) {
      cursor = LoadCursorA(nullptr, IDC_IBEAM);
    }
    if (cursor != s->cursor) {
      s->cursor = cursor;
      s->Emit([cursor](WebViewListener& l) { l.onChangeCursor(cursor); });
    }
  }

  // The type a browser gives a local file by its name; empty where the name says none.
  static std::string TypeByName(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "xhtml" || ext == "xht") return "application/xhtml+xml";
    return {};
  }

  static bool IsLocal(const std::string& uri) { return webview::SchemeOf(uri) == "file"; }

  static std::string LocalPath(const std::string& uri) {
    std::string path;
    return webview::FileUrlToPath(uri, &path) ? path : std::string();
  }

  // A local page's type is its name's, as browsers take it: the system's guess
  // from the content calls some HTML pages XHTML, and those parse as XML (one
  // block of raw text). Such a page of the main frame loads again, with the
  // type of its name, under the same address.
  bool LoadAgainByName(WebKitPolicyDecision* decision) {
    auto* d = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const std::string uri = Str(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(d)));
    // At its answer, only the main frame's page is the view's address.
    if (!IsLocal(uri) || uri != Str(webkit_web_view_get_uri(view))) return false;
    const std::string path = LocalPath(uri);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(d);
    const std::string type = TypeByName(path);
    if (type.empty() || Str(webkit_uri_response_get_mime_type(response)) == type) return false;
    auto* bytes = new std::string;
    if (files::ReadWholeFile(path.c_str(), bytes) != 0) {
      delete bytes;
      return false;
    }
    GBytes* content = g_bytes_new_with_free_func(
        bytes->data(), bytes->size(), [](gpointer held) { delete static_cast<std::string*>(held); }, bytes);
    webkit_policy_decision_ignore(decision);
    loadingAgain = uri;
    webkit_web_view_load_bytes(view, content, type.c_str(), nullptr, uri.c_str());
    g_bytes_unref(content);
    return true;
  }

  // A navigation that goes ahead replaces whatever error page was still to come.
  void Allow(const std::string& uri) {
    decided = uri;
    errorPage = ErrorPage::kNone;
  }

  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      if (s->LoadAgainByName(decision)) return TRUE;
      // What cannot be shown would be downloaded: refused.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri = Str(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    const bool redirect = webkit_navigation_action_is_redirect(action);
    const bool project = s->projectDecisionPending && !redirect;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) s->projectDecisionPending = false;
    if (!IsLocal(uri)) {
      s->Allow(uri);
      return FALSE;
    }
    // Only the project's own URL, and links within local pages, may be local
    // files (a page loaded again by its name's type was one of them).
    const bool allowed = project             ? LocalPath(uri) == s->requestedPath
                         : uri == s->loadingAgain ? true
                                                  : !redirect && IsLocal(Str(webkit_web_view_get_uri(view)));
    if (allowed) {
      s->Allow(uri);
      return FALSE;
    }
    s->core->Log("web view: a page from the network may not open the local file " + uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static void OnProcessEnded(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* s = static_cast<ViewState*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it used more memory than allowed"
                      : reason == WEBKIT_WEB_PROCESS_CRASHED             ? "it crashed"
                                                                         : "it was ended";
    const std::string page = Str(webkit_web_view_get_uri(view));
    s->core->Log("web view: " + (page.empty() ? std::string() : page + ": ") + "the page's process ended (" + why +
                 "); the next load starts a new one");
    s->Finish();
  }

  static gboolean OnScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }

  static gboolean OnPermission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  void Connect() {
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), this);
    g_signal_connect(view, "notify::title", G_CALLBACK(OnTitle), this);
    g_signal_connect(view, "mouse-target-changed", G_CALLBACK(OnMouseTarget), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnProcessEnded), this);
    g_signal_connect(view, "script-dialog", G_CALLBACK(OnScriptDialog), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(OnPermission), this);
  }
};

namespace {

void OnExportShm(void* data, wpe_fdo_shm_exported_buffer* buffer) {
  auto* link = static_cast<BackendLink*>(data);
  if (link->view != nullptr) {
    link->view->CopyFrame(buffer);
    link->view->frameToAcknowledge = true;
  }
  if (link->exportable != nullptr)
    wpe_view_backend_exportable_fdo_dispatch_release_shm_exported_buffer(link->exportable, buffer);
}

const wpe_view_backend_exportable_fdo_client kExportClient = {nullptr, nullptr, OnExportShm, nullptr, nullptr};

void OnBackendDestroyed(gpointer data) {
  auto* link = static_cast<BackendLink*>(data);
  // An acknowledgement after this point would reach a freed backend.
  wpe_view_backend_exportable_fdo_destroy(link->exportable);
  link->exportable = nullptr;
  if (link->view != nullptr) link->view->link = nullptr;
  delete link;
}

}  // namespace

// ---- WebView

WebView::WebView(WebCore* core, int width, int height) : state_(std::make_unique<ViewState>()) {
  ViewState& s = *state_;
  s.self = this;
  s.core = core->state_.get();
  s.width = width;
  s.height = height;
  s.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0xFF);

  s.link = new BackendLink;
  s.link->view = &s;
  s.link->exportable =
      wpe_view_backend_exportable_fdo_create(&kExportClient, s.link, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  WebKitWebViewBackend* backend = webkit_web_view_backend_new(
      wpe_view_backend_exportable_fdo_get_view_backend(s.link->exportable), OnBackendDestroyed, s.link);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserStyleSheet* css = webkit_user_style_sheet_new(kUserCss, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                          WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, css);
  webkit_user_style_sheet_unref(css);
  WebKitUserScript* keys = webkit_user_script_new_for_world(kKeyScrollScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                            kScriptWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, keys);
  webkit_user_script_unref(keys);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  SetDefaultFamilies(settings);

  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "backend", backend, "web-context", s.core->context,
                                        "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  // Until it is visible, focused and in a window, the page counts as hidden and paints nothing.
  if (wpe_view_backend* wpe = s.Backend())
    wpe_view_backend_add_activity_state(wpe, wpe_view_activity_state_visible | wpe_view_activity_state_focused |
                                                 wpe_view_activity_state_in_window);
  s.Connect();
}

WebView::~WebView() {
  auto& views = state_->core->views;
  views.erase(std::remove(views.begin(), views.end(), this), views.end());
  state_->Close();
}

void WebView::setListener(WebViewListener* listener) { state_->listener = listener; }
WebViewListener* WebView::getListener() const { return state_->listener; }

void WebView::loadURL(const std::string& url, const std::u16string&, const std::string&, const std::string&) {
  ViewState& s = *state_;
  if (s.view == nullptr) return;
  const std::string absolute = webview::SchemeOf(url).empty() ? webview::LocalPathToFileUrl(url) : url;
  s.requested = url;
  s.requestedPath = ViewState::IsLocal(absolute) ? ViewState::LocalPath(absolute) : std::string();
  s.projectLoad = true;
  s.projectDecisionPending = true;
  s.loading = true;
  s.loadBegan = std::chrono::steady_clock::now();
  s.framesAtLoad = s.frames;
  s.redirected = false;
  s.loadingAgain.clear();
  webkit_web_view_load_uri(s.view, absolute.c_str());
}

void WebView::destroy() {
  if (state_->core->delivering) {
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
  const std::size_t rowBytes = static_cast<std::size_t>(s.width) * 4;
  const bool swap = s.core->format == PF_RGBA;
  for (int y = 0; y < s.height; ++y) {
    const unsigned char* from = &s.pixels[static_cast<std::size_t>(y) * rowBytes];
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
  ViewState& s = *state_;
  ++s.inputs.moves;
  s.mouseX = x;
  s.mouseY = y;
  if (wpe_view_backend* backend = s.Backend()) {
    wpe_input_pointer_event e{wpe_input_pointer_event_type_motion, NowMs(), x, y, 0, 0, s.buttons};
    wpe_view_backend_dispatch_pointer_event(backend, &e);
  }
}

namespace {
// WPE numbers buttons 1 (left), 2 (right), 3 (middle).
std::uint32_t WpeButton(MouseButton button) {
  return button == LEFT_MOUSE_BTN ? 1 : button == RIGHT_MOUSE_BTN ? 2 : 3;
}
}  // namespace

void WebView::injectMouseDown(MouseButton button) {
  ViewState& s = *state_;
  ++s.inputs.downs;
  const std::uint32_t b = WpeButton(button);
  s.buttons |= wpe_input_pointer_modifier_button1 << (b - 1);
  if (wpe_view_backend* backend = s.Backend()) {
    wpe_input_pointer_event e{wpe_input_pointer_event_type_button, NowMs(), s.mouseX, s.mouseY, b, 1, s.buttons};
    wpe_view_backend_dispatch_pointer_event(backend, &e);
  }
}

void WebView::injectMouseUp(MouseButton button) {
  ViewState& s = *state_;
  ++s.inputs.ups;
  const std::uint32_t b = WpeButton(button);
  s.buttons &= ~(wpe_input_pointer_modifier_button1 << (b - 1));
  if (wpe_view_backend* backend = s.Backend()) {
    wpe_input_pointer_event e{wpe_input_pointer_event_type_button, NowMs(), s.mouseX, s.mouseY, b, 0, s.buttons};
    wpe_view_backend_dispatch_pointer_event(backend, &e);
  }
}

void WebView::injectMouseWheel(int scrollAmount) {
  ViewState& s = *state_;
  ++s.inputs.wheels;
  if (wpe_view_backend* backend = s.Backend()) {
    wpe_input_axis_2d_event e{};
    e.base.type = static_cast<wpe_input_axis_event_type>(wpe_input_axis_event_type_mask_2d |
                                                         wpe_input_axis_event_type_motion_smooth);
    e.base.time = NowMs();
    e.base.x = s.mouseX;
    e.base.y = s.mouseY;
    e.y_axis = static_cast<double>(scrollAmount);
    wpe_view_backend_dispatch_axis_event(backend, &e.base);
  }
}

void WebView::injectKeyboardEvent(HWND, unsigned int msg, unsigned int wparam, long lparam) {
  ViewState& s = *state_;
  ++s.inputs.keys;
  const bool down = msg == kWmKeyDown || msg == kWmSysKeyDown;
  const bool up = msg == kWmKeyUp || msg == kWmSysKeyUp;
  const auto shortcut = [&] {
    return (s.modifiers & (wpe_input_keyboard_modifier_control | wpe_input_keyboard_modifier_alt)) != 0;
  };
  if (down || up) {
    std::uint32_t flag = 0;
    if (wparam == kVkShift) flag = wpe_input_keyboard_modifier_shift;
    if (wparam == kVkControl) flag = wpe_input_keyboard_modifier_control;
    if (wparam == kVkMenu) flag = wpe_input_keyboard_modifier_alt;
    if (down) s.modifiers |= flag;
    std::uint32_t keysym = KeysymOfVirtualKey(wparam);
    if (down) s.translated.clear();
    if (keysym == 0 && down && !shortcut()) {
      // The engine window sends key messages only: the key's text under the
      // user's layout is typed here. A WM_CHAR that follows with the same text
      // is the same keystroke translated by the window's owner, and is dropped.
      BYTE state[256];
      GetKeyboardState(state);
      char16_t text[8];
      const int n = ToUnicode(wparam, static_cast<UINT>((lparam >> 16) & 0xFF), state, reinterpret_cast<LPWSTR>(text), 8, 0);
      if (n > 0) {
        s.translated.assign(text, static_cast<std::size_t>(n));
        for (char16_t unit : s.translated) s.TypeUnit(unit);
      }
    }
    // With Control or Alt a letter or digit is a shortcut, not text: it goes as a key.
    if (keysym == 0 && shortcut() && ((wparam >= '0' && wparam <= '9') || (wparam >= 'A' && wparam <= 'Z')))
      keysym = wparam >= 'A' ? wparam - 'A' + 'a' : wparam;
    if (keysym != 0) s.QueueKey(keysym, down);
    if (up) s.modifiers &= ~flag;
    return;
  }
  if (msg != kWmChar && msg != kWmImeChar) return;
  const auto unit = static_cast<char16_t>(wparam);
  if (msg == kWmChar && !s.translated.empty() && s.translated.front() == unit) {
    s.translated.erase(0, 1);
    return;
  }
  s.translated.clear();
  if (!shortcut()) s.TypeUnit(unit);
}

int WebView::width() const { return state_->width; }
int WebView::height() const { return state_->height; }
bool WebView::isLoading() const {
  return state_->loading || !state_->events.empty();
}
std::string WebView::currentURL() const { return state_->view ? Str(webkit_web_view_get_uri(state_->view)) : ""; }
std::u16string WebView::title() const {
  return state_->view ? text::Utf8ToUtf16(Str(webkit_web_view_get_title(state_->view))) : u"";
}
const WebView::InputCounts& WebView::inputCounts() const { return state_->inputs; }
std::uint64_t WebView::framesPainted() const { return state_->frames; }

namespace {
struct ScriptWait {
  bool done = false;
  std::string value;
};

void OnScriptDone(GObject* object, GAsyncResult* result, gpointer data) {
  auto* wait = static_cast<ScriptWait*>(data);
  if (WebKitJavascriptResult* js = webkit_web_view_run_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr)) {
    JSCValue* value = webkit_javascript_result_get_js_value(js);
    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
      char* text = jsc_value_to_string(value);
      wait->value = Str(text);
      g_free(text);
    }
    webkit_javascript_result_unref(js);
  }
  wait->done = true;
}
}  // namespace

std::string WebView::runScript(const std::string& script, int timeoutMs) {
  ViewState& s = *state_;
  if (s.view == nullptr) return {};
  // Owned by the callback's closure if the wait gives up first.
  auto* wait = new ScriptWait;
  g_object_ref(s.view);
  webkit_web_view_run_javascript(s.view, script.c_str(), nullptr, OnScriptDone, wait);
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!wait->done && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // A frame that arrived meanwhile is acknowledged by the next update(), as usual.
  std::string value;
  if (wait->done) {
    value = wait->value;
    delete wait;
  }
  // else: the result never came in time; the block stays for the late callback (rare, test-only).
  g_object_unref(s.view);
  return value;
}

// ---- WebCore

WebCore::WebCore(LogLevel level, bool, PixelFormat pixelFormat) : state_(std::make_unique<CoreState>()) {
  state_->level = level;
  state_->format = pixelFormat;
}

WebCore::~WebCore() {
  std::vector<WebView*> views = state_->views;
  for (WebView* v : views) delete v;
  if (state_->context != nullptr) ReleaseContext();
}

void WebCore::setLogHandler(std::function<void(const std::string&)> handler) { state_->log = std::move(handler); }

WebView* WebCore::createWebView(int width, int height, bool, bool, int) {
  if (width <= 0 || height <= 0 || width > kMaxViewSide || height > kMaxViewSide) return nullptr;
  // The engine starts with the first view: a core that never shows a page costs nothing.
  if (state_->context == nullptr && !state_->failed) {
    std::string complaint;
    state_->context = AcquireContext(&complaint);
    if (!complaint.empty()) state_->Log(complaint);
    if (state_->context == nullptr) {
      state_->failed = true;
      state_->Log("web view: the browser engine could not be started");
    }
  }
  if (state_->context == nullptr) return nullptr;
  WebView* view = nullptr;
  try {
    view = new WebView(this, width, height);
    state_->views.push_back(view);
  } catch (...) {
    delete view;
    return nullptr;
  }
  return view;
}

void WebCore::update() {
  CoreState& c = *state_;
  if (c.context == nullptr) return;
  for (WebView* v : c.views) v->state_->SendOneKey();
  for (int i = 0; i < kMaxDispatchesPerUpdate && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  c.delivering = true;
  const std::vector<WebView*> views = c.views;
  for (WebView* v : views) {
    if (std::find(c.views.begin(), c.views.end(), v) == c.views.end()) continue;
    ViewState& s = *v->state_;
    // WebKit paints at most one frame per acknowledgement.
    if (s.frameToAcknowledge && s.link != nullptr && s.link->exportable != nullptr) {
      s.frameToAcknowledge = false;
      wpe_view_backend_exportable_fdo_dispatch_frame_complete(s.link->exportable);
    }
    std::vector<std::function<void(WebViewListener&)>> events;
    events.swap(s.events);
    for (auto& e : events)
      if (s.listener != nullptr) e(*s.listener);
  }
  c.delivering = false;
  for (WebView* v : views)
    if (std::find(c.views.begin(), c.views.end(), v) != c.views.end() && v->state_->destroyRequested) delete v;
}

PixelFormat WebCore::getPixelFormat() const { return state_->format; }
int WebCore::viewCount() const { return static_cast<int>(state_->views.size()); }

}  // namespace Awesomium
