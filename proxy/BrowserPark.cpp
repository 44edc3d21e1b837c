#include "proxy/BrowserPark.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "net/EventLoop.h"
#include "core/WorkerPool.h"
#include "http/HttpMessage.h"
#include "http/HttpRequest.h"

namespace korvane {

namespace {

using Clock = std::chrono::steady_clock;

// One parked connection, held by its watch callback.
struct Parked {
  EventLoop* loop;
  WorkerPool* pool;
  SocketHandle handle;
  BrowserPark::Limits limits;
  Clock::time_point idleUntil;    // the request must begin before this
  Clock::time_point headerUntil;  // once begun, end before this
  int seen = 0;                   // bytes of the next header seen so far
};

void SetLowWater(SocketHandle handle, int bytes) {
  ::setsockopt(handle, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

void Close(const std::shared_ptr<Parked>& parked) {
  ::close(parked->handle);
  parked->handle = kNoSocket;
}

void Watch(const std::shared_ptr<Parked>& parked);

// Loop thread: what a watch of a parked connection ended with.
void OnWatchEnd(const std::shared_ptr<Parked>& parked, EventLoop::WatchEnd end) {
  if (end != EventLoop::WatchEnd::kReadable) return Close(parked);
  std::array<char, kHeaderBlockCapacity> buffer;
  int seen = 0;
  switch (BrowserPark::LookAhead(parked->handle, buffer.data(), kHeaderBlockCapacity, seen)) {
    case BrowserPark::Ahead::kComplete:
      if (parked->seen > 0) SetLowWater(parked->handle, 1);
      parked->pool->Offer(parked->handle);
      parked->handle = kNoSocket;
      return;
    case BrowserPark::Ahead::kClosed:
    case BrowserPark::Ahead::kTooLarge:
      return Close(parked);
    case BrowserPark::Ahead::kPartial:
      break;
  }
  if (seen > 0 && parked->seen == 0) parked->headerUntil = Clock::now() + parked->limits.header;
  if (seen > parked->seen) SetLowWater(parked->handle, seen + 1);
  parked->seen = seen;
  Watch(parked);
}

void Watch(const std::shared_ptr<Parked>& parked) {
  const Clock::time_point until = parked->seen > 0 ? parked->headerUntil : parked->idleUntil;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  if (left.count() <= 0) return Close(parked);
  if (!parked->loop->WatchReadable(parked->handle, left, [parked](EventLoop::WatchEnd end) {
        OnWatchEnd(parked, end);
      })) {
    Close(parked);
  }
}

}  // namespace

BrowserPark::Ahead BrowserPark::LookAhead(SocketHandle handle, char* buffer, int capacity,
                                          int& seen) {
  seen = 0;
  ssize_t n;
  do {
    n = ::recv(handle, buffer, static_cast<std::size_t>(capacity), MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return Ahead::kClosed;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Ahead::kPartial : Ahead::kClosed;
  seen = static_cast<int>(n);
  if (HttpRequest::FindRequestHeaderEnd(buffer, seen) > 0) return Ahead::kComplete;
  return seen >= capacity ? Ahead::kTooLarge : Ahead::kPartial;
}

bool BrowserPark::Park(EventLoop& loop, WorkerPool& pool, SocketHandle handle, Limits limits) {
  auto parked = std::make_shared<Parked>(
      Parked{&loop, &pool, handle, limits, Clock::now() + limits.idle, Clock::time_point{}, 0});
  if (!loop.IsRunning()) {
    Close(parked);
    return false;
  }
  // A watch that the loop refuses closes the connection itself.
  Watch(parked);
  return true;
}

}  // namespace korvane
