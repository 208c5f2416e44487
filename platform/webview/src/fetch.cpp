/*
 * Reads what a URL names. FetchFile reads a local file at once on the caller's thread. HttpFetcher
 * hands HTTP requests to one worker thread, started on the first request, which runs each through
 * libcurl and appends the answer to a done list. Submit, Cancel, TakeDone and the worker share
 * queue_, done_ and stop_ under mutex_; the worker drops the lock during a transfer, and the
 * progress callback takes it again to read stop_. Both paths cap an answer at kMaxFetchBytes and
 * tag it with the caller's ticket, so answers can be matched to their requests.
 */
#include "fetch.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

#include "url.h"

namespace webview {
namespace {

// Maps the lowercased text after the last dot to a MIME type: "logo.PNG" gives image/png. A path
// with no dot, or an unknown extension, gives text/html.
std::string TypeFromExtension(const std::string& path) {
  const auto dot = path.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "png") return "image/png";
  if (ext == "css") return "text/css";
  if (ext == "txt") return "text/plain";
  return "text/html";
}

// Per-transfer state shared with the two libcurl callbacks; stop and mutex point at the fetcher's
// stop_ and mutex_.
struct Transfer {
  std::string body;
  bool tooLarge = false;
  const bool* stop = nullptr;
  std::mutex* mutex = nullptr;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Returning fewer bytes than were given makes libcurl end the transfer with an error, and
  // tooLarge lets FetchHttp report the size cap instead of libcurl's generic write error. For
  // example, with 16 MB less 10 KB already held, an arriving 16 KB chunk ends the transfer.
  if (t->body.size() + n > kMaxFetchBytes) {
    t->tooLarge = true;
    return 0;
  }
  try {
    t->body.append(data, n);
  } catch (...) {
    return 0;
  }
  return n;
}

// A nonzero return aborts the transfer, so the destructor setting stop_ cuts a slow download short
// instead of waiting out the 30 s timeout.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  std::lock_guard<std::mutex> lock(*t->mutex);
  return *t->stop ? 1 : 0;
}

FetchResult FetchHttp(std::uint64_t ticket, const std::string& url, const bool* stop, std::mutex* mutex) {
  static std::once_flag once;
  // libcurl's global init must run once before any easy handle is made; call_once ensures this
  // across every fetcher in the process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  FetchResult r;
  r.ticket = ticket;
  r.url = url;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    r.error = "cannot start a transfer";
    return r;
  }
  Transfer t;
  t.stop = stop;
  t.mutex = mutex;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Only http and https are accepted, and redirects are not followed. A 3xx answer comes back with
  // its target in redirect, and the caller decides whether to go there.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "kestrum-webview/1");
  // An empty string makes libcurl offer every encoding it supports and decode the body itself.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  const CURLcode code = curl_easy_perform(curl);
  // ok means an answer arrived, whatever its status, so a 404 page still carries its body.
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    r.status = static_cast<int>(status);
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) r.contentType = type;
    char* location = nullptr;
    if (status >= 300 && status < 400 && curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
        location != nullptr)
      r.redirect = location;
    r.body = std::move(t.body);
    r.ok = true;
  } else {
    r.error = t.tooLarge ? "the answer is larger than 16 MB" : curl_easy_strerror(code);
  }
  curl_easy_cleanup(curl);
  return r;
}

}  // namespace

FetchResult FetchFile(std::uint64_t ticket, const std::string& url) {
  FetchResult r;
  r.ticket = ticket;
  r.url = url;
  std::string path;
  if (!FileUrlToPath(url, &path)) {
    r.error = "not a local file";
    return r;
  }
  std::error_code ec;
  // The size is read before the regular-file test. A missing path or a directory fails one check
  // or the other and gives "no such file".
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || !std::filesystem::is_regular_file(path, ec)) {
    r.error = "no such file";
    return r;
  }
  if (size > kMaxFetchBytes) {
    r.error = "the file is larger than 16 MB";
    return r;
  }
  std::ifstream in(path, std::ios::binary);
  try {
    // The buffer is sized up front so that one read fills it. A short read counts as a failure,
    // and the partial body is dropped.
    r.body.resize(static_cast<std::size_t>(size));
  } catch (...) {
    r.error = "out of memory";
    return r;
  }
  if (!in || !in.read(r.body.data(), static_cast<std::streamsize>(size))) {
    r.body.clear();
    r.error = "cannot read the file";
    return r;
  }
  r.ok = true;
  r.status = 200;
  r.contentType = TypeFromExtension(path);
  return r;
}

// Setting stop_ and clearing the queue under the lock stops the worker from taking another
// request. A transfer in flight sees stop_ through OnProgress and aborts, after which Run returns
// and the join completes.
HttpFetcher::~HttpFetcher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool HttpFetcher::Submit(std::uint64_t ticket, const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The worker starts on the first Submit. Its Run blocks on mutex_ until this call releases the
  // lock.
  if (!worker_.joinable()) {
    try {
      worker_ = std::thread([this] { Run(); });
    } catch (...) {
      return false;
    }
  }
  try {
    queue_.emplace_back(ticket, url);
  } catch (...) {
    return false;
  }
  wake_.notify_one();
  return true;
}

std::vector<FetchResult> HttpFetcher::TakeDone() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FetchResult> out;
  out.swap(done_);
  return out;
}

void HttpFetcher::Cancel(std::uint64_t first, std::uint64_t last) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only requests still waiting are dropped; one already being fetched still lands in done_.
  for (auto it = queue_.begin(); it != queue_.end();)
    it = it->first >= first && it->first <= last ? queue_.erase(it) : it + 1;
}

void HttpFetcher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    auto request = std::move(queue_.front());
    queue_.pop_front();
    // The lock is released during the transfer so that Submit, Cancel and TakeDone are not held up
    // by the network.
    lock.unlock();
    FetchResult result = FetchHttp(request.first, request.second, &stop_, &mutex_);
    lock.lock();
    // After a stop the result is discarded instead of published.
    if (stop_) return;
    try {
      done_.push_back(std::move(result));
    } catch (...) {
    }
  }
}

}  // namespace webview
