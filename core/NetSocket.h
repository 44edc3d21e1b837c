#pragma once
// One IPv4 TCP socket, non-blocking once connected, bound or accepted.
// Send and Receive wait for readiness themselves, in slices of 500 ms, for at
// most `Timeout` x 2 slices; they never raise errors, every operation returns
// a number.
//
// Threads: one thread uses a socket at a time, except that Abort may be called
// from any thread while the owner is inside Send, Receive or Connect: the
// owner's wait then ends at once with kAborted.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

// Results of Send and Receive (counts >= 0 are byte counts).
enum TransferResult : int {
  kPeerClosed = 0,     // Receive: the peer closed the connection
  kSocketError = -1,   // an error other than would-block, or the peer socket went away
  kTimedOut = -2,      // would-block for the whole Timeout
  kAborted = -3,       // the socket was aborted (the owner is shutting down)
};

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

// Receive flag: look at the data without consuming it.
inline constexpr int kReceivePeek = 0x2;  // MSG_PEEK on Linux

class NetSocket {
 public:
  NetSocket();
  virtual ~NetSocket();  // Close()
  NetSocket(const NetSocket&) = delete;
  NetSocket& operator=(const NetSocket&) = delete;

  // true connected, false failed (already open, name not resolved, refused, aborted).
  // A dotted address never reaches the name service.
  bool Connect(const std::string& host, std::uint16_t port);
  // Binds every local address on `port` (0: any free port, see LocalPort) and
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
  virtual int Send(const void* data, int length, int flags = 0, NetSocket* peer = nullptr);
  virtual int Receive(void* buffer, int capacity, int flags = 0, NetSocket* peer = nullptr);
  // One system call of the caller's on this socket's handle, under the waits
  // of Send (`sending`) or Receive: `io` returns a count, or -1 with errno
  // set; would-block waits for readiness in the same slices, and the results
  // are those of Send and Receive. For transfers the system makes without
  // copying through this process (splice).
  using IoCall = long (*)(SocketHandle handle, void* context);
  int TransferWith(bool sending, IoCall io, void* context, NetSocket* peer = nullptr);
  // true with the peer's dotted address and port, or false.
  bool GetPeerAddress(std::string& outText, unsigned& outPort) const;
  // true open (data waiting or not), false closed by the peer, failed or not open.
  bool IsAlive() const;
  // Adopts an accepted handle: true adopted; false when `h` is none, this object is
  // already open, or the mode switch fails (then `h` stays the caller's).
  bool Attach(SocketHandle h);
  // Non-blocking mode, immediate graceful close, no Nagle delay. true or false.
  bool SetOptions(int flag);

  // First IPv4 address of `name` (dotted form first, then the name service).
  // `out` is in network byte order. true or false.
  static bool Resolve(const std::string& name, std::uint32_t& out);
  static bool ResolveToText(const std::string& name, std::string& out);

  [[nodiscard]] bool IsOpen() const { return handle_.load(std::memory_order_acquire) != kNoSocket; }
  [[nodiscard]] bool IsAborted() const { return aborted_.load(std::memory_order_acquire); }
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
  // Address Listen binds (network byte order; every local address by
  // default). Tests bind 127.0.0.1 only.
  static void SetListenAddress(std::uint32_t address);

 private:
  // Runs the shared wait loop of Send and Receive.
  int Transfer(bool sending, void* data, int length, int flags, NetSocket* peer);
  // Makes `h` (or kNoSocket) this socket's handle, under handleLock_.
  void StoreHandle(SocketHandle h);

  std::atomic<SocketHandle> handle_{kNoSocket};
  std::atomic<bool> aborted_{false};
  int backlog_ = 5;
  // Held while the handle is closed or shut down, so Abort on another thread
  // never touches a descriptor number that has been closed and reused.
  std::mutex handleLock_;
};
