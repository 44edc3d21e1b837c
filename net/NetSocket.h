#pragma once
// One TCP socket (IPv4 or IPv6), non-blocking once connected, bound or accepted:
// the plain ByteStream. Send, Receive and Wait wait for readiness themselves,
// in slices of 500 ms, for at most `Timeout` x 2 slices; they never raise
// errors, every operation returns a number.
//
// Threads: one thread uses a socket at a time, except that Abort may be called
// from any thread while the owner is inside Send, Receive or Connect: the
// owner's wait then ends at once with kAborted.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "net/ByteStream.h"

namespace korvane {

// A peer's address as an accept gave it; `known` false when none was given.
struct PeerAddress {
  sockaddr_storage address{};
  bool known = false;
};

class NetSocket : public ByteStream {
 public:
  NetSocket();
  ~NetSocket() override;  // Close()
  NetSocket(const NetSocket&) = delete;
  NetSocket& operator=(const NetSocket&) = delete;

  // true connected, false failed (already open, name not resolved, refused, aborted).
  // A literal (dotted IPv4, IPv6 with or without brackets) never reaches the
  // name service. Every address of the name is tried in the order given until
  // one connects; when the first family has not connected after 250 ms the
  // first address of the other family is tried alongside. Each attempt is
  // bounded by Timeout.
  bool Connect(const std::string& host, std::uint16_t port);
  // Binds every local address (IPv4 and IPv6 on one dual-stack socket,
  // IPv4 alone where the system has no IPv6), or the one SetListenAddress
  // chose, on `port` (0: any free port, see LocalPort) and
  // starts listening. true bound, false failed (port in use).
  bool Listen(std::uint16_t port, int backlog);
  // Takes one pending connection without waiting: true and `out` set, or false when
  // none is pending or on error. The accepted handle belongs to the caller.
  virtual bool Accept(SocketHandle& out);
  // Closes the socket if open; the object may be opened again.
  virtual void Close();
  // Sets `aborted` for good, wakes any wait on this socket and closes it.
  void Abort();
  // One send/recv: the count, or kSocketError, kTimedOut, kAborted. While
  // waiting, a `peer` that is no longer alive ends the wait with kSocketError.
  int Send(const void* data, int length, int flags = 0, ByteStream* peer = nullptr) override;
  int Receive(void* buffer, int capacity, int flags = 0, ByteStream* peer = nullptr) override;
  // Waits in the slices Send and Receive use (an abort ends it at once). A
  // read wait with `moreThan` sets the receive low-water mark above what was
  // looked at, so only new bytes wake it, and sets it back after.
  StreamWait Wait(const StreamWaitTerms& terms) override;
  // shutdown(SHUT_WR).
  void ShutdownSend() override;
  NetSocket* Plain() override { return this; }
  [[nodiscard]] SocketHandle Descriptor() const final { return handle(); }
  // One system call of the caller's on this socket's handle, under the waits
  // of Send (`sending`) or Receive: `io` returns a count, or -1 with errno
  // set; would-block waits for readiness in the same slices, and the results
  // are those of Send and Receive. For transfers the system makes without
  // copying through this process (splice).
  using IoCall = long (*)(SocketHandle handle, void* context);
  int TransferWith(bool sending, IoCall io, void* context, ByteStream* peer = nullptr);
  // true with the peer's address text and port, or false. An IPv4 peer of a
  // dual-stack socket is written as plain dotted IPv4, never ::ffff:a.b.c.d.
  bool GetPeerAddress(std::string& outText, unsigned& outPort) const;
  // Gives up the handle without closing it: the caller owns it from now on
  // (a tunnel's relay takes it). kNoSocket when none was open.
  [[nodiscard]] SocketHandle Release() override;
  // true open (data waiting or not), false closed by the peer, failed or not open.
  // With SetPeerMayHalfClose(true), an orderly close of the peer's sending
  // side (a half-close) leaves it true: only a reset, an error or a closed
  // handle give false.
  bool IsAlive() const override;
  // Whether the peer's half-close counts as the peer leaving, for IsAlive and
  // for every wait that watches this socket as its `peer`. Off (a close is
  // leaving) until set; Close and Attach turn it off again. The owner turns
  // it on once the browser's whole request has been read: a browser may then
  // shut down its sending side and still wait for the answer.
  void SetPeerMayHalfClose(bool on) { peerMayHalfClose_.store(on, std::memory_order_release); }
  [[nodiscard]] bool PeerMayHalfClose() const final {
    return peerMayHalfClose_.load(std::memory_order_acquire);
  }
  // Adopts an accepted handle: true adopted; false when `h` is none, this object is
  // already open, or the mode switch fails (then `h` stays the caller's).
  bool Attach(SocketHandle h);
  // Adopts a handle that AcceptPoint::TryAccept gave: non-blocking from its
  // accept and without Nagle's delay from the listening socket, so no system
  // call is needed. false when `h` is none or this object is already open.
  // `peer` (may be null) is the address its accept gave, which
  // GetPeerAddress then reports without asking the system.
  bool AttachAccepted(SocketHandle h, const PeerAddress* peer = nullptr);
  // Adopts an idle connection that Connect made and the origin pool kept:
  // non-blocking and without Nagle's delay already, so no system call is
  // needed; its reads ask for quick acknowledgements as after Connect.
  // false when `h` is none or this object is already open.
  bool AttachKept(SocketHandle h);
  // Non-blocking mode, no Nagle delay, and with `flag` 0 a close that waits
  // up to 30 s for the sent bytes (otherwise the system's immediate graceful
  // close). true or false.
  bool SetOptions(int flag);

  // First IPv4 address of `name` (dotted form first, then the name service).
  // `out` is in network byte order. true or false.
  static bool Resolve(const std::string& name, std::uint32_t& out);
  // The address of `name` that PreferredAddress picks, as text (IPv6
  // without brackets). true or false.
  static bool ResolveToText(const std::string& name, std::string& out);
  // Which of the addresses a name resolved to (their families, AF_INET or
  // AF_INET6, in the name service's order) stands for the name: the first
  // IPv4 one, else the first (a name with only AAAA records). -1 for none.
  static int PreferredAddress(const std::vector<int>& families);

  [[nodiscard]] bool IsOpen() const final { return handle_.load(std::memory_order_acquire) != kNoSocket; }
  [[nodiscard]] bool IsAborted() const final { return aborted_.load(std::memory_order_acquire); }
  [[nodiscard]] SocketHandle handle() const { return handle_.load(std::memory_order_acquire); }
  [[nodiscard]] int backlog() const { return backlog_; }
  // The bound local port (useful after Listen(0, ...)), or 0.
  [[nodiscard]] std::uint16_t LocalPort() const;

  // Where Send and Receive read their time-out in seconds. By default the
  // `Timeout` setting of the process-wide store (GetProxySettings()), read at
  // each call; a service running over a store of its own (tests) installs a
  // source that reads that store. Process-wide; nullptr restores the default.
  using TimeoutSource = int (*)();
  static void SetTimeoutSource(TimeoutSource source);
  // The time-out in seconds that Send and Receive would use now, for waits
  // of their own on a socket that must last as long.
  static int TimeoutSeconds();
  // Length of one wait slice (500 ms). Tests shorten it to keep time-outs fast;
  // the number of slices stays Timeout x 2.
  static void SetWaitSlice(std::chrono::milliseconds slice);
  static std::chrono::milliseconds WaitSlice();
  // Address Listen binds: an IPv4 address in network byte order (tests bind
  // 127.0.0.1 only), or an IPv4 or IPv6 literal ("" restores every local
  // address; false for text that is neither). Process-wide.
  static void SetListenAddress(std::uint32_t address);
  static bool SetListenAddress(const std::string& literal);
  // The address set, as text ("192.0.2.1", "::1"); empty for every address.
  static std::string ListenAddressText();

 private:
  // Runs the shared wait loop of Send and Receive.
  int Transfer(bool sending, void* data, int length, int flags, ByteStream* peer);
  // Makes `h` (or kNoSocket) this socket's handle, under handleLock_.
  void StoreHandle(SocketHandle h);
  static void SetNoDelay(SocketHandle h);
  // Before a receive waits: on a socket this object connected (a server's),
  // asks the system to acknowledge what arrives at once.
  void AckAtOnceBeforeWaiting(SocketHandle h) const;

  std::atomic<SocketHandle> handle_{kNoSocket};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> peerMayHalfClose_{false};
  // Set by a successful Connect and kept by Attach (a kept server connection
  // taken again): the owner's thread only.
  bool ackAtOnce_ = false;
  // The peer's address as the accept gave it (owner's thread only); cleared
  // by Close and Attach.
  PeerAddress peer_;
  int backlog_ = 5;
  // Held while the handle is closed or shut down, so Abort on another thread
  // never touches a descriptor number that has been closed and reused.
  std::mutex handleLock_;
};

}  // namespace korvane
