#include "net/NetSocket.h"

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
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/Clock.h"
#include "config/ProxySettings.h"

namespace korvane {

static_assert(kReceivePeek == MSG_PEEK, "kReceivePeek must be the system's peek flag");

namespace {

int SettingsTimeout() { return GetProxySettings().GetTimeout(); }

std::atomic<NetSocket::TimeoutSource> g_timeoutSource{&SettingsTimeout};
std::atomic<long> g_waitSliceMs{500};
// The address Listen binds: none set means every local IPv4 and IPv6
// address (one dual-stack socket, IPv4 alone where IPv6 is missing).
std::mutex g_listenMutex;
bool g_listenAny = true;               // guarded by g_listenMutex
sockaddr_storage g_listenAddress{};    // guarded by g_listenMutex

// A browser's or server's address as text; an IPv4 peer on a dual-stack
// socket (::ffff:a.b.c.d) is written as plain IPv4.
bool AddressText(const sockaddr_storage& address, std::string& text, unsigned& port) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    if (::inet_ntop(AF_INET, &in.sin_addr, buffer, sizeof buffer) == nullptr) return false;
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      in_addr v4{};
      std::memcpy(&v4, in6.sin6_addr.s6_addr + 12, 4);
      if (::inet_ntop(AF_INET, &v4, buffer, sizeof buffer) == nullptr) return false;
    } else if (::inet_ntop(AF_INET6, &in6.sin6_addr, buffer, sizeof buffer) == nullptr) {
      return false;
    }
    port = ntohs(in6.sin6_port);
  } else {
    return false;
  }
  text = buffer;
  return true;
}

// The host without the brackets a URL puts around an IPv6 literal.
std::string BareHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// Every address of `host` in the order the name service gives them; a
// literal never reaches the name service.
std::vector<sockaddr_storage> LookUp(const std::string& host, std::uint16_t port) {
  std::vector<sockaddr_storage> out;
  const std::string bare = BareHost(host);
  // No host has a blank or a control byte in it; the system's reader of the
  // older dotted forms would stop at the blank and take "127.0.0.1 x" for
  // 127.0.0.1.
  for (const unsigned char c : bare) {
    if (c <= 0x20 || c == 0x7f) return out;
  }
  if (bare.empty()) return out;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  addrinfo* found = nullptr;
  if (::getaddrinfo(bare.c_str(), service.c_str(), &hints, &found) != 0) {
    // inet_aton's older forms ("127.1") are numeric too.
    in_addr legacy{};
    if (::inet_aton(bare.c_str(), &legacy) != 0) {
      sockaddr_storage a{};
      auto& in = reinterpret_cast<sockaddr_in&>(a);
      in.sin_family = AF_INET;
      in.sin_port = htons(port);
      in.sin_addr = legacy;
      out.push_back(a);
      return out;
    }
    hints.ai_flags = AI_NUMERICSERV;
    found = nullptr;
    if (::getaddrinfo(bare.c_str(), service.c_str(), &hints, &found) != 0) return out;
  }
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) ||
        a->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    out.push_back(s);
  }
  ::freeaddrinfo(found);
  return out;
}

socklen_t AddressLength(const sockaddr_storage& a) {
  return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// When no connection to the first family is up after this long, the first
// address of the other family is tried alongside, as browsers do.
constexpr std::chrono::milliseconds kSecondFamilyDelay{250};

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

void NetSocket::SetListenAddress(std::uint32_t address) {
  std::lock_guard<std::mutex> hold(g_listenMutex);
  g_listenAny = false;
  g_listenAddress = {};
  auto& in = reinterpret_cast<sockaddr_in&>(g_listenAddress);
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = address;
}

bool NetSocket::SetListenAddress(const std::string& literal) {
  sockaddr_storage parsed{};
  if (!literal.empty()) {
    auto& in = reinterpret_cast<sockaddr_in&>(parsed);
    auto& in6 = reinterpret_cast<sockaddr_in6&>(parsed);
    const std::string bare = BareHost(literal);
    if (::inet_pton(AF_INET, bare.c_str(), &in.sin_addr) == 1) {
      in.sin_family = AF_INET;
    } else if (::inet_pton(AF_INET6, bare.c_str(), &in6.sin6_addr) == 1) {
      in6.sin6_family = AF_INET6;
    } else {
      return false;
    }
  }
  std::lock_guard<std::mutex> hold(g_listenMutex);
  g_listenAny = literal.empty();
  g_listenAddress = parsed;
  return true;
}

std::string NetSocket::ListenAddressText() {
  sockaddr_storage address{};
  {
    std::lock_guard<std::mutex> hold(g_listenMutex);
    if (g_listenAny) return {};
    address = g_listenAddress;
  }
  char text[INET6_ADDRSTRLEN] = {};
  const void* bytes = address.ss_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6&>(address).sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in&>(address).sin_addr);
  if (::inet_ntop(address.ss_family, bytes, text, sizeof text) == nullptr) return {};
  return text;
}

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

int NetSocket::PreferredAddress(const std::vector<int>& families) {
  for (std::size_t i = 0; i < families.size(); ++i) {
    if (families[i] == AF_INET) return static_cast<int>(i);
  }
  return families.empty() ? -1 : 0;
}

bool NetSocket::ResolveToText(const std::string& name, std::string& out) {
  // The IPv4 address when the name has one; otherwise the first, so a name
  // with only AAAA records or an IPv6 literal converts too.
  const std::vector<sockaddr_storage> found = LookUp(name, 0);
  std::vector<int> families;
  for (const sockaddr_storage& a : found) families.push_back(a.ss_family);
  const int chosen = PreferredAddress(families);
  if (chosen < 0) return false;
  std::string text;
  unsigned port = 0;
  if (!AddressText(found[static_cast<std::size_t>(chosen)], text, port)) return false;
  out = text;
  return true;
}

namespace {

using SteadyClock = std::chrono::steady_clock;

// The attempts of one Connect. Every address is tried in the order given
// until one connects. The attempts run non-blocking and are waited for in
// slices, so that Abort ends them within one slice; each is bounded by
// `limit`. A refused address gives way to the next one at once; when none of
// the first family is up after kSecondFamilyDelay, the first address of the
// other family starts alongside.
class ConnectRace {
 public:
  ConnectRace(const std::vector<sockaddr_storage>& addresses, std::chrono::seconds limit)
      : addresses_(addresses),
        tried_(addresses.size(), false),
        limit_(limit),
        began_(SteadyClock::now()),
        firstFamily_(addresses.front().ss_family) {}
  ConnectRace(const ConnectRace&) = delete;
  ConnectRace& operator=(const ConnectRace&) = delete;

  // The connected handle, or kNoSocket when every address failed or timed
  // out, poll failed or `socket` was aborted. No other attempt stays open.
  SocketHandle Run(const NetSocket& socket);

 private:
  struct Attempt {
    SocketHandle fd;
    SteadyClock::time_point deadline;
  };
  void Start(std::size_t i);
  // Starts the next address not tried yet (of the other family only, when
  // `otherFamily`); false when there is none.
  bool StartNext(bool otherFamily);
  // Waits until an attempt ends, the next deadline or one slice; false when
  // poll failed.
  bool WaitOnce(SteadyClock::time_point now);
  // Takes the attempts `fds` saw end or that passed their deadline off the
  // running list; true when one of them failed.
  bool Settle(const std::vector<pollfd>& fds);

  const std::vector<sockaddr_storage>& addresses_;
  std::vector<bool> tried_;
  std::vector<Attempt> running_;
  const std::chrono::seconds limit_;
  const SteadyClock::time_point began_;
  const int firstFamily_;
  bool otherFamilyStarted_ = false;
  SocketHandle winner_ = kNoSocket;
};

void ConnectRace::Start(std::size_t i) {
  tried_[i] = true;
  const sockaddr_storage& a = addresses_[i];
  SocketHandle h = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (h < 0) return;
  const int rc = ::connect(h, reinterpret_cast<const sockaddr*>(&a), AddressLength(a));
  if (rc == 0 && winner_ == kNoSocket) {
    winner_ = h;
  } else if (rc != 0 && errno == EINPROGRESS) {
    running_.push_back({h, SteadyClock::now() + limit_});
  } else {
    ::close(h);
  }
}

bool ConnectRace::StartNext(bool otherFamily) {
  for (std::size_t i = 0; i < addresses_.size(); ++i) {
    if (tried_[i]) continue;
    if (otherFamily && addresses_[i].ss_family == firstFamily_) continue;
    Start(i);
    return true;
  }
  return false;
}

bool ConnectRace::WaitOnce(SteadyClock::time_point now) {
  auto wake = now + NetSocket::WaitSlice();
  if (!otherFamilyStarted_) wake = std::min(wake, began_ + kSecondFamilyDelay);
  std::vector<pollfd> fds;
  for (const Attempt& a : running_) {
    wake = std::min(wake, a.deadline);
    fds.push_back({a.fd, POLLOUT, 0});
  }
  const auto waitMs = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
  if (PollOnce(fds.data(), fds.size(), static_cast<int>(std::max<long>(0, waitMs))) < 0) {
    return false;
  }
  if (Settle(fds) && winner_ == kNoSocket) StartNext(false);
  return true;
}

bool ConnectRace::Settle(const std::vector<pollfd>& fds) {
  const auto after = SteadyClock::now();
  std::vector<Attempt> still;
  bool failed = false;
  for (std::size_t k = 0; k < running_.size(); ++k) {
    const Attempt& a = running_[k];
    if (fds[k].revents != 0) {
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error == 0 && winner_ == kNoSocket) {
        winner_ = a.fd;
        continue;
      }
      ::close(a.fd);
      failed = true;
    } else if (after >= a.deadline) {
      ::close(a.fd);
      failed = true;
    } else {
      still.push_back(a);
    }
  }
  running_.swap(still);
  return failed;
}

SocketHandle ConnectRace::Run(const NetSocket& socket) {
  Start(0);
  while (winner_ == kNoSocket && !socket.IsAborted()) {
    while (running_.empty() && winner_ == kNoSocket && StartNext(false)) {
    }
    if (winner_ != kNoSocket || running_.empty()) break;
    const auto now = SteadyClock::now();
    if (!otherFamilyStarted_ && now - began_ >= kSecondFamilyDelay) {
      otherFamilyStarted_ = true;
      StartNext(true);
      if (winner_ != kNoSocket) break;
    }
    if (!WaitOnce(now)) break;
  }
  for (const Attempt& a : running_) {
    if (a.fd != winner_) ::close(a.fd);
  }
  running_.clear();
  return winner_;
}

}  // namespace

bool NetSocket::Connect(const std::string& host, std::uint16_t port) {
  if (IsOpen()) return false;
  if (IsAborted()) return false;
  const std::vector<sockaddr_storage> addresses = LookUp(host, port);
  if (addresses.empty()) return false;
  ConnectRace race(addresses, std::chrono::seconds(std::max(1, TimeoutSeconds())));
  const SocketHandle winner = race.Run(*this);
  if (winner == kNoSocket) return false;
  StoreHandle(winner);
  // Made non-blocking at its creation; what is left is Nagle's delay.
  if (IsAborted()) {
    Close();
    return false;
  }
  SetNoDelay(winner);
  ackAtOnce_ = true;
  return true;
}

namespace {
// Binds and listens on `address`; the handle, or kNoSocket with errno set.
SocketHandle ListenAt(const sockaddr_storage& address, bool dualStack) {
  SocketHandle h = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (h < 0) return kNoSocket;
  // On Linux SO_REUSEADDR lets a restarted proxy bind at once while its old
  // connections sit in TIME_WAIT; a second listener on the same port is still
  // refused.
  int on = 1;
  ::setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (address.ss_family == AF_INET6) {
    int only = dualStack ? 0 : 1;
    ::setsockopt(h, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
  }
  // A burst of browser connections waits in the system's queue while the
  // workers are busy, so the queue is made as long as the system allows; the
  // worker count does not limit it.
  if (::bind(h, reinterpret_cast<const sockaddr*>(&address), AddressLength(address)) != 0 ||
      ::listen(h, SOMAXCONN) != 0) {
    const int error = errno;
    ::close(h);
    errno = error;
    return kNoSocket;
  }
  return h;
}
}  // namespace

bool NetSocket::Listen(std::uint16_t port, int backlog) {
  if (IsOpen()) return false;
  bool any = true;
  sockaddr_storage address{};
  {
    std::lock_guard<std::mutex> hold(g_listenMutex);
    any = g_listenAny;
    address = g_listenAddress;
  }
  SocketHandle h = kNoSocket;
  if (any) {
    // Every local address: one IPv6 socket that takes IPv4 too, or IPv4
    // alone where the system has no IPv6. A port in use is not retried.
    sockaddr_storage six{};
    auto& in6 = reinterpret_cast<sockaddr_in6&>(six);
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_any;
    in6.sin6_port = htons(port);
    h = ListenAt(six, true);
    if (h == kNoSocket && errno != EADDRINUSE) {
      sockaddr_storage four{};
      auto& in = reinterpret_cast<sockaddr_in&>(four);
      in.sin_family = AF_INET;
      in.sin_addr.s_addr = htonl(INADDR_ANY);
      in.sin_port = htons(port);
      h = ListenAt(four, false);
    }
  } else {
    if (address.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
    } else {
      reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
    }
    // A v4-mapped address takes IPv4 peers, so such a socket is dual-stack.
    const bool mapped = address.ss_family == AF_INET6 &&
                        IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<sockaddr_in6&>(address).sin6_addr);
    h = ListenAt(address, mapped);
  }
  if (h == kNoSocket) return false;
  StoreHandle(h);
  if (!SetOptions(1)) {
    Close();
    return false;
  }
  backlog_ = backlog;
  return true;
}

bool NetSocket::Accept(SocketHandle& out) {
  SocketHandle h = handle();
  if (h == kNoSocket) return false;
  SocketHandle accepted = ::accept4(h, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (accepted < 0) return false;
  out = accepted;
  return true;
}

void NetSocket::StoreHandle(SocketHandle h) {
  std::lock_guard<std::mutex> hold(handleLock_);
  handle_.store(h, std::memory_order_release);
}

void NetSocket::Close() {
  peerMayHalfClose_.store(false, std::memory_order_release);
  peer_ = PeerAddress{};
  std::lock_guard<std::mutex> hold(handleLock_);
  SocketHandle h = handle_.exchange(kNoSocket, std::memory_order_acq_rel);
  if (h == kNoSocket) return;
  // Unread bytes at close make the system answer with a reset, which can cost
  // the browser the end of a response it has not read yet; take what has
  // already arrived first (a bounded, non-blocking drain whose first receive
  // usually finds nothing).
  char sink[4096];
  for (int rounds = 0; rounds < 16; ++rounds) {
    const ssize_t n = ::recv(h, sink, sizeof sink, MSG_DONTWAIT);
    if (n <= 0) break;
  }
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

int NetSocket::Send(const void* data, int length, int flags, ByteStream* peer) {
  return Transfer(true, const_cast<void*>(data), length, flags, peer);
}

int NetSocket::Receive(void* buffer, int capacity, int flags, ByteStream* peer) {
  return Transfer(false, buffer, capacity, flags, peer);
}

int NetSocket::Transfer(bool sending, void* data, int length, int flags, ByteStream* peer) {
  PlainTransfer t{sending, data, length < 0 ? 0 : length, flags};
  return TransferWith(sending, PlainIo, &t, peer);
}

int NetSocket::TransferWith(bool sending, IoCall io, void* context, ByteStream* peer) {
  int timeoutSeconds = g_timeoutSource.load()();
  unsigned attempts = static_cast<unsigned>(timeoutSeconds) * 1000u / 500u;
  const int sliceMs = static_cast<int>(WaitSlice().count());
  bool watchPeer = peer != nullptr && peer->IsOpen();
  bool peerHalfClosed = false;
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
    if (!sending) AckAtOnceBeforeWaiting(h);
    // Wait for readiness instead of sleeping: ready data is taken at once. The
    // peer is watched for a hang-up in the same wait, so a browser that gives
    // up ends the wait at once rather than at the end of the slice.
    pollfd fds[2];
    fds[0] = {h, static_cast<short>(sending ? POLLOUT : POLLIN), 0};
    nfds_t count = 1;
    if (watchPeer) {
      SocketHandle ph = peer->Descriptor();
      // A peer that may half-close is watched for resets and errors only
      // (reported whatever the events ask for).
      if (ph != kNoSocket) fds[count++] = {ph, static_cast<short>(peerHalfClosed ? 0 : POLLRDHUP), 0};
    }
    if (PollOnce(fds, count, sliceMs) < 0) return kSocketError;
    if (count == 2 && fds[1].revents != 0 && peer->IsAlive()) {
      if ((fds[1].revents & (POLLHUP | POLLERR)) == 0 && peer->PeerMayHalfClose()) {
        // Half-closed, and that is not leaving: keep watching for a reset.
        peerHalfClosed = true;
      } else {
        // Half-closed but with data still waiting: IsAlive says alive. Stop
        // watching it in the wait (it would wake every time) and keep
        // checking it between slices as before.
        watchPeer = false;
      }
    }
  }
  return kTimedOut;
}

namespace {

// The receive low-water mark of a read wait that has looked at `moreThan`
// bytes already: poll reports the socket readable only once there is more.
// Set back to one byte when the wait ends.
class LowWater {
 public:
  LowWater(SocketHandle handle, int moreThan) {
    if (handle == kNoSocket || moreThan <= 0) return;
    int bytes = moreThan + 1;
    if (::setsockopt(handle, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0) {
      failed_ = true;
      return;
    }
    handle_ = handle;
  }
  ~LowWater() {
    if (handle_ == kNoSocket) return;
    int one = 1;
    (void)::setsockopt(handle_, SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one);
  }
  LowWater(const LowWater&) = delete;
  LowWater& operator=(const LowWater&) = delete;
  [[nodiscard]] bool failed() const { return failed_; }

 private:
  SocketHandle handle_ = kNoSocket;
  bool failed_ = false;
};

// The peer a wait watches in the same poll. One that may half-close is
// watched for errors and resets only (reported whatever the events ask for);
// one that has half-closed, or gone with data still unread, would wake every
// slice and is looked at between slices instead.
class PeerWatch {
 public:
  PeerWatch(ByteStream* peer, bool speaks) : peer_(peer), speaks_(speaks) {
    if (peer_ == nullptr || peer_->Descriptor() == kNoSocket) return;
    active_ = true;
    events_ = speaks_ ? POLLIN : (peer_->PeerMayHalfClose() ? 0 : POLLRDHUP);
  }
  [[nodiscard]] bool active() const { return active_; }
  [[nodiscard]] pollfd Poll() const { return {peer_->Descriptor(), events_, 0}; }
  // What the peer's events end the wait with; kReady: nothing (wait on).
  StreamWait Look(short revents) {
    if (revents == 0) return StreamWait::kReady;
    if (speaks_) return StreamWait::kPeerReady;
    if (!peer_->IsAlive()) return StreamWait::kPeerGone;
    if ((revents & (POLLHUP | POLLERR)) != 0) {
      active_ = false;
    } else {
      events_ = 0;
    }
    return StreamWait::kReady;
  }
  // Between slices: a peer that left without waking the wait.
  [[nodiscard]] bool Gone() const { return peer_ != nullptr && !speaks_ && !peer_->IsAlive(); }

 private:
  ByteStream* peer_;
  bool speaks_;
  bool active_ = false;
  short events_ = 0;
};

// What the socket's own events end a wait with; kReady with `waitOn` set
// when it woke without anything new.
StreamWait OwnReadiness(SocketHandle h, const StreamWaitTerms& terms, short revents, bool& waitOn) {
  waitOn = false;
  if (terms.writable) return StreamWait::kReady;
  // Readable without a hang-up while nothing was seen before: a byte is
  // there, and nothing needs counting (more than some bytes is counted:
  // not every kind of socket heeds the low-water mark in poll).
  if (terms.moreThan <= 0 && (revents & POLLIN) != 0 &&
      (revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) {
    return StreamWait::kReady;
  }
  int queued = 0;
  if (::ioctl(h, FIONREAD, &queued) != 0 || queued > terms.moreThan) return StreamWait::kReady;
  if ((revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return StreamWait::kHungUp;
  waitOn = true;
  return StreamWait::kReady;
}

// The length of the next slice: one wait slice, shortened to `until`; 0 once
// `until` has passed.
int NextSliceMs(const StreamWaitTerms& terms) {
  const long slice = static_cast<long>(NetSocket::WaitSlice().count());
  if (terms.until == std::chrono::steady_clock::time_point{}) return static_cast<int>(slice);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(
      terms.until - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long>(static_cast<long>(left.count()), 0, slice));
}

}  // namespace

StreamWait NetSocket::Wait(const StreamWaitTerms& terms) {
  const SocketHandle h = handle();
  // Nothing to wait on (a closed or scripted socket): the next call decides.
  if (h == kNoSocket) return StreamWait::kReady;
  const LowWater mark(terms.writable ? kNoSocket : h, terms.moreThan);
  if (mark.failed()) return StreamWait::kReady;
  const int seconds = terms.timeoutSeconds < 0 ? TimeoutSeconds() : terms.timeoutSeconds;
  const long slices = seconds > 0 ? seconds * 2L : -1;  // -1: `until` bounds the wait
  const short events = terms.writable ? POLLOUT : static_cast<short>(POLLIN | POLLRDHUP);
  PeerWatch watch(terms.peer, terms.peerSpeaks);
  if (!terms.writable) AckAtOnceBeforeWaiting(h);
  for (long i = 0; slices < 0 || i < slices; ++i) {
    if (IsAborted() || (terms.peer != nullptr && terms.peer->IsAborted())) return StreamWait::kAborted;
    const int sliceMs = NextSliceMs(terms);
    if (sliceMs == 0) return StreamWait::kDeadlinePassed;
    pollfd fds[2] = {{h, events, 0}, {}};
    if (watch.active()) fds[1] = watch.Poll();
    const int ready = ::poll(fds, watch.active() ? 2 : 1, sliceMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return StreamWait::kFailed;
    // An abort wakes the wait by shutting the socket down: not a hang-up.
    if (IsAborted()) return StreamWait::kAborted;
    // A peer that went away ends the wait before the socket's own bytes do;
    // when the question is who speaks first, the socket's bytes come first.
    const StreamWait seen = watch.active() && !terms.peerSpeaks ? watch.Look(fds[1].revents)
                                                               : StreamWait::kReady;
    if (seen != StreamWait::kReady) return seen;
    bool waitOn = true;
    if (fds[0].revents != 0) {
      const StreamWait own = OwnReadiness(h, terms, fds[0].revents, waitOn);
      if (!waitOn) return own;
    }
    if (watch.active() && terms.peerSpeaks && fds[1].revents != 0) return StreamWait::kPeerReady;
    // Nothing new: the bounds, then a peer that left quietly.
    if (terms.clockDeadline != 0 && Clock::Now() >= terms.clockDeadline) {
      return StreamWait::kDeadlinePassed;
    }
    if (watch.Gone()) return StreamWait::kPeerGone;
  }
  return StreamWait::kTimedOut;
}

void NetSocket::ShutdownSend() {
  const SocketHandle h = handle();
  if (h != kNoSocket) ::shutdown(h, SHUT_WR);
}

bool NetSocket::GetPeerAddress(std::string& outText, unsigned& outPort) const {
  SocketHandle h = handle();
  if (h == kNoSocket) return false;
  sockaddr_storage address = peer_.address;
  socklen_t length = sizeof address;
  if (!peer_.known && ::getpeername(h, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  std::string text;
  unsigned port = 0;
  if (!AddressText(address, text, port)) return false;
  outText = text;
  outPort = port;
  return true;
}

SocketHandle NetSocket::Release() {
  peer_ = PeerAddress{};
  std::lock_guard<std::mutex> hold(handleLock_);
  return handle_.exchange(kNoSocket, std::memory_order_acq_rel);
}

bool NetSocket::IsAlive() const {
  SocketHandle h = handle();
  if (h == kNoSocket) return false;
  char probe = 0;
  ssize_t n = ::recv(h, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return true;
  if (n == 0) {
    if (!PeerMayHalfClose()) return false;
    // An orderly end of the peer's sending side leaves the connection in
    // CLOSE_WAIT; a reset after it (whose error one receive may already have
    // taken) leaves it closed.
    tcp_info info{};
    socklen_t length = sizeof info;
    // (A socket that is not TCP has no such state: its end is a half-close.)
    if (::getsockopt(h, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return true;
    return info.tcpi_state == TCP_CLOSE_WAIT;
  }
  return WouldBlock(errno);
}

bool NetSocket::Attach(SocketHandle h) {
  if (h == kNoSocket || IsOpen()) return false;
  peerMayHalfClose_.store(false, std::memory_order_release);
  peer_ = PeerAddress{};
  StoreHandle(h);
  if (!SetOptions(1)) {
    // The caller still owns h: forget it without closing.
    StoreHandle(kNoSocket);
    return false;
  }
  return true;
}

bool NetSocket::AttachAccepted(SocketHandle h, const PeerAddress* peer) {
  if (h == kNoSocket || IsOpen()) return false;
  peerMayHalfClose_.store(false, std::memory_order_release);
  peer_ = peer != nullptr ? *peer : PeerAddress{};
  StoreHandle(h);
  return true;
}

bool NetSocket::AttachKept(SocketHandle h) {
  if (!AttachAccepted(h)) return false;
  ackAtOnce_ = true;
  return true;
}

bool NetSocket::SetOptions(int flag) {
  SocketHandle h = handle();
  if (h == kNoSocket) return false;
  const int mode = ::fcntl(h, F_GETFL, 0);
  if (mode < 0) return false;
  if ((mode & O_NONBLOCK) == 0 && ::fcntl(h, F_SETFL, mode | O_NONBLOCK) != 0) return false;
  // Close returns at once and what was already sent is still delivered: the
  // system's default, which needs no call. Only the other way is asked for.
  if (flag == 0) {
    linger lingerOn{};
    lingerOn.l_onoff = 1;
    lingerOn.l_linger = 30;
    if (::setsockopt(h, SOL_SOCKET, SO_LINGER, &lingerOn, sizeof lingerOn) != 0) return false;
  }
  SetNoDelay(h);
  return true;
}

void NetSocket::SetNoDelay(SocketHandle h) {
  // Headers and short answers go out at once instead of waiting for an ACK.
  // Listening sockets pass the option on to the sockets they accept; where it
  // does not apply it is simply not set.
  int on = 1;
  ::setsockopt(h, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void NetSocket::AckAtOnceBeforeWaiting(SocketHandle h) const {
  // The system delays the ACK of a segment that answers one of ours, hoping
  // to send it with data of its own; a server that writes its header and its
  // body in two sends with Nagle's delay on holds the body until that ACK
  // comes, 40 ms later. The quick mode ends by itself, so it is asked for
  // again before each wait.
  if (!ackAtOnce_) return;
  int on = 1;
  ::setsockopt(h, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

std::uint16_t NetSocket::LocalPort() const {
  SocketHandle h = handle();
  if (h == kNoSocket) return 0;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(h, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

}  // namespace korvane
