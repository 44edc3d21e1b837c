#include "core/NetSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/ProxySettings.h"

static_assert(kReceivePeek == MSG_PEEK, "kReceivePeek must be the system's peek flag");

namespace {

int SettingsTimeout() { return GetProxySettings().GetTimeout(); }

std::atomic<NetSocket::TimeoutSource> g_timeoutSource{&SettingsTimeout};
std::atomic<long> g_waitSliceMs{500};
std::atomic<std::uint32_t> g_listenAddress{0};  // INADDR_ANY

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// poll() that resumes after a signal with whatever time is left ignored: a
// signal only shortens one slice, which the caller counts as an attempt.
int PollOnce(pollfd* fds, nfds_t count, int timeoutMs) {
  int ready = ::poll(fds, count, timeoutMs);
  if (ready < 0 && errno == EINTR) return 0;
  return ready;
}

}  // namespace

NetSocket::NetSocket() = default;

NetSocket::~NetSocket() { Close(); }

void NetSocket::SetTimeoutSource(TimeoutSource source) {
  g_timeoutSource.store(source != nullptr ? source : &SettingsTimeout);
}

int NetSocket::TimeoutSeconds() { return g_timeoutSource.load()(); }

void NetSocket::SetWaitSlice(std::chrono::milliseconds slice) {
  g_waitSliceMs.store(slice.count() > 0 ? static_cast<long>(slice.count()) : 1);
}

void NetSocket::SetListenAddress(std::uint32_t address) { g_listenAddress.store(address); }

std::chrono::milliseconds NetSocket::WaitSlice() {
  return std::chrono::milliseconds(g_waitSliceMs.load());
}

bool NetSocket::Resolve(const std::string& name, std::uint32_t& out) {
  // The dotted form (inet_aton accepts what inet_addr does) never reaches the
  // name service.
  in_addr parsed{};
  if (::inet_aton(name.c_str(), &parsed) != 0) {
    out = parsed.s_addr;
    return true;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (name.empty() || ::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 ||
      found == nullptr) {
    return false;
  }
  // Only the first address is ever used.
  out = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return true;
}

bool NetSocket::ResolveToText(const std::string& name, std::string& out) {
  std::uint32_t address = 0;
  if (!Resolve(name, address)) return false;
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  if (::inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) return false;
  out = text;
  return true;
}

bool NetSocket::Connect(const std::string& host, std::uint16_t port) {
  if (IsOpen()) return false;
  if (IsAborted()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  std::uint32_t ip = 0;
  if (!Resolve(host, ip)) return false;
  address.sin_addr.s_addr = ip;

  SocketHandle h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (h < 0) return false;
  StoreHandle(h);
  // The connect runs non-blocking and is waited for in slices, so that Abort
  // ends it within one slice; the system's own connect time-out still bounds
  // it, as for a blocking connect.
  int rc = ::connect(h, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (rc != 0 && errno == EINPROGRESS) {
    for (;;) {
      if (IsAborted()) {
        Close();
        return false;
      }
      pollfd p{h, POLLOUT, 0};
      int ready = PollOnce(&p, 1, static_cast<int>(WaitSlice().count()));
      if (ready < 0) break;
      if (ready == 0) continue;
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(h, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      rc = error == 0 ? 0 : -1;
      break;
    }
  }
  if (rc != 0 || IsAborted() || SetOptions(1) == 0) {
    Close();
    return false;
  }
  return true;
}

bool NetSocket::Listen(std::uint16_t port, int backlog) {
  if (IsOpen()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = g_listenAddress.load();
  address.sin_port = htons(port);
  SocketHandle h = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (h < 0) return false;
  StoreHandle(h);
  // On Linux SO_REUSEADDR lets a restarted proxy bind at once while its old
  // connections sit in TIME_WAIT; a second listener on the same port is still
  // refused.
  int on = 1;
  ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(h, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      SetOptions(1) == 0) {
    Close();
    return false;
  }
  backlog_ = backlog;
  // A burst of browser connections waits in the system's queue while the
  // workers are busy, so the queue is made as long as the system allows; the
  // worker count does not limit it.
  if (::listen(h, SOMAXCONN) != 0) {
    Close();
    return false;
  }
  return true;
}

bool NetSocket::Accept(SocketHandle& out) {
  SocketHandle h = handle();
  if (h == kNoSocket) return false;
  SocketHandle accepted = ::accept4(h, nullptr, nullptr, SOCK_CLOEXEC);
  if (accepted < 0) return false;
  out = accepted;
  return true;
}

void NetSocket::StoreHandle(SocketHandle h) {
  std::lock_guard<std::mutex> hold(handleLock_);
  handle_.store(h, std::memory_order_release);
}

void NetSocket::Close() {
  std::lock_guard<std::mutex> hold(handleLock_);
  SocketHandle h = handle_.exchange(kNoSocket, std::memory_order_acq_rel);
  if (h == kNoSocket) return;
  // Unread bytes at close make the system answer with a reset, which can cost
  // the browser the end of a response it has not read yet; take what has
  // already arrived first (a bounded, non-blocking drain).
  int pending = 0;
  if (::ioctl(h, FIONREAD, &pending) == 0 && pending > 0) {
    char sink[4096];
    for (int rounds = 0; rounds < 16; ++rounds) {
      ssize_t n = ::recv(h, sink, sizeof sink, MSG_DONTWAIT);
      if (n <= 0) break;
    }
  }
  ::shutdown(h, SHUT_RD);
  ::close(h);
}

void NetSocket::Abort() {
  aborted_.store(true, std::memory_order_release);
  // The owner may be inside a wait on this handle on another thread: shutting
  // the socket down wakes that wait at once. The descriptor itself is closed
  // by the owner (its next Close), never under its feet, so a number that the
  // system hands out again can never be read by mistake.
  std::lock_guard<std::mutex> hold(handleLock_);
  SocketHandle h = handle_.load(std::memory_order_acquire);
  if (h != kNoSocket) ::shutdown(h, SHUT_RDWR);
}

namespace {
struct PlainTransfer {
  bool sending;
  void* data;
  int length;
  int flags;
};

long PlainIo(SocketHandle h, void* context) {
  auto& t = *static_cast<PlainTransfer*>(context);
  return t.sending ? ::send(h, t.data, static_cast<size_t>(t.length), t.flags | MSG_NOSIGNAL)
                   : ::recv(h, t.data, static_cast<size_t>(t.length), t.flags);
}
}  // namespace

int NetSocket::Send(const void* data, int length, int flags, NetSocket* peer) {
  return Transfer(true, const_cast<void*>(data), length, flags, peer);
}

int NetSocket::Receive(void* buffer, int capacity, int flags, NetSocket* peer) {
  return Transfer(false, buffer, capacity, flags, peer);
}

int NetSocket::Transfer(bool sending, void* data, int length, int flags, NetSocket* peer) {
  PlainTransfer t{sending, data, length < 0 ? 0 : length, flags};
  return TransferWith(sending, PlainIo, &t, peer);
}

int NetSocket::TransferWith(bool sending, IoCall io, void* context, NetSocket* peer) {
  int timeoutSeconds = g_timeoutSource.load()();
  unsigned attempts = static_cast<unsigned>(timeoutSeconds) * 1000u / 500u;
  const int sliceMs = static_cast<int>(WaitSlice().count());
  bool watchPeer = peer != nullptr && peer->IsOpen();
  for (unsigned attempt = 0; attempt < attempts; ++attempt) {
    if (IsAborted()) return kAborted;
    SocketHandle h = handle();
    if (h == kNoSocket) return kSocketError;
    const long n = io(h, context);
    if (n >= 0) return static_cast<int>(n);
    if (!WouldBlock(errno)) {
      if (errno == EINTR) continue;
      return kSocketError;
    }
    if (peer != nullptr && !peer->IsAlive()) return kSocketError;
    // Wait for readiness instead of sleeping: ready data is taken at once. The
    // peer is watched for a hang-up in the same wait, so a browser that gives
    // up ends the wait at once rather than at the end of the slice.
    pollfd fds[2];
    fds[0] = {h, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    nfds_t count = 1;
    if (watchPeer) {
      SocketHandle ph = peer->handle();
      if (ph != kNoSocket) fds[count++] = {ph, POLLRDHUP, 0};
    }
    if (PollOnce(fds, count, sliceMs) < 0) return kSocketError;
    if (count == 2 && fds[1].revents != 0 && peer->IsAlive()) {
      // Half-closed but with data still waiting: IsAlive says alive. Stop
      // watching it in the wait (it would wake every time) and keep checking
      // it between slices as before.
      watchPeer = false;
    }
  }
  return kTimedOut;
}

bool NetSocket::GetPeerAddress(std::string& outText, unsigned& outPort) const {
  SocketHandle h = handle();
  if (h == kNoSocket) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  if (::getpeername(h, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      address.sin_family != AF_INET) {
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text) == nullptr) return false;
  outText = text;
  outPort = ntohs(address.sin_port);
  return true;
}

bool NetSocket::IsAlive() const {
  SocketHandle h = handle();
  if (h == kNoSocket) return false;
  char probe = 0;
  ssize_t n = ::recv(h, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return true;
  if (n == 0) return false;
  return WouldBlock(errno);
}

bool NetSocket::Attach(SocketHandle h) {
  if (h == kNoSocket || IsOpen()) return false;
  StoreHandle(h);
  if (SetOptions(1) == 0) {
    // The caller still owns h: forget it without closing.
    StoreHandle(kNoSocket);
    return false;
  }
  return true;
}

bool NetSocket::SetOptions(int flag) {
  SocketHandle h = handle();
  if (h == kNoSocket) return false;
  int mode = ::fcntl(h, F_GETFL, 0);
  if (mode < 0 || ::fcntl(h, F_SETFL, mode | O_NONBLOCK) != 0) return false;
  // Close returns at once and what was already sent is still delivered: the
  // system's default, asked for explicitly.
  linger noLinger{};
  noLinger.l_onoff = flag != 0 ? 0 : 1;
  noLinger.l_linger = 30;
  if (::setsockopt(h, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger) != 0) return false;
  // Headers and short answers go out at once instead of waiting for an ACK.
  // Listening sockets pass the option on to the sockets they accept; where it
  // does not apply it is simply not set.
  int on = 1;
  ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return true;
}

std::uint16_t NetSocket::LocalPort() const {
  SocketHandle h = handle();
  if (h == kNoSocket) return 0;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(h, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}
