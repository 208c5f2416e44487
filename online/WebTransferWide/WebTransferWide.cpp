#include "WebTransferWide.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "http/wininet.h"
#include "kestrum/host.h"
#include "kestrum/plugin.h"
#include "kestrum/value_channels.h"
#include "text/convert.h"
#include "windows/files.h"
#include "windows/threads.h"

namespace {

constexpr GUID kTypeGuid = kestrum::MakeGuid("79E7A9FD-E67A-4027-B621-49415312E8E0");
constexpr const char* kTypeName = "WebTransferWide";

enum Link {
  kServer,
  kPath,
  kArgCount,
  kArgIndex,
  kArgNames,
  kArgValues,
  kOnComplete,
  kReturnString,
  kVerb,
  kDebug,
  kContentType,
  kSavePath,
  kLinkCount
};

constexpr kestrum::LinkDecl kLinks[] = {
    kestrum::TextLink("IN: Server Domain"),
    kestrum::TextLink("IN: Server Path"),
    kestrum::ValueLink("IN: Num Args"),
    kestrum::ValueLink("OUT: Arg Index"),
    kestrum::TextLink("IN: Arg Names"),
    kestrum::TextLink("IN: Arg Values"),
    {"ChannelCaller", kAnyChannelGuid, "OnFetchComplete (optional)"},
    kestrum::TextLink("OUT: Return String"),
    kestrum::ValueLink("IN: Verb (opt. 0=post,1=get)"),
    kestrum::TextLink("OUT: Debug"),
    kestrum::TextLink("Content-Type (optional)"),
    kestrum::TextLink("Save Filepath (optional)"),
};

constexpr kestrum::PluginIdentity kIdentity{kTypeName, kTypeGuid, kTypeGuid, kestrum::TypeFill::Bounded};

constexpr std::int32_t kBufferSize = 300000;

// A large reply is written once from start to end: huge pages spare it a
// fault for every small page it touches. Only a hint; the whole pages inside
// the block are advised.
void AdviseHugePages(const void* block, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(kHuge - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

constexpr DWORD kTimeoutMs = 22000;
char kDefaultContentType[] = "Content-Type: application/x-www-form-urlencoded; charset=utf-8";
char kOpenFailed[] = "HTTP InternetOpen Failed";
char kConnectFailed[] = "HTTP InternetConnect Failed";
char kOpenRequestFailed[] = "HTTP OpenRequest Failed";
char kSendFailed[] = "HTTPSendRequestFailed";

}  // namespace

KESTRUM_PLUGIN(WebTransferWide, kIdentity, kLinks, kLinkCount)

// The handle of its thread and the Internet handle through which destruction
// cancels its transfer (whichever side takes the Internet handle out of the
// record closes it); then what the worker alone owns while the request runs.
struct WebTransferWide::Worker {
  std::uintptr_t thread = 0;
  std::atomic<HINTERNET> internet{nullptr};
  std::atomic<bool> finished{false};

  bool linkedAtRun = false;  // the channel had a child when the run began
  char* replyBuffer = nullptr;
  char* readBuffer = nullptr;
  std::size_t replyCapacity = 0;  // the reply buffer grows up to kReplyLimit + 1
  std::u16string replyText;       // the reply as wide text, handed over whole to the return string
  bool fetched = false;
  std::uint32_t lastReadCount = 0;
  std::uint32_t receivedTotal = 0;
  std::uint32_t storedBytes = 0;  // what the reply buffer holds; less than received when cut
  bool replyCut = false;
  std::uint32_t convertedBytes = 0;  // the stored bytes already in replyText
  bool textEnded = false;            // a zero byte ended the text

  Worker() = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { FreeBuffers(); }

  bool AllocateBuffers(std::int32_t size) {
    replyBuffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    readBuffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(size)));
    if (!replyBuffer || !readBuffer) {
      FreeBuffers();
      return false;
    }
    replyCapacity = static_cast<std::size_t>(size);
    return true;
  }
  void FreeBuffers() {
    std::free(replyBuffer);
    std::free(readBuffer);
    replyBuffer = nullptr;
    readBuffer = nullptr;
    replyCapacity = 0;
  }
  // The buffers and the text, given back before the busy flag is cleared.
  void Release() {
    FreeBuffers();
    std::u16string().swap(replyText);
  }

  void SizeReplyBuffer(void* request);
  bool Store(const char* bytes, std::uint32_t count);
  void ConvertStored(bool last);
};

thread_local WebTransferWide::Worker* WebTransferWide::running_ = nullptr;

WebTransferWide::WebTransferWide() : bufferSize_(kBufferSize), busy_(false) {
  kestrum::DeclareChannel(*this, kIdentity, kLinks);
}

// A copy holds the texts and numbers, never a request or a worker of the original.
WebTransferWide::WebTransferWide(const WebTransferWide& other)
    : Vyr_Channel(other),
      bufferSize_(other.bufferSize_),
      busy_(false),
      serverText_(other.serverText_),
      pathText_(other.pathText_),
      argText_(other.argText_),
      contentTypeText_(other.contentTypeText_) {}

WebTransferWide& WebTransferWide::operator=(const WebTransferWide& other) {
  if (this != &other) {
    Vyr_Channel::operator=(other);
    CopyFrom(other);
  }
  return *this;
}

void WebTransferWide::CopyFrom(const WebTransferWide& other) {
  bufferSize_ = other.bufferSize_;
  serverText_ = other.serverText_;
  pathText_ = other.pathText_;
  argText_ = other.argText_;
  contentTypeText_ = other.contentTypeText_;
}

WebTransferWide::~WebTransferWide() {
  // Stop every worker still alive and wait for them. They may need the graph
  // lock this thread holds to get past their current step, so it is lent to
  // them meanwhile; once closing, they touch no child and run nothing. Their
  // records, and any buffers left in them, go with the list.
  closing_.store(true);
  std::vector<std::shared_ptr<Worker>> all;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    all = workers_;
  }
  for (const auto& w : all)
    if (HINTERNET internet = w->internet.exchange(nullptr)) InternetCloseHandle(internet);
  kestrum::GraphLockOf(hostEngine).ReleasedWhile([&] {
    for (const auto& w : all) WaitForThreadExit(w->thread);
  });
}

// When the engine tears its graph down, it unlinks every channel before it
// destroys them one by one, and each transfer lends the graph lock while it
// waits for its own worker: another transfer's worker may then run with every
// child gone. A transfer whose links were all taken away since its run began
// is being torn down with the graph: as good as cancelled.
bool WebTransferWide::Cancelled(const Worker& worker) {
  return closing_.load() || (worker.linkedAtRun && !AnyChild());
}

bool WebTransferWide::AnyChild() {
  for (int link = 0; link < kLinkCount; ++link)
    if (GetChild(link)) return true;
  return false;
}

void WebTransferWide::DoDependencyInit(Vyr_List* list) {
  AddDLLDepend("MSVCR71.dll", list);
  AddDLLDepend("MSVCP71.dll", list);
}

void WebTransferWide::CallChannel() {
  if (busy_.exchange(true)) return;
  // The buffers are made here, on the engine's thread, and go to the worker with its record.
  Worker request;
  if (!request.AllocateBuffers(bufferSize_)) {
    busy_.store(false);
    hostEngine->ErrorMessage("WebTransferWide: out of memory; no request was started");
    return;
  }
  request.linkedAtRun = AnyChild();

  std::vector<std::shared_ptr<Worker>> ended;
  bool started = false;
  try {
    std::lock_guard<std::mutex> lock(workersMutex_);
    // Workers that have ended are waited for here, so their threads are let go.
    auto done = std::stable_partition(workers_.begin(), workers_.end(),
                                      [](const auto& w) { return !w->finished.load(); });
    ended.assign(done, workers_.end());
    workers_.erase(done, workers_.end());
    auto worker = std::make_shared<Worker>();
    std::swap(worker->replyBuffer, request.replyBuffer);
    std::swap(worker->readBuffer, request.readBuffer);
    std::swap(worker->replyCapacity, request.replyCapacity);
    worker->linkedAtRun = request.linkedAtRun;
    workers_.push_back(worker);
    starting_ = worker;
    // Still under the lock: the new worker picks up its record only once the
    // record holds its thread's handle.
    std::uintptr_t thread = _beginthread(Thread_Fetch, 0, this);
    if (thread == static_cast<std::uintptr_t>(-1)) {
      workers_.pop_back();
      starting_.reset();
    } else {
      worker->thread = thread;
      started = true;
    }
  } catch (const std::bad_alloc&) {
  }
  for (const auto& w : ended) WaitForThreadExit(w->thread);
  if (!started) {
    busy_.store(false);
    hostEngine->ErrorMessage("WebTransferWide: the request's thread could not be started");
  }
}

void WebTransferWide::Thread_Fetch(void* channel) {
  auto* self = static_cast<WebTransferWide*>(channel);
  std::shared_ptr<Worker> worker;
  {
    std::lock_guard<std::mutex> lock(self->workersMutex_);
    worker.swap(self->starting_);
  }
  running_ = worker.get();
  try {
    self->Fetch(*worker);
  } catch (...) {
    // Only an allocation can fail here; the request ends as a failed one would.
    self->hostEngine->ErrorMessage("WebTransferWide: out of memory; the request was abandoned");
    if (HINTERNET internet = worker->internet.exchange(nullptr)) InternetCloseHandle(internet);
    worker->Release();
    self->busy_.store(false);
  }
  running_ = nullptr;
  worker->finished.store(true);
}

void WebTransferWide::Fetch(Worker& worker) {
  worker.fetched = false;
  if (InternetAttemptConnect(0) != 0) {
    worker.Release();
    busy_.store(false);
    return;
  }
  worker.replyText.clear();
  HINTERNET internet = InternetOpenA("trelvo", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  if (!internet) {
    ShowError(kOpenFailed);
  } else {
    worker.internet.store(internet);
    Request(worker, internet);
    if (HINTERNET mine = worker.internet.exchange(nullptr)) InternetCloseHandle(mine);
  }
  ThreadFetchComplete();
}

void WebTransferWide::Request(Worker& worker, void* internet) {
  // Closed innermost first, however the request ends.
  struct Handles {
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    ~Handles() {
      if (request) InternetCloseHandle(request);
      if (connection) InternetCloseHandle(connection);
    }
  } h;
  DWORD timeout = kTimeoutMs;
  InternetSetOptionA(internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionA(internet, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
  InternetSetOptionA(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);

  char* headers = nullptr;
  DWORD headersLength = 0;
  char* body = nullptr;
  DWORD bodyLength = 0;
  {
    // Building the request reads the children: under the graph lock, which
    // is given back before anything waits for the network.
    std::lock_guard<kestrum::GraphLock> hold(kestrum::GraphLockOf(hostEngine));
    if (Cancelled(worker)) return;
    h.connection = InternetConnectA(internet, GetTargetServer(), INTERNET_DEFAULT_HTTP_PORT, nullptr, nullptr,
                                    INTERNET_SERVICE_HTTP, INTERNET_FLAG_RELOAD, 1);
    if (!h.connection) {
      ShowError(kConnectFailed);
      return;
    }
    const char* verb = GetVerb() == 1 ? "GET" : "POST";
    char* path = GetTargetPath();
    h.request = HttpOpenRequestA(h.connection, verb, path, nullptr, nullptr, nullptr, 0, 1);
    if (!h.request) {
      ShowError(kOpenRequestFailed);
      return;
    }
    bodyLength = GetVerb() == 1 ? 0 : static_cast<DWORD>(GetPostStringLength());
    body = GetVerb() == 1 ? nullptr : GetPostString();
    headersLength = static_cast<DWORD>(GetContentTypeLength());
    headers = GetContentType();
  }
  if (!HttpSendRequestA(h.request, headers, headersLength, body, bodyLength)) {
    // A send that destruction cancelled is no failure worth a line.
    if (!closing_.load()) ShowError(kSendFailed);
    return;
  }
  ReadReply(worker, h.request);
}

// A reply that gives its length gets a buffer of that size at once, so it
// is never grown by copying (up to the limit; a longer one is cut there).
void WebTransferWide::Worker::SizeReplyBuffer(void* request) {
  DWORD length = 0;
  DWORD size = sizeof length;
  if (!HttpQueryInfoA(request, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size, nullptr)) return;
  const std::size_t want = std::min<std::size_t>(length, kReplyLimit) + 1;
  // The text never has more units than the reply has bytes.
  replyText.reserve(want - 1);
  AdviseHugePages(replyText.data(), replyText.capacity() * sizeof(char16_t));
  if (want <= replyCapacity) return;
  // Nothing is stored yet: a fresh block, not a copy of the old one.
  if (auto* sized = static_cast<char*>(std::malloc(want))) {
    std::free(replyBuffer);
    replyBuffer = sized;
    replyCapacity = want;
    AdviseHugePages(replyBuffer, want);
  }
}

void WebTransferWide::ReadReply(Worker& w, void* request) {
  w.receivedTotal = 0;
  w.storedBytes = 0;
  w.convertedBytes = 0;
  w.textEnded = false;
  w.replyCut = false;
  w.replyText.clear();
  w.SizeReplyBuffer(request);
  const std::size_t piece = static_cast<std::size_t>(bufferSize_ - 10);
  for (;;) {
    // Straight into the reply while it has room, converted piece by piece as
    // it arrives; past its room, through the read buffer so it can grow.
    const std::size_t room = w.replyCapacity - 1 - w.storedBytes;
    char* into = room ? w.replyBuffer + w.storedBytes : w.readBuffer;
    const auto ask = static_cast<DWORD>(room ? std::min(room, piece) : piece);
    if (!InternetReadFile(request, into, ask, &w.lastReadCount)) break;
    w.receivedTotal += w.lastReadCount;
    if (w.lastReadCount == 0) break;
    if (room)
      w.storedBytes += w.lastReadCount;
    else if (!w.Store(w.readBuffer, w.lastReadCount))
      break;
    w.ConvertStored(false);
  }
  w.replyBuffer[w.storedBytes] = '\0';
  w.ConvertStored(true);
  // A reply shorter than its stated length gives back the room it did not use.
  if (w.replyText.capacity() > std::size_t{w.storedBytes} + 64) w.replyText.shrink_to_fit();
  w.fetched = true;
  std::free(w.readBuffer);
  w.readBuffer = nullptr;
  if (w.replyCut)
    hostEngine->ErrorMessage(
        ("WebTransferWide: the reply was cut at " + std::to_string(w.storedBytes) + " bytes").c_str());
}

// Adds the stored bytes not yet converted to the text: the text up to the
// first zero byte, as UTF-8 without its byte-order mark. Before the last
// call, a sequence that may still be incomplete waits for the next bytes.
void WebTransferWide::Worker::ConvertStored(bool last) {
  if (textEnded) return;
  if (convertedBytes == 0) {
    if (storedBytes < 3 && !last) return;
    if (std::string_view(replyBuffer, storedBytes).substr(0, 3) == "\xEF\xBB\xBF") convertedBytes = 3;
  }
  std::string_view text(replyBuffer + convertedBytes, storedBytes - convertedBytes);
  if (const auto zero = text.find('\0'); zero != std::string_view::npos) {
    text = text.substr(0, zero);
    textEnded = true;
  } else if (!last) {
    // Ends before a byte that is no continuation byte, so no sequence is
    // split; after three continuation bytes in a row, a fourth belongs to
    // no sequence and the text may end anywhere.
    if (text.size() <= 4) return;
    std::size_t take = text.size() - 4;
    for (std::size_t back = 0; back < 4 && back <= take; ++back)
      if ((static_cast<unsigned char>(text[take - back]) & 0xC0) != 0x80) {
        take -= back;
        break;
      }
    text = text.substr(0, take);
  }
  text::AppendUtf8AsUtf16(replyText, text);
  convertedBytes += static_cast<std::uint32_t>(text.size());
}

// Appends to the reply, growing its buffer up to the limit; false once the
// reply no longer fits (what fits is kept).
bool WebTransferWide::Worker::Store(const char* bytes, std::uint32_t count) {
  const std::size_t limit = kReplyLimit + std::size_t{1};  // room for the terminating zero
  const std::size_t need = std::size_t{storedBytes} + count + 1;
  if (need > replyCapacity && replyCapacity < limit) {
    std::size_t grown = std::min(std::max(replyCapacity * 2, need), limit);
    // realloc grows a large block in place where it can, without a copy.
    if (auto* bigger = static_cast<char*>(std::realloc(replyBuffer, grown))) {
      replyBuffer = bigger;
      replyCapacity = grown;
    }
  }
  const std::size_t fits = std::min<std::size_t>(count, replyCapacity - 1 - storedBytes);
  std::memcpy(replyBuffer + storedBytes, bytes, fits);
  storedBytes += static_cast<std::uint32_t>(fits);
  if (fits < count) replyCut = true;
  return fits == count;
}

void WebTransferWide::ThreadFetchComplete() {
  // Called off a worker, there is no reply to deliver: as a failed request.
  Worker none;
  Worker& worker = running_ ? *running_ : none;
  bool runCompletion = true;
  std::string savePath;
  bool save = false;
  {
    std::lock_guard<kestrum::GraphLock> hold(kestrum::GraphLockOf(hostEngine));
    if (Cancelled(worker)) {
      runCompletion = false;
    } else {
      auto* returned = kestrum::AsText(GetChild(kReturnString));
      if (returned) {
        returned->SetIfUseWChar(true);
        if (worker.fetched)
          returned->TakeWString(std::move(worker.replyText));
        else
          returned->SetWString(u"Error");
      }
      if (worker.fetched)
        if (auto* path = kestrum::AsText(GetChild(kSavePath))) {
          const char* name = path->GetString();
          savePath = name ? name : "";
          save = true;
        }
    }
  }
  // The file is written between the two holds: frames go on while a large
  // reply is saved, and the completion child still follows the whole file.
  if (save) SaveReply(worker, savePath, &runCompletion);
  std::lock_guard<kestrum::GraphLock> hold(kestrum::GraphLockOf(hostEngine));
  if (Cancelled(worker)) runCompletion = false;
  worker.Release();
  busy_.store(false);
  // The completion child may start the next request of this channel at once.
  if (!runCompletion) return;
  Vyr_Channel* done = GetChild(kOnComplete);
  if (!done) return;
  // Run as the engine runs any channel (initialised first, in its scope,
  // guarded), still under this hold.
  if (kestrum::RunChannel(hostEngine, done)) return;
  try {
    done->CallChannel();
  } catch (...) {
    hostEngine->ErrorMessage("WebTransferWide: the completion child failed");
  }
}

void WebTransferWide::SaveReply(const Worker& worker, const std::string& path, bool* runCompletion) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    hostEngine->ErrorMessage("failed to write file");
    *runCompletion = false;
    return;
  }
  std::uint32_t written = 0;
  while (written < worker.storedBytes) {
    DWORD count = 0;
    // A write that takes nothing would never finish: it counts as failed.
    if (!WriteFile(file, worker.replyBuffer + written, worker.storedBytes - written, &count, nullptr) || count == 0) {
      hostEngine->ErrorMessage("WriteFileFailed webtransferwide");
      break;
    }
    written += count;
  }
  CloseHandle(file);
}

char* WebTransferWide::GetTargetServer() {
  serverText_.clear();
  serverText_.put_Utf8(true);
  auto* server = kestrum::AsText(GetChild(kServer));
  if (!server) return nullptr;
  if (server->GetIfUseWChar())
    serverText_.appendUtf16(server->GetWString());
  else
    serverText_.appendAnsi(server->GetString());
  return const_cast<char*>(serverText_.getUtf8());
}

char* WebTransferWide::GetTargetPath() {
  pathText_.clear();
  pathText_.put_Utf8(true);
  auto* path = kestrum::AsText(GetChild(kPath));
  if (!path) return nullptr;
  if (path->GetIfUseWChar())
    pathText_.appendUtf16(path->GetWString());
  else
    pathText_.appendUtf8(path->GetString());
  if (GetVerb() == 1) {
    pathText_.append("?");
    pathText_.append(GetPostString());
  }
  return const_cast<char*>(pathText_.getUtf8());
}

char* WebTransferWide::GetPostString() {
  argText_.clear();
  argText_.put_Utf8(true);
  Vyr_Channel* count = GetChild(kArgCount);
  Vyr_Channel* index = GetChild(kArgIndex);
  auto* names = kestrum::AsText(GetChild(kArgNames));
  auto* values = kestrum::AsText(GetChild(kArgValues));
  if (!count || !index || !names || !values) return nullptr;
  CkString piece;
  piece.put_Utf8(true);
  auto appendEncoded = [&](Zel_StringChannel* text) {
    piece.clear();
    piece.appendUtf16(text->GetWString());
    piece.urlEncode("Utf-8");
    argText_.append(piece.getUtf8());
  };
  // The count is read again before every argument.
  for (std::int32_t i = 0; i < kestrum::TruncOr(count, 0); ++i) {
    kestrum::SetIndexed(index, i);
    if (i > 0) argText_.append("&");
    appendEncoded(names);
    argText_.append("=");
    appendEncoded(values);
  }
  if (argText_.getNumChars() <= 1) return nullptr;
  return const_cast<char*>(argText_.getUtf8());
}

unsigned long WebTransferWide::GetPostStringLength() {
  if (!GetPostString()) return 0;
  return std::strlen(GetPostString());
}

void WebTransferWide::ShowError(char* text) { hostEngine->ErrorMessage(text); }

int WebTransferWide::GetVerb() {
  Vyr_Channel* verb = GetChild(kVerb);
  return verb && kestrum::AsFloat(verb)->GetFloat() > 0.5f ? 1 : 0;
}

char* WebTransferWide::GetContentType() {
  auto* type = kestrum::AsText(GetChild(kContentType));
  if (!type) return kDefaultContentType;
  contentTypeText_.clear();
  contentTypeText_.put_Utf8(true);
  if (type->GetIfUseWChar())
    contentTypeText_.appendUtf16(type->GetWString());
  else
    contentTypeText_.appendAnsi(type->GetString());
  return const_cast<char*>(contentTypeText_.getUtf8());
}

unsigned long WebTransferWide::GetContentTypeLength() { return std::strlen(GetContentType()); }
