#pragma once
// Where idle workers find their next connection: the listening socket, which
// each idle worker waits on and accepts from itself, and a queue of
// connections handed back to the workers from elsewhere (a browser connection
// that waited for its next request without holding a worker).
//
// Every idle worker watches the point's three descriptors in an epoll set of
// its own: the listening socket and the queue's counter exclusively, so that
// one new connection wakes one idle worker rather than all of them, and the
// stop flag for everyone. A busy worker watches nothing, so at most as many
// connections are served at once as there are workers; the rest wait in the
// system's queue.
//
// Thread safety: every operation may be called from any thread. The
// descriptors stay open for as long as anyone holds the point (shared
// ownership), so a worker that woke for one never uses a closed or reused
// descriptor; Close only shuts the listening socket down.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "net/CarriedState.h"
#include "net/NetSocket.h"

namespace korvane {

class AcceptPoint {
 public:
  AcceptPoint();
  ~AcceptPoint();  // closes every descriptor and every queued connection
  AcceptPoint(const AcceptPoint&) = delete;
  AcceptPoint& operator=(const AcceptPoint&) = delete;

  // Binds and listens on `port` of the listen address. false: the port is
  // taken, or the system refused; the point then stays closed.
  bool Open(std::uint16_t port, int backlog);
  // Stops taking connections: the listening socket is shut down (connections
  // still in the system's queue are refused), the queued ones are closed and
  // every watcher is woken through the stop flag.
  void Close();
  [[nodiscard]] bool IsOpen() const;
  // The bound port while open, else 0.
  [[nodiscard]] std::uint16_t port() const;

  // Hands `handle` to the next idle worker, with what it needs to go on
  // (`carried`, may be null); the point owns both from now on (closed and
  // freed at once when the point is closed).
  void Offer(SocketHandle handle, std::unique_ptr<CarriedState> carried = nullptr);

  // A new connection from the listening socket, non-blocking and without
  // Nagle's delay (NetSocket::AttachAccepted takes it as it is), or kNoSocket
  // when there is none now (errno tells why: EAGAIN when another worker was
  // faster). `peer` (may be null) receives the connection's peer address,
  // which the accept gives without a call of its own.
  [[nodiscard]] SocketHandle TryAccept(PeerAddress* peer = nullptr);
  // A connection from the queue, or kNoSocket when it is empty; `carried`
  // (when given) receives what was offered with it.
  [[nodiscard]] SocketHandle TryTakeQueued(std::unique_ptr<CarriedState>* carried = nullptr);

  [[nodiscard]] SocketHandle listenHandle() const { return listenSocket_.handle(); }
  [[nodiscard]] int queueHandle() const { return queueFd_; }  // readable while a connection waits
  [[nodiscard]] int stopHandle() const { return stopFd_; }    // readable once closed

 private:
  NetSocket listenSocket_;
  int queueFd_ = -1;  // eventfd counting the queued connections (semaphore mode)
  int stopFd_ = -1;   // eventfd, readable from Close on
  mutable std::mutex lock_;
  struct Queued {
    SocketHandle handle;
    std::unique_ptr<CarriedState> carried;
  };
  std::deque<Queued> queued_;        // guarded by lock_
  bool open_ = false;                // guarded by lock_
  std::uint16_t port_ = 0;           // guarded by lock_
};

}  // namespace korvane
