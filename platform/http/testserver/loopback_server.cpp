#include "loopback_server.h"

#include <stdexcept>

namespace http::test {

std::string SeenRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); };
  // Every method goes to Handle, which does its own dispatch by path.
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  server_.Options(".*", handler);
  // Each connection carries only one request.
  server_.set_keep_alive_max_count(1);
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server: no free port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  // Release comes first and wakes any held handler, so stop and join do not wait out its
  // one-minute limit.
  Release();
  server_.stop();
  thread_.join();
}

void LoopbackServer::On(const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Registering a path again replaces its handler.
  handlers_[path] = std::move(handler);
}

void LoopbackServer::Serve(const std::string& path, std::string body, std::string type) {
  On(path, [body = std::move(body), type = std::move(type)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, type.c_str());
  });
}

void LoopbackServer::Hold(const std::string& path, std::string body) {
  On(path, [this, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The handler waits until Release or one minute, whichever comes first, then answers with the
    // body either way.
    changed_.wait_for(lock, std::chrono::minutes(1), [this] { return released_; });
    res.set_content(body, "text/plain");
  });
}

void LoopbackServer::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // released_ is never cleared, so after a release any later held request is answered at once.
  released_ = true;
  changed_.notify_all();
}

std::vector<SeenRequest> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

bool LoopbackServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return seen_.size() >= count; });
}

void LoopbackServer::Handle(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The request is recorded before dispatch, so requests to unknown paths are seen too. The
    // lookup uses req.path, which has no query.
    seen_.push_back(SeenRequest{req.method, req.target, req.version, req.headers, req.body});
    changed_.notify_all();
    auto it = handlers_.find(req.path);
    if (it != handlers_.end()) handler = it->second;
  }
  if (handler) {
    handler(req, res);
  } else {
    res.status = 404;
    res.set_content("not found", "text/plain");
  }
}

}  // namespace http::test
