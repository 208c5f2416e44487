// Reading what a URL names: local files at once on the caller's thread,
// HTTP on one worker thread whose answers the caller collects.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webview {

struct FetchResult {
  std::uint64_t ticket = 0;
  std::string url;
  bool ok = false;          // an answer came (any status)
  int status = 0;           // HTTP status; 200 for a file read
  std::string contentType;  // as the server said, or guessed from a file's extension
  std::string body;
  std::string redirect;     // absolute target of a 3xx answer
  std::string error;        // why there is no answer
};

constexpr std::size_t kMaxFetchBytes = 16u << 20;

// Reads a file URL now.
FetchResult FetchFile(std::uint64_t ticket, const std::string& url);

class HttpFetcher {
 public:
  HttpFetcher() = default;
  // Abandons transfers in progress and joins the worker.
  ~HttpFetcher();
  HttpFetcher(const HttpFetcher&) = delete;
  HttpFetcher& operator=(const HttpFetcher&) = delete;

  // Queues a request; the worker starts on the first one. False when the
  // worker cannot be started.
  bool Submit(std::uint64_t ticket, const std::string& url);
  // Answers that arrived since the last call, in arrival order.
  std::vector<FetchResult> TakeDone();
  // Drops queued requests whose ticket is in [first, last].
  void Cancel(std::uint64_t first, std::uint64_t last);

 private:
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::uint64_t, std::string>> queue_;
  std::vector<FetchResult> done_;
  bool stop_ = false;
  std::thread worker_;
};

}  // namespace webview
