#pragma once
// A loopback server for tunnel tests: every connection gets back what it
// sends (the end of its sending is passed on too), or, in answer mode, one
// fixed reply after the request header. IPv4 127.0.0.1 or IPv6 ::1, port 0.
// Each connection runs on its own thread. Header-only.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/TcpPair.h"

namespace korvane::ktest {

class EchoServer {
 public:
  // `reply` empty: echo; else read one header block and send `reply`.
  explicit EchoServer(bool ipv6 = false, std::string reply = "") : reply_(std::move(reply)) {
    listenFd_ = ListenLoopback(ipv6, port_, 256);
    if (listenFd_ < 0) return;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
  }
  ~EchoServer() {
    stopping_.store(true);
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    {
      std::lock_guard<std::mutex> hold(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : threads_) t.join();
    for (int fd : fds_) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  unsigned port() const { return port_; }
  // The request header blocks seen in answer mode.
  std::vector<std::string> Heads() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return heads_;
  }

 private:
  void AcceptLoop() {
    while (!stopping_.load()) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> hold(mutex_);
      fds_.push_back(fd);
      threads_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    char buf[65536];
    std::string head;
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      if (reply_.empty()) {
        std::size_t at = 0;
        while (at < static_cast<std::size_t>(n)) {
          const ssize_t w = ::send(fd, buf + at, static_cast<std::size_t>(n) - at, MSG_NOSIGNAL);
          if (w <= 0) return;
          at += static_cast<std::size_t>(w);
        }
        continue;
      }
      head.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        heads_.push_back(head.substr(0, end + 4));
      }
      (void)!::send(fd, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      break;
    }
    ::shutdown(fd, SHUT_WR);
  }

  std::string reply_;
  int listenFd_ = -1;
  unsigned port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptThread_;
  mutable std::mutex mutex_;  // guards everything below
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::vector<std::string> heads_;
};

}  // namespace korvane::ktest
