#include "proxy/BrowserPark.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "base/Clock.h"
#include "net/EventLoop.h"
#include "core/WorkerPool.h"
#include "http/HttpMessage.h"
#include "http/HttpRequest.h"

namespace korvane {

namespace {

using Steady = std::chrono::steady_clock;

// How often a parked new connection looks at the process clock.
constexpr std::chrono::milliseconds kWholeTimeSlice{1000};

// One parked connection, held by its watch callback.
struct Parked {
  EventLoop* loop;
  WorkerPool* pool;
  SocketHandle handle;
  BrowserPark::Limits limits;
  Steady::time_point idleUntil;    // the request must begin before this
  Steady::time_point headerUntil;  // once begun, end before this
  int seen = 0;                   // bytes of the next header seen so far
};

void SetLowWater(SocketHandle handle, int bytes) {
  ::setsockopt(handle, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

void Close(const std::shared_ptr<Parked>& parked) {
  ::close(parked->handle);
  parked->handle = kNoSocket;
}

void HandBack(const std::shared_ptr<Parked>& parked) {
  if (parked->seen > 0) SetLowWater(parked->handle, 1);
  parked->pool->Offer(parked->handle);
  parked->handle = kNoSocket;
}

// A new connection's header that did not come in time goes back to the
// workers, which answer it; a kept one is closed.
void Expire(const std::shared_ptr<Parked>& parked) {
  if (parked->limits.wholeBy != 0) return HandBack(parked);
  Close(parked);
}

bool WholeTimeOver(const Parked& parked) {
  return parked.limits.wholeBy != 0 && Clock::Now() >= parked.limits.wholeBy;
}

void Watch(const std::shared_ptr<Parked>& parked);

// Loop thread: what a watch of a parked connection ended with.
void OnWatchEnd(const std::shared_ptr<Parked>& parked, EventLoop::WatchEnd end) {
  if (end == EventLoop::WatchEnd::kStopped) return Close(parked);
  if (end == EventLoop::WatchEnd::kIdle) {
    // A new connection's watch runs in slices so that its whole time is
    // judged on the process clock.
    if (parked->limits.wholeBy != 0 && !WholeTimeOver(*parked)) return Watch(parked);
    return Expire(parked);
  }
  std::array<char, kHeaderBlockCapacity> buffer;
  int seen = 0;
  switch (BrowserPark::LookAhead(parked->handle, buffer.data(), kHeaderBlockCapacity, seen)) {
    case BrowserPark::Ahead::kComplete:
      return HandBack(parked);
    case BrowserPark::Ahead::kClosed:
    case BrowserPark::Ahead::kTooLarge:
      return Close(parked);
    case BrowserPark::Ahead::kPartial:
      break;
  }
  // Readable with nothing new: the browser half-closed after part of a
  // header, which can never end now.
  if (seen > 0 && seen == parked->seen) return Expire(parked);
  if (seen > 0 && parked->seen == 0) parked->headerUntil = Steady::now() + parked->limits.header;
  if (seen > parked->seen) SetLowWater(parked->handle, seen + 1);
  parked->seen = seen;
  if (WholeTimeOver(*parked)) return Expire(parked);
  Watch(parked);
}

void Watch(const std::shared_ptr<Parked>& parked) {
  const Steady::time_point until = parked->seen > 0 ? parked->headerUntil : parked->idleUntil;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now());
  if (left.count() <= 0) return Expire(parked);
  if (parked->limits.wholeBy != 0) left = std::min(left, kWholeTimeSlice);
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
  // Tested before the size, so a header that exactly fills the buffer is still complete.
  if (HttpRequest::FindRequestHeaderEnd(buffer, seen) > 0) return Ahead::kComplete;
  return seen >= capacity ? Ahead::kTooLarge : Ahead::kPartial;
}

bool BrowserPark::Park(EventLoop& loop, WorkerPool& pool, SocketHandle handle, Limits limits) {
  auto parked = std::make_shared<Parked>(
      Parked{&loop, &pool, handle, limits, Steady::now() + limits.idle, Steady::time_point{}, 0});
  if (!loop.IsRunning()) {
    Close(parked);
    return false;
  }
  // A watch that the loop refuses closes the connection itself.
  Watch(parked);
  return true;
}

}  // namespace korvane
