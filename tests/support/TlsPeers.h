#pragma once
// The two TLS peers of interception tests, both on loopback and both made
// of plain blocking OpenSSL calls: an origin server that presents a given
// certificate and answers requests with a script, and a browser that asks
// the proxy for a tunnel and speaks TLS inside it, trusting one given
// authority. Header-only; certificates come from TlsTestKit at test time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/MintedLeaf.h"
#include "net/SocketBio.h"
#include "support/LoopbackPair.h"

namespace korvane::ktest {

// Reads one header block (through the blank line) from `ssl`, then the
// Content-Length body; false when the peer ended first.
inline bool ReadTlsMessage(SSL* ssl, std::string& pending, std::string& head, std::string& body) {
  char buffer[16384];
  for (;;) {
    const std::size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      head = pending.substr(0, end + 4);
      std::size_t length = 0;
      const std::size_t at = head.find("\r\nContent-Length: ");
      if (at != std::string::npos) length = std::stoul(head.substr(at + 18));
      while (pending.size() < end + 4 + length) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending.append(buffer, static_cast<std::size_t>(n));
      }
      body = pending.substr(end + 4, length);
      pending.erase(0, end + 4 + length);
      return true;
    }
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
  }
}

inline bool WriteTls(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A TLS origin on 127.0.0.1 (a port the system picks). Each connection
// runs on a thread of its own: the handshake with `leaf`, then requests
// answered by `script` (the request head; the reply's bytes, and whether
// the connection stays open for another request) until the peer leaves.
class TlsOrigin {
 public:
  struct Reply {
    std::string bytes;
    bool keepOpen = false;
    // After the reply: echo every byte that comes until the peer ends (an
    // upgraded connection).
    bool echoAfter = false;
  };
  using Script = std::function<Reply(const std::string& head)>;

  TlsOrigin(std::shared_ptr<const MintedLeaf> leaf, Script script)
      : leaf_(std::move(leaf)), script_(std::move(script)) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      ADD_FAILURE() << "the TLS origin cannot listen";
      return;
    }
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~TlsOrigin() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
  }
  TlsOrigin(const TlsOrigin&) = delete;
  TlsOrigin& operator=(const TlsOrigin&) = delete;

  std::uint16_t port() const { return port_; }
  // Request heads received, in order.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  int handshakes() const { return handshakes_.load(); }
  int connections() const { return accepted_.load(); }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++accepted_;
      std::lock_guard<std::mutex> hold(lock_);
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { Serve(fd); });
    }
  }
  void Serve(int fd) {
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(ctx_);
    BIO* bio = NewSocketBio(fd);
    SSL_set_bio(ssl, bio, bio);
    SSL_use_cert_and_key(ssl, leaf_->certificate.get(), leaf_->key.get(), nullptr, 1);
    if (SSL_accept(ssl) == 1) {
      ++handshakes_;
      ServeRequests(ssl);
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
  }
  void ServeRequests(SSL* ssl) {
    std::string pending, head, body;
    while (ReadTlsMessage(ssl, pending, head, body)) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        requests_.push_back(head);
      }
      const Reply reply = script_(head);
      if (!WriteTls(ssl, reply.bytes)) return;
      if (reply.echoAfter) {
        char buffer[4096];
        for (;;) {
          const int n = SSL_read(ssl, buffer, sizeof buffer);
          if (n <= 0 || !WriteTls(ssl, std::string_view(buffer, static_cast<std::size_t>(n))))
            return;
        }
      }
      if (!reply.keepOpen) {
        SSL_shutdown(ssl);
        return;
      }
    }
  }

  std::shared_ptr<const MintedLeaf> leaf_;
  Script script_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex lock_;
  std::vector<std::string> requests_;  // guarded by lock_
  std::vector<int> open_;              // guarded by lock_
  std::vector<std::thread> connections_;
};

// A browser behind the proxy: CONNECT host:port, then TLS inside the
// tunnel trusting only `authorityPem`'s certificate file.
class TlsBrowser {
 public:
  // Sends the CONNECT and reads its answer; then, when it is 200, makes the
  // TLS connection (check handshakeDone()).
  TlsBrowser(std::uint16_t proxyPort, const std::string& authority,
             const std::string& trustedFile, const std::string& serverName = "127.0.0.1") {
    authority_ = authority;
    fd_ = loopback::ConnectRaw(proxyPort);
    const std::string connect = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                                "\r\n\r\n";
    if (fd_ < 0 || ::send(fd_, connect.data(), connect.size(), MSG_NOSIGNAL) < 0) return;
    char c = 0;
    while (connectAnswer_.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1)
      connectAnswer_ += c;
    if (connectAnswer_.rfind("HTTP/1.1 200", 0) != 0) return;
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_load_verify_locations(ctx_, trustedFile.c_str(), nullptr);
    ssl_ = SSL_new(ctx_);
    BIO* bio = NewSocketBio(fd_);
    SSL_set_bio(ssl_, bio, bio);
    unsigned char bytes[16];
    if (::inet_pton(AF_INET, serverName.c_str(), bytes) == 1) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), serverName.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, serverName.c_str());
      SSL_set1_host(ssl_, serverName.c_str());
    }
    static const unsigned char kAlpn[] = {2, 'h', '2', 8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_set_alpn_protos(ssl_, kAlpn, sizeof kAlpn);
    done_ = SSL_connect(ssl_) == 1;
    ERR_clear_error();
  }
  ~TlsBrowser() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) ::close(fd_);
  }
  TlsBrowser(const TlsBrowser&) = delete;
  TlsBrowser& operator=(const TlsBrowser&) = delete;

  const std::string& connectAnswer() const { return connectAnswer_; }
  bool handshakeDone() const { return done_; }
  int fd() const { return fd_; }
  // This side's port (the proxy knows the connection by it).
  std::uint16_t localPort() const {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
  }
  SSL* ssl() const { return ssl_; }
  std::string protocol() const {
    const unsigned char* p = nullptr;
    unsigned int n = 0;
    SSL_get0_alpn_selected(ssl_, &p, &n);
    return p != nullptr ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
  }

  bool Send(std::string_view bytes) { return done_ && WriteTls(ssl_, bytes); }
  // One answer: its head and Content-Length body; false when the proxy
  // ended first.
  bool ReadAnswer(std::string& head, std::string& body) {
    return done_ && ReadTlsMessage(ssl_, pending_, head, body);
  }
  // Everything until the proxy ends the connection.
  std::string ReadToEnd() {
    std::string all = pending_;
    pending_.clear();
    char buffer[16384];
    for (;;) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) break;
      all.append(buffer, static_cast<std::size_t>(n));
    }
    return all;
  }
  // Exactly `count` bytes (fewer when the proxy ended first).
  std::string ReadExactly(std::size_t count) {
    char buffer[16384];
    while (pending_.size() < count) {
      const int n = SSL_read(ssl_, buffer, sizeof buffer);
      if (n <= 0) break;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string taken = pending_.substr(0, count);
    pending_.erase(0, taken.size());
    return taken;
  }
  std::string Get(const std::string& path, const std::string& fields = "") {
    std::string head, body;
    if (!Send("GET " + path + " HTTP/1.1\r\nHost: " + authority_ + "\r\n" + fields + "\r\n"))
      return {};
    if (!ReadAnswer(head, body)) return {};
    return head + body;
  }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  bool done_ = false;
  std::string connectAnswer_;
  std::string pending_;
  std::string authority_;
};

}  // namespace korvane::ktest
