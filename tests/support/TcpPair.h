#pragma once
// Raw connected TCP descriptor pairs over loopback (IPv4 127.0.0.1 or IPv6
// ::1), for tests that hand descriptors to code that owns them. Header-only.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace korvane::ktest {

// Whether this machine can listen and connect on ::1.
inline bool HasIpv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A blocking client descriptor connected to `host` (IPv4 or IPv6 literal)
// on `port`, with 10 s send/receive limits so a broken test fails instead of
// hanging; -1 on failure.
inline int ConnectTo(const std::string& host, unsigned port) {
  sockaddr_storage s{};
  socklen_t length = 0;
  auto& in = reinterpret_cast<sockaddr_in&>(s);
  auto& in6 = reinterpret_cast<sockaddr_in6&>(s);
  if (::inet_pton(AF_INET, host.c_str(), &in.sin_addr) == 1) {
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof in;
  } else if (::inet_pton(AF_INET6, host.c_str(), &in6.sin6_addr) == 1) {
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof in6;
  } else {
    return -1;
  }
  int fd = ::socket(s.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&s), length) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// A listening descriptor on 127.0.0.1 or ::1 with a port the system picks
// (written to `port`), or -1.
inline int ListenLoopback(bool ipv6, unsigned& port, int backlog = 4) {
  int listener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return -1;
  sockaddr_storage s{};
  socklen_t length = 0;
  if (ipv6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(s);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(s);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof a;
  }
  if (::bind(listener, reinterpret_cast<sockaddr*>(&s), length) != 0 ||
      ::listen(listener, backlog) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&s), &length) != 0) {
    ::close(listener);
    return -1;
  }
  port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6&>(s).sin6_port
                    : reinterpret_cast<sockaddr_in&>(s).sin_port);
  return listener;
}

// Two connected descriptors: `near` (blocking, the test's end) and `far`
// (non-blocking, for the code under test). Both -1 on failure.
struct TcpPair {
  int near = -1;
  int far = -1;

  bool Open(bool ipv6 = false) {
    unsigned port = 0;
    const int listener = ListenLoopback(ipv6, port);
    if (listener < 0) return false;
    near = ConnectTo(ipv6 ? "::1" : "127.0.0.1", port);
    far = near < 0 ? -1 : ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    ::close(listener);
    return near >= 0 && far >= 0;
  }
  // The far end is usually given away; only the near end is closed here.
  ~TcpPair() {
    if (near >= 0) ::close(near);
  }
};

// Reads from a blocking descriptor until the peer closes or its receive
// limit passes.
inline std::string ReadToEnd(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends all of `bytes` on a blocking descriptor; false on failure.
inline bool SendAll(int fd, const std::string& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace korvane::ktest
