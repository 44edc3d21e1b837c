#include "net/AcceptPoint.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace korvane {

AcceptPoint::AcceptPoint() {
  queueFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

AcceptPoint::~AcceptPoint() {
  Close();
  listenSocket_.Close();
  if (queueFd_ >= 0) ::close(queueFd_);
  if (stopFd_ >= 0) ::close(stopFd_);
}

bool AcceptPoint::Open(std::uint16_t port, int backlog) {
  if (queueFd_ < 0 || stopFd_ < 0) return false;
  std::lock_guard<std::mutex> hold(lock_);
  if (open_ || listenSocket_.Listen(port, backlog) == 0) return false;
  open_ = true;
  port_ = listenSocket_.LocalPort();
  return true;
}

void AcceptPoint::Close() {
  std::deque<Queued> dropped;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!open_) return;
    open_ = false;
    port_ = 0;
    dropped.swap(queued_);
    // The descriptor stays valid for watchers still holding the point; the
    // socket itself stops listening now, and the port is free again.
    if (listenSocket_.IsOpen()) ::shutdown(listenSocket_.handle(), SHUT_RDWR);
  }
  for (const Queued& q : dropped) ::close(q.handle);
  const std::uint64_t one = 1;
  (void)!::write(stopFd_, &one, sizeof one);
}

bool AcceptPoint::IsOpen() const {
  std::lock_guard<std::mutex> hold(lock_);
  return open_;
}

std::uint16_t AcceptPoint::port() const {
  std::lock_guard<std::mutex> hold(lock_);
  return port_;
}

void AcceptPoint::Offer(SocketHandle handle, std::unique_ptr<CarriedState> carried) {
  if (handle == kNoSocket) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (open_) {
      queued_.push_back(Queued{handle, std::move(carried)});
      const std::uint64_t one = 1;
      (void)!::write(queueFd_, &one, sizeof one);
      return;
    }
  }
  ::close(handle);
}

SocketHandle AcceptPoint::TryAccept(PeerAddress* peer) {
  const SocketHandle listening = listenSocket_.handle();
  if (listening == kNoSocket) {
    errno = EBADF;
    return kNoSocket;
  }
  // Non-blocking from the start: NetSocket::AttachAccepted needs no call.
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const SocketHandle accepted =
      ::accept4(listening, peer != nullptr ? reinterpret_cast<sockaddr*>(&address) : nullptr,
                peer != nullptr ? &length : nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (accepted < 0) return kNoSocket;
  if (peer != nullptr) *peer = PeerAddress{address, true};
  return accepted;
}

SocketHandle AcceptPoint::TryTakeQueued(std::unique_ptr<CarriedState>* carried) {
  std::uint64_t count = 0;
  if (::read(queueFd_, &count, sizeof count) != sizeof count) return kNoSocket;
  std::lock_guard<std::mutex> hold(lock_);
  if (queued_.empty()) return kNoSocket;  // closed meanwhile
  Queued front = std::move(queued_.front());
  queued_.pop_front();
  if (carried != nullptr) *carried = std::move(front.carried);
  return front.handle;
}

}  // namespace korvane
