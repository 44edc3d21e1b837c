#pragma once
// Two connected NetSockets over 127.0.0.1 (the listener is on port 0), and a
// few helpers for socket tests. Header-only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/NetSocket.h"

namespace korvane {

namespace loopback {

// Binds 127.0.0.1 for every Listen in this test process.
inline void BindLoopbackOnly() { NetSocket::SetListenAddress(htonl(INADDR_LOOPBACK)); }

// Waits until `fd` is readable; false after `limit`.
inline bool WaitReadable(int fd, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// A plain blocking client socket connected to 127.0.0.1:port, or -1.
inline int ConnectRaw(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};  // a broken test fails instead of hanging
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// Reads from a blocking fd until the peer closes (or 5 s pass); the bytes.
inline std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

struct Pair {
  NetSocket listener;
  NetSocket client;  // the connecting side
  NetSocket server;  // the accepted side
  std::uint16_t port = 0;

  // Listens, connects and accepts; false when any step fails.
  bool Open() {
    BindLoopbackOnly();
    if (listener.Listen(0, 8) != 1) return false;
    port = listener.LocalPort();
    if (client.Connect("127.0.0.1", port) != 1) return false;
    if (!WaitReadable(listener.handle())) return false;
    SocketHandle h = kNoSocket;
    if (listener.Accept(h) != 1) return false;
    return server.Attach(h) == 1;
  }
};

// Closes `socket` with a reset (no orderly close): the peer's next receive
// fails with ECONNRESET.
inline void Reset(NetSocket& socket) {
  linger hard{1, 0};
  ::setsockopt(socket.handle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  socket.Close();
}

}  // namespace loopback

}  // namespace korvane
