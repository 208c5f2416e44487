// A web service on 127.0.0.1 that answers every request in one hostile way:
// too much, for ever, not at all, or one byte a second.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace disc_test {

// Serves one connection at a time from a raw socket loop, so it can break HTTP in ways a library
// server would not; the destructor sets stop_, which every wait and the slow sender notice within
// about 20 ms, then joins.
class HostileServer {
 public:
  enum class Mode { kHugeWithLength, kHugeUntilClose, kEndlessChunks, kSilent, kByteASecond };

  // Port 0 on the loopback address lets the kernel pick a free port; getsockname then reads which
  // one was bound.
  explicit HostileServer(Mode mode) : mode_(mode) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HostileServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string Endpoint() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  // Polls in 20 ms slices so stop_ is seen promptly; true once the socket is ready, also when an
  // error or hang-up comes with the wanted event, so the following recv or send meets the failure
  // itself; false on stop or a poll error.
  bool Wait(int fd, short events) {
    pollfd p{fd, events, 0};
    while (!stop_) {
      const int r = ::poll(&p, 1, 20);
      if (r > 0) return (p.revents & (POLLERR | POLLHUP)) == 0 || (p.revents & events) != 0;
      if (r < 0) return false;
    }
    return false;
  }
  // Sends the whole string without blocking; false once the peer is gone or the server stops,
  // which is what ends the endless loops below. MSG_NOSIGNAL keeps a closed peer from raising
  // SIGPIPE in the test process.
  bool Send(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      if (!Wait(fd, POLLOUT)) return false;
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  void Serve() {
    while (!stop_) {
      if (!Wait(listener_, POLLIN)) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Answer(fd);
      ::close(fd);
    }
  }
  void Answer(int fd) {
    std::string request;
    char buf[4096];
    // Reads up to the end of the request headers; what was asked for is not looked at.
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!Wait(fd, POLLIN)) return;
      const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n <= 0) return;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const std::string block(64 * 1024, 'x');
    switch (mode_) {
      case Mode::kHugeWithLength:
        // States 300000000 bytes, then sends 64 KiB blocks until the client closes.
        if (!Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 300000000\r\n\r\n")) return;
        while (Send(fd, block)) {
        }
        return;
      case Mode::kHugeUntilClose:
        if (!Send(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
        while (Send(fd, block)) {
        }
        return;
      case Mode::kEndlessChunks:
        if (!Send(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")) return;
        // 10000 is the chunk size in hexadecimal, 65536 bytes, the size of block.
        while (Send(fd, "10000\r\n" + block + "\r\n")) {
        }
        return;
      case Mode::kSilent:
        // Returns when the client closes, which poll reports as readable, or when the server
        // stops.
        Wait(fd, POLLIN);  // until the client gives up
        return;
      case Mode::kByteASecond:
        if (!Send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n")) return;
        for (;;) {
          // Fifty 20 ms sleeps make one second between bytes while still seeing stop_.
          for (int i = 0; i < 50; ++i) {
            if (stop_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          if (!Send(fd, "<")) return;
        }
    }
  }

  Mode mode_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace disc_test
