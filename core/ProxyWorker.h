#pragma once
// One connection worker: its own thread, its two sockets and its I/O buffer,
// reused for one connection after another.
//
// An idle worker takes its next connection itself: it waits on the accept
// point of its pool (the listening socket and the queue of handed-back
// connections, see AcceptPoint) and on its own wake-up, and accepts when the
// system says a connection is there. A busy worker waits on nothing but its
// sockets, so the pool never serves more connections at once than it has
// workers.
//
// States: Idle (idleEvent set, waiting for a connection or a stop) and
// Serving (idleEvent clear, from the moment a connection is taken until both
// sockets are closed again).

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "net/AcceptPoint.h"
#include "base/ManualResetEvent.h"
#include "net/NetSocket.h"
#include "core/RequestHandler.h"

namespace korvane {

class ProxyWorker {
 public:
  static constexpr int kBufferSize = 8192;

  // `onIdle` (may be null) is called each time the worker becomes idle again.
  explicit ProxyWorker(RequestHandler handler = {}, std::function<void()> onIdle = {});
  virtual ~ProxyWorker();  // CloseAll
  ProxyWorker(const ProxyWorker&) = delete;
  ProxyWorker& operator=(const ProxyWorker&) = delete;

  // Any thread: from now on the worker takes its connections from `point`
  // (nullptr: from nowhere). A worker waiting for a connection sees the new
  // point at once.
  void Watch(std::shared_ptr<AcceptPoint> point);
  // Body of the worker thread; returns 0 when the thread is to end.
  int Run();
  // Closes both sockets. Any thread.
  void CloseAll();
  // Any thread (the GUI thread when stopping): aborts both sockets and wakes
  // the worker; a wait inside the handler ends at once.
  void RequestStop();
  // Runs the installed request handler for the current connection, after
  // clearing clientAddress, serverHost and serverPort. Without a handler the
  // connection is simply closed by Run afterwards (result 0).
  int ServeRequest();

  [[nodiscard]] bool IsIdle() const { return idleEvent.IsSet(); }
  [[nodiscard]] bool IsStopRequested() const { return stopRequested.load(); }

  // --- used by the request pipeline (worker thread only while serving) ---
  std::string clientAddress;         // browser's dotted address (admission fills it)
  NetSocket clientSocket;            // connection to the browser
  NetSocket serverSocket;            // connection to the origin server or upstream proxy
  // The streams every read and write of the request goes through: the two
  // sockets themselves, unless a stream layered over one of them (an
  // encrypted session) has been put in its place for this connection. Socket
  // work (connecting, attaching, peer addresses) stays with the sockets.
  ByteStream& browser() { return browserStream_ != nullptr ? *browserStream_ : clientSocket; }
  ByteStream& origin() { return originStream_ != nullptr ? *originStream_ : serverSocket; }
  // `stream` (owned by the caller, nullptr: the socket again) stands in for
  // the browser's or the server's socket until replaced or the connection
  // ends.
  void SetBrowserStream(ByteStream* stream) { browserStream_ = stream; }
  void SetOriginStream(ByteStream* stream) { originStream_ = stream; }
  std::string serverHost;            // host to connect to, set per request
  std::uint16_t serverPort = 0;      // port to connect to, set per request
  std::array<char, kBufferSize> ioBuffer{};  // header blocks and body chunks
  // The block bodies move through when they pass through this process
  // (kBodyBlockSize bytes), made on first use and kept for the worker's
  // life. One user at a time: the body relays of one request follow one
  // another.
  char* bodyBuffer();
  // The current connection was handed back (WorkerPool::Offer) rather than
  // accepted: one that waited elsewhere for its request header.
  bool handedBack = false;
  // What was handed back with it (an encrypted session, say), or null; the
  // handler takes it, and what it leaves is freed when the connection ends.
  std::unique_ptr<CarriedState> carried;

 private:
  // Worker thread: waits until a connection can be taken and takes it;
  // kNoSocket when the wait ended for another reason (a stop, a new point,
  // another worker was faster).
  SocketHandle WaitForConnection();
  // Takes a connection from what woke the worker (`listen`: the listening
  // socket, `queue`: the hand-back queue); kNoSocket when none was left.
  SocketHandle TakeConnection(AcceptPoint& point, bool listen, bool queue);
  // Adds or removes the point's descriptors to or from waitFd_.
  void WatchDescriptors(const AcceptPoint& point, bool add);

  // Worker thread: gives back the stack pages below the current frame (a
  // wait found no connection for a while).
  void Rest();

  bool newFirst_ = false;  // worker thread: whose turn it is when both kinds wait
  bool rested_ = true;     // worker thread: Rest ran since the last connection
  PeerAddress acceptedPeer_;  // worker thread: the peer of the connection just accepted
  std::atomic<bool> stopRequested{false};
  ManualResetEvent idleEvent{true};
  int waitFd_ = -1;  // epoll set: wakeFd_ and the watched point's descriptors
  int wakeFd_ = -1;  // eventfd: RequestStop
  // The point watched now; guarded by watchLock.
  std::shared_ptr<AcceptPoint> point_;
  std::mutex watchLock;
  // Guards clientSocket and serverSocket while closing.
  std::recursive_mutex workerLock;
  RequestHandler handler_;
  std::function<void()> onIdle_;
  std::unique_ptr<char[]> bodyBuffer_;   // worker thread only
  ByteStream* browserStream_ = nullptr;  // worker thread only
  ByteStream* originStream_ = nullptr;   // worker thread only
};

}  // namespace korvane
