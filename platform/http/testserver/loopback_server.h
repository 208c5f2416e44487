// An HTTP server on 127.0.0.1 with a free port, for tests: it records every
// request (request line, headers, body) and answers from handlers by path.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http::test {

struct SeenRequest {
  std::string method;
  std::string target;  // as it stood in the request line
  std::string version;
  httplib::Headers headers;
  std::string body;

  // The value of a header ("" when it is absent); names without regard to case.
  std::string Header(const std::string& name) const;
  bool Has(const std::string& name) const { return headers.count(name) > 0; }
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:port", as a server name for InternetConnectA.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Answers every method on this path (without its query); unknown paths get 404.
  void On(const std::string& path, Handler handler);
  void Serve(const std::string& path, std::string body, std::string type = "text/plain");
  // Answers only once Release is called (or after a minute).
  void Hold(const std::string& path, std::string body);
  void Release();

  std::vector<SeenRequest> Requests() const;
  // Waits until at least count requests have arrived.
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, Handler> handlers_;
  std::vector<SeenRequest> seen_;
  bool released_ = false;
};

}  // namespace http::test
