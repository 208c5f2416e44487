/*
 * WinINet calls over libcurl. Each opaque handle is an id in a global registry that maps to a
 * shared Session, Connection or Request object. A child copies its parent's settings and keeps the
 * parent only to see it close. A Request owns a curl multi handle: HttpSendRequestA builds an easy
 * transfer and drives it until the reply has begun, and InternetReadFile drives it further. OnBody
 * copies body bytes into the caller's buffer, sends the surplus to a one-chunk stash, or pauses
 * the transfer. Closing a handle unpublishes its id, marks it closed and wakes its multi, so a
 * waiting Drive loop returns.
 */
#include "http/wininet.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "http/wininet_testing.h"
#include "server_name.h"

namespace {

// ---------------------------------------------------------------- test hook

windows::testing::HookSlot<http::testing::Hook> g_hook;

// ---------------------------------------------------------------- handles

struct Options {
  // Milliseconds, copied into each child when it is made; 0 turns a limit off.
  DWORD connectMs = 60000;
  DWORD sendMs = 30000;
  DWORD receiveMs = 30000;
};

enum class Kind { Session, Connection, Request };

struct Handle {
  explicit Handle(Kind k) : kind(k) {}
  virtual ~Handle() = default;

  // True once this handle or one above it has been closed.
  bool Cancelled() const {
    // Requests hold their connection and connections hold their session, so closing a session
    // cancels waits on all of its requests.
    for (const Handle* h = this; h; h = h->parent.get())
      if (h->closed.load()) return true;
    return false;
  }

  const Kind kind;
  std::atomic<bool> closed{false};
  // Shared ownership keeps the parent's closed flag readable after its id has been closed.
  std::shared_ptr<Handle> parent;  // kept only to see its closing
  Options options;
};

struct Session : Handle {
  Session() : Handle(Kind::Session) {}
  // Lets a null agent (no User-Agent set) be told apart from an empty one.
  bool hasAgent = false;
  std::string agent;
  DWORD access = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;
};

struct Connection : Handle {
  Connection() : Handle(Kind::Connection) {}
  bool hasAgent = false;
  std::string agent;
  DWORD access = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;
  std::string urlHost;  // bracketed for an IPv6 address
  unsigned port = 80;
};

struct Request : Handle {
  Request() : Handle(Kind::Request) {}
  // Runs when the last reference goes, which may be a call that is still running after
  // InternetCloseHandle.
  ~Request() override { EndTransfer(); if (multi) curl_multi_cleanup(multi); }

  void EndTransfer() {
    if (easy) {
      // The easy handle is removed from the multi before it is cleaned up.
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      easy = nullptr;
    }
    if (headers) curl_slist_free_all(headers);
    headers = nullptr;
    stash.clear();
    stashPos = 0;
    // Every per-transfer field is reset, so one request handle can be sent more than once; multi
    // is kept.
    seenDown = seenUp = 0;
    target = nullptr;
    room = filled = 0;
    paused = done = replyStarted = timedOut = false;
    result = CURLE_OK;
    delivered = 0;
  }

  bool hasAgent = false;
  std::string agent;
  DWORD access = INTERNET_OPEN_TYPE_PRECONFIG;
  std::string proxy;
  std::string urlHost;
  unsigned port = 80;
  std::string verb, object;
  bool http10 = false;
  bool followRedirects = true;

  CURLM* multi = nullptr;  // made with the handle, so closing can wake it
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;

  // Body bytes that arrived beyond what the caller asked for (at most one
  // chunk of curl's; past that the transfer pauses).
  std::vector<char> stash;
  std::size_t stashPos = 0;
  // Where the body goes while a read waits.
  char* target = nullptr;
  // room is the number of bytes the waiting read still wants, and filled is what it already holds;
  // both are 0 outside InternetReadFile.
  std::size_t room = 0, filled = 0;
  // Set when OnBody has paused curl; the next read that has room resumes the transfer.
  bool paused = false;
  // Set once a final reply's header block has ended or body bytes arrive; HttpSendRequestA waits
  // for it.
  bool replyStarted = false;
  bool done = false;
  // Set by OnProgress, so errors report ERROR_INTERNET_TIMEOUT rather than ErrorOf's mapping of
  // the abort.
  bool timedOut = false;
  // Restarted whenever bytes move, and when a call starts to wait: time the
  // caller spends between reads is not inactivity.
  std::chrono::steady_clock::time_point lastActivity;
  CURLcode result = CURLE_OK;
  // Body bytes handed to the caller so far, which is what the hook's Read sees.
  std::uint64_t delivered = 0;
  curl_off_t seenDown = 0, seenUp = 0;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Handle>> handles;
  // Ids rise in steps of 0x10 from 0x1010, so no handle is null.
  std::uintptr_t next = 0x1000;
};

Registry& Handles() {
  static Registry registry;
  return registry;
}

HINTERNET Publish(std::shared_ptr<Handle> h) {
  Registry& r = Handles();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Ids are never reused, so a stale handle can never reach a new object.
  r.next += 0x10;
  r.handles.emplace(r.next, std::move(h));
  return reinterpret_cast<HINTERNET>(r.next);
}

// The returned copy keeps the object alive for the whole call, even if the handle is closed
// meanwhile.
std::shared_ptr<Handle> Find(HINTERNET handle) {
  Registry& r = Handles();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == r.handles.end() ? nullptr : it->second;
}

template <class T>
std::shared_ptr<T> FindAs(HINTERNET handle, Kind kind) {
  std::shared_ptr<Handle> h = Find(handle);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Example: a session handle passed to HttpOpenRequestA fails with
  // ERROR_INTERNET_INCORRECT_HANDLE_TYPE.
  if (h->kind != kind) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return nullptr;
  }
  return std::static_pointer_cast<T>(h);
}

void EnsureCurl() {
  static std::once_flag once;
  // call_once makes concurrent first sessions initialise curl exactly once.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

DWORD ErrorOf(CURLcode code) {
  switch (code) {
    case CURLE_OK: return ERROR_SUCCESS;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_INTERNET_INVALID_URL;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_HTTP_REDIRECT_FAILED;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_PARTIAL_FILE: return ERROR_INTERNET_CONNECTION_ABORTED;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

// ---------------------------------------------------------------- transfer

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  std::size_t length = size * count;
  r->replyStarted = true;
  r->lastActivity = std::chrono::steady_clock::now();
  // While a read is filled, the stash is empty: it was drained first.
  if (r->room == 0 && r->stashPos < r->stash.size()) {
    r->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  std::size_t take = std::min(length, r->room);
  if (take) std::memcpy(r->target + r->filled, data, take);
  r->filled += take;
  r->room -= take;
  if (take < length) {
    // Only reached with an empty stash, because InternetReadFile drains it before giving room, so
    // assign loses nothing.
    r->stash.assign(data + take, data + length);
    r->stashPos = 0;
  }
  return length;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  std::size_t length = size * count;
  r->lastActivity = std::chrono::steady_clock::now();
  // Curl passes the header lines one at a time; a line that is just CR LF ends a block.
  bool blank = length <= 2 && (length == 0 || data[0] == '\r' || data[0] == '\n');
  if (blank && !r->replyStarted) {
    long status = 0;
    curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &status);
    bool followed = r->followRedirects && (status == 301 || status == 302 || status == 303 || status == 307 ||
                                           status == 308);
    // A followed redirect's header block is not the reply; a body, or the end
    // of the transfer, still settles one that curl decides not to follow.
    if (status >= 200 && !followed) r->replyStarted = true;
  }
  return length;
}

// The send and receive time-outs: the transfer ends when, once connected,
// no byte has moved either way for that long.
int OnProgress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* r = static_cast<Request*>(user);
  auto now = std::chrono::steady_clock::now();
  curl_off_t connected = 0;
  curl_easy_getinfo(r->easy, CURLINFO_CONNECT_TIME_T, &connected);
  // Before connecting, and whenever either counter moves, the timer restarts; the connect phase is
  // bounded by CURLOPT_CONNECTTIMEOUT_MS instead.
  if (down != r->seenDown || up != r->seenUp || connected == 0) {
    r->seenDown = down;
    r->seenUp = up;
    r->lastActivity = now;
    return 0;
  }
  // One idle limit, the larger of the two time-outs, with 0 in either disabling it: send 30000 and
  // receive 5000 → 30000.
  DWORD idleMs = r->options.sendMs && r->options.receiveMs ? std::max(r->options.sendMs, r->options.receiveMs) : 0;
  if (idleMs && now - r->lastActivity > std::chrono::milliseconds(idleMs)) {
    r->timedOut = true;
    // A nonzero return makes curl abort the transfer.
    return 1;
  }
  return 0;
}

void CollectDone(Request& r) {
  int left = 0;
  // Drains every queued message; only those for this request's easy handle count.
  while (CURLMsg* m = curl_multi_info_read(r.multi, &left)) {
    if (m->msg == CURLMSG_DONE && m->easy_handle == r.easy) {
      r.done = true;
      r.result = m->data.result;
    }
  }
}

// Moves the transfer until enough() or its end; false when the handle (or a
// parent) was closed meanwhile.
template <class Enough>
bool Drive(Request& r, Enough enough) {
  while (!r.done && !enough()) {
    if (r.Cancelled()) return false;
    int running = 0;
    // A failing multi call ends the transfer with an out-of-memory result.
    if (curl_multi_perform(r.multi, &running) != CURLM_OK) {
      r.done = true;
      r.result = CURLE_OUT_OF_MEMORY;
      break;
    }
    CollectDone(r);
    if (r.done || enough()) break;
    // Short waits so that closing a parent handle is seen soon.
    curl_multi_poll(r.multi, nullptr, 0, 100, nullptr);
  }
  // Checked again after the loop, so a close during the last perform is still reported.
  return !r.Cancelled();
}

// Percent-encodes the bytes a request line cannot carry; everything else,
// escapes the caller made included, goes as given.
std::string RequestTarget(const std::string& object) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(object.size() + 1);
  // Example: "a b#c" → "/a%20b%23c"; '?' and '%' pass unchanged.
  if (object.empty() || object[0] != '/') out += '/';
  for (unsigned char c : object) {
    if (c <= 0x20 || c >= 0x7F || c == '#') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool HasHeader(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    // Matches "Name:" at the start of a line, in any case; "Accept :" does not match.
    if (line.size() <= name.size() || line[name.size()] != ':') continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(line[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return true;
  }
  return false;
}

bool StartTransfer(Request& r, const char* headerText, DWORD headerLength, const void* body, DWORD bodyLength) {
  // Clears any earlier transfer on this request first.
  r.EndTransfer();
  r.easy = curl_easy_init();
  if (!r.easy) return false;
  CURL* e = r.easy;
  bool ok = true;
  // Every option is still set after one fails; ok just records that some call failed.
  auto set = [&](CURLcode c) { ok = ok && c == CURLE_OK; };

  std::string url = "http://" + r.urlHost + ":" + std::to_string(r.port) + RequestTarget(r.object);
  set(curl_easy_setopt(e, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http"));
  set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.followRedirects ? 1L : 0L));
  set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L));
  set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 64L * 1024));
  set(curl_easy_setopt(e, CURLOPT_HTTP_VERSION, r.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
  if (r.hasAgent) set(curl_easy_setopt(e, CURLOPT_USERAGENT, r.agent.c_str()));
  // An empty proxy string makes curl bypass any proxy from the environment; the preconfigured
  // types leave curl to read it.
  if (r.access == INTERNET_OPEN_TYPE_DIRECT) set(curl_easy_setopt(e, CURLOPT_PROXY, ""));
  if (r.access == INTERNET_OPEN_TYPE_PROXY) set(curl_easy_setopt(e, CURLOPT_PROXY, r.proxy.c_str()));

  if (r.options.connectMs) set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.options.connectMs)));
  set(curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L));
  set(curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress));
  set(curl_easy_setopt(e, CURLOPT_XFERINFODATA, &r));
  r.lastActivity = std::chrono::steady_clock::now();

  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody));
  set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &r));
  set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader));
  set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &r));

  // The caller's header lines, and nothing of curl's own that it did not ask for.
  std::vector<std::string> lines;
  if (headerText) {
    // (DWORD)-1 means the block ends at its zero byte.
    std::size_t n = headerLength == static_cast<DWORD>(-1) ? std::strlen(headerText) : headerLength;
    std::string_view block(headerText, n);
    std::size_t start = 0;
    // Splits at every CR or LF, so the empty pieces between CR and LF are dropped; a last line
    // with no terminator is still taken.
    while (start <= block.size()) {
      std::size_t end = block.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = block.size();
      std::string_view line = block.substr(start, end - start);
      // Lines holding a zero byte are dropped.
      if (!line.empty() && line.find('\0') == std::string_view::npos) lines.emplace_back(line);
      start = end + 1;
    }
  }
  bool isPost = r.verb == "POST";
  // "Name:" with no value tells curl to leave out that header of its own; Content-Type is stripped
  // only for POST, the verb curl gives one for.
  for (const char* name : {"Accept", "Expect", "Content-Type"})
    if (!HasHeader(lines, name) && (isPost || std::strcmp(name, "Content-Type") != 0))
      lines.push_back(std::string(name) + ":");
  for (const std::string& line : lines) {
    curl_slist* more = curl_slist_append(r.headers, line.c_str());
    // The list built so far stays in r.headers, and HttpSendRequestA's EndTransfer frees it.
    if (!more) return false;
    r.headers = more;
  }
  set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, r.headers));

  // POST always sends a body; with a null body it is zero bytes long.
  const bool hasBody = body != nullptr || isPost;
  if (r.verb == "GET" && !hasBody) {
    set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
  } else if (r.verb == "HEAD" && !hasBody) {
    set(curl_easy_setopt(e, CURLOPT_NOBODY, 1L));
  } else {
    if (hasBody) {
      set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? bodyLength : 0)));
      set(curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body ? static_cast<const char*>(body) : ""));
    }
    // Other verbs, PUT for example, keep the body but send their own name.
    if (!isPost) set(curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.verb.c_str()));
  }
  if (!ok) return false;
  // The transfer is added to the multi only when every option was accepted.
  return curl_multi_add_handle(r.multi, e) == CURLM_OK;
}

bool ValidToken(const char* s) {
  if (!s || !*s) return false;
  for (; *s; ++s) {
    auto c = static_cast<unsigned char>(*s);
    // Example: "GET" passes; "GET /" fails on the space and the '/'.
    if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------- the calls

DWORD InternetAttemptConnect(DWORD) {
  http::testing::Hook* hook = g_hook.Get();
  // The hook's nonzero error becomes the return value itself.
  return hook ? hook->Before(http::testing::Call::AttemptConnect) : ERROR_SUCCESS;
}

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR, DWORD) {
  if (g_hook.Fails(http::testing::Call::Open)) return nullptr;
  if (accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
      accessType != INTERNET_OPEN_TYPE_PROXY && accessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A proxy name is required for INTERNET_OPEN_TYPE_PROXY.
  if (accessType == INTERNET_OPEN_TYPE_PROXY && (!proxy || !*proxy)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    EnsureCurl();
    auto s = std::make_shared<Session>();
    s->hasAgent = agent != nullptr;
    if (agent) s->agent = agent;
    s->access = accessType;
    if (accessType == INTERNET_OPEN_TYPE_PROXY) s->proxy = proxy;
    return Publish(std::move(s));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD bufferLength) {
  if (g_hook.Fails(http::testing::Call::SetOption)) return 0;
  std::shared_ptr<Handle> h = Find(handle);
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Settings are copied into children when they are made, so setting them on a session affects
  // only connections made afterwards.
  DWORD* field = option == INTERNET_OPTION_CONNECT_TIMEOUT ? &h->options.connectMs
                 : option == INTERNET_OPTION_SEND_TIMEOUT  ? &h->options.sendMs
                 : option == INTERNET_OPTION_RECEIVE_TIMEOUT ? &h->options.receiveMs
                                                             : nullptr;
  if (!field) {
    SetLastError(ERROR_INTERNET_INVALID_OPTION);
    return 0;
  }
  if (!buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (bufferLength != sizeof(DWORD)) {
    SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
    return 0;
  }
  std::memcpy(field, buffer, sizeof(DWORD));
  return 1;
}

HINTERNET InternetConnectA(HINTERNET session, LPCSTR serverName, INTERNET_PORT serverPort, LPCSTR, LPCSTR,
                           DWORD service, DWORD, DWORD_PTR) {
  if (g_hook.Fails(http::testing::Call::Connect)) return nullptr;
  auto s = FindAs<Session>(session, Kind::Session);
  if (!s) return nullptr;
  if (service != INTERNET_SERVICE_HTTP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  http::ServerName name;
  // A null or refused server text fails with ERROR_INTERNET_INVALID_URL.
  if (!serverName || !http::ParseServerName(serverName, &name)) {
    SetLastError(ERROR_INTERNET_INVALID_URL);
    return nullptr;
  }
  try {
    auto c = std::make_shared<Connection>();
    c->parent = s;
    c->options = s->options;
    c->hasAgent = s->hasAgent;
    c->agent = s->agent;
    c->access = s->access;
    c->proxy = s->proxy;
    c->urlHost = name.urlHost;
    // A port inside the text wins, then the argument, then 80: "h:8080" with 443 → 8080, "h" with
    // 0 → 80.
    c->port = name.port ? name.port : serverPort ? serverPort : INTERNET_DEFAULT_HTTP_PORT;
    return Publish(std::move(c));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR objectName, LPCSTR version, LPCSTR,
                           LPCSTR*, DWORD flags, DWORD_PTR) {
  if (g_hook.Fails(http::testing::Call::OpenRequest)) return nullptr;
  auto c = FindAs<Connection>(connection, Kind::Connection);
  if (!c) return nullptr;
  if (verb && !ValidToken(verb)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  try {
    auto r = std::make_shared<Request>();
    // Made here, before any transfer, so InternetCloseHandle can always wake a wait on it.
    r->multi = curl_multi_init();
    if (!r->multi) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    r->parent = c;
    r->options = c->options;
    r->hasAgent = c->hasAgent;
    r->agent = c->agent;
    r->access = c->access;
    r->proxy = c->proxy;
    r->urlHost = c->urlHost;
    r->port = c->port;
    r->verb = verb ? verb : "GET";
    r->object = objectName ? objectName : "/";
    // Any other version, or none, selects HTTP/1.1.
    r->http10 = version && std::strcmp(version, "HTTP/1.0") == 0;
    r->followRedirects = (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) == 0;
    return Publish(std::move(r));
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
  if (g_hook.Fails(http::testing::Call::SendRequest)) return 0;
  auto r = FindAs<Request>(request, Kind::Request);
  if (!r) return 0;
  try {
    // Every setup failure is reported as ERROR_NOT_ENOUGH_MEMORY.
    if (!StartTransfer(*r, headers, headersLength, optional, optionalLength)) {
      r->EndTransfer();
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    // Returns once the final reply's header block has ended, or once the transfer is over.
    if (!Drive(*r, [&] { return r->replyStarted; })) {
      SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
      return 0;
    }
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // A reply that began and then broke off is the reads' to report.
  if (r->done && r->result != CURLE_OK && !r->replyStarted) {
    SetLastError(r->timedOut ? ERROR_INTERNET_TIMEOUT : ErrorOf(r->result));
    return 0;
  }
  return 1;
}

BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, LPDWORD bufferLength, LPDWORD) {
  auto r = FindAs<Request>(request, Kind::Request);
  if (!r) return 0;
  if (infoLevel != (HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER) || !buffer || !bufferLength ||
      *bufferLength < sizeof(DWORD)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Needs a sent request whose reply has begun.
  if (!r->easy || !r->replyStarted) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return 0;
  }
  curl_off_t length = -1;
  // Curl reports -1 when the length is unknown; a length above UINT32_MAX is treated as absent
  // too.
  if (curl_easy_getinfo(r->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0 ||
      length > static_cast<curl_off_t>(UINT32_MAX)) {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return 0;
  }
  const auto value = static_cast<DWORD>(length);
  std::memcpy(buffer, &value, sizeof value);
  *bufferLength = sizeof value;
  return 1;
}

BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead) {
  if (bytesRead) *bytesRead = 0;
  if (g_hook.Fails(http::testing::Call::ReadFile)) return 0;
  // bytesRead is required; a null buffer is allowed only for a zero-byte read.
  if (!bytesRead || (!buffer && bytesToRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto r = FindAs<Request>(file, Kind::Request);
  if (!r) return 0;
  // No transfer exists until HttpSendRequestA has run.
  if (!r->easy) {
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    return 0;
  }

  std::uint64_t want = bytesToRead;
  if (http::testing::Hook* hook = g_hook.Get()) {
    DWORD error = 0;
    if (!hook->Read(r->delivered, &want, &error)) {
      SetLastError(error);
      return 0;
    }
  }
  // A zero-byte read does not move the transfer.
  if (want == 0) return 1;

  auto* out = static_cast<char*>(buffer);
  // Stashed bytes go first, which leaves the stash empty whenever OnBody writes into target; with
  // want 100 and 30 stashed, room is 70.
  std::size_t fromStash = std::min<std::size_t>(want, r->stash.size() - r->stashPos);
  if (fromStash) std::memcpy(out, r->stash.data() + r->stashPos, fromStash);
  r->stashPos += fromStash;
  if (r->stashPos == r->stash.size()) {
    r->stash.clear();
    r->stashPos = 0;
  }
  r->target = out;
  r->filled = fromStash;
  r->room = want - fromStash;
  bool live = true;
  if (r->room) {
    if (r->paused) {
      r->paused = false;
      // Hands the held chunk back to OnBody at once.
      curl_easy_pause(r->easy, CURLPAUSE_CONT);
    }
    r->lastActivity = std::chrono::steady_clock::now();
    live = Drive(*r, [&] { return r->room == 0; });
  }
  // Fewer than want only at the end of the body, on failure or on cancellation.
  std::size_t got = r->filled;
  r->target = nullptr;
  r->room = r->filled = 0;
  // Bytes already copied in this call are not reported after a cancellation.
  if (!live) {
    SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
    return 0;
  }
  // An error is reported only when nothing arrived; a read that got bytes returns them, and the
  // error comes with the next read.
  if (got == 0 && r->done && r->result != CURLE_OK) {
    SetLastError(r->timedOut ? ERROR_INTERNET_TIMEOUT : ErrorOf(r->result));
    return 0;
  }
  r->delivered += got;
  *bytesRead = static_cast<DWORD>(got);
  return 1;
}

BOOL InternetCloseHandle(HINTERNET handle) {
  // A hook failure still closes the handle.
  bool fail = g_hook.Fails(http::testing::Call::CloseHandle);
  std::shared_ptr<Handle> h;
  {
    Registry& reg = Handles();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it != reg.handles.end()) {
      h = std::move(it->second);
      // Erasing the id first makes later lookups from other threads fail with
      // ERROR_INVALID_HANDLE.
      reg.handles.erase(it);
    }
  }
  if (!h) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  h->closed.store(true);
  // Wakes this request's own poll at once; requests under a closed session or connection see it
  // within the 100 ms poll in Drive.
  if (h->kind == Kind::Request) curl_multi_wakeup(static_cast<Request*>(h.get())->multi);
  // A call still running on it holds its own reference; the last one frees it.
  return fail ? 0 : 1;
}

// ---------------------------------------------------------------- testing

namespace http::testing {

// Returns the hook it replaces.
Hook* SetHook(Hook* hook) { return g_hook.Set(hook); }

std::size_t OpenHandles() {
  Registry& r = Handles();
  std::lock_guard<std::mutex> lock(r.mutex);
  // Counts the ids still published, closed ones excluded.
  return r.handles.size();
}

}  // namespace http::testing
