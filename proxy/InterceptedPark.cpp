#include "proxy/InterceptedPark.h"

#include <unistd.h>

#include <array>
#include <memory>

#include "core/WorkerPool.h"
#include "http/HttpMessage.h"
#include "http/HttpRequest.h"
#include "net/EventLoop.h"
#include "net/TlsStream.h"

namespace korvane {

namespace {

using Steady = std::chrono::steady_clock;

// One parked connection, held by its watch callback.
struct ParkedSession {
  EventLoop* loop;
  WorkerPool* pool;
  SocketHandle handle;
  std::unique_ptr<InterceptedPark> carried;
  BrowserPark::Limits limits;
  Steady::time_point idleUntil;    // the request must begin before this
  Steady::time_point headerUntil;  // once begun, end before this
  bool begun = false;              // bytes of the next request (or of its record) arrived
};

void Close(const std::shared_ptr<ParkedSession>& parked) {
  parked->carried.reset();
  ::close(parked->handle);
  parked->handle = kNoSocket;
}

void HandBack(const std::shared_ptr<ParkedSession>& parked) {
  parked->pool->Offer(parked->handle, std::move(parked->carried));
  parked->handle = kNoSocket;
}

void Watch(const std::shared_ptr<ParkedSession>& parked);

// Loop thread: what the session holds now decides.
void Look(const std::shared_ptr<ParkedSession>& parked) {
  std::array<char, kHeaderBlockCapacity> buffer;
  int seen = 0;
  switch (TlsStream::PeekWaiting(parked->carried->session.get(), parked->handle, buffer.data(),
                                 kHeaderBlockCapacity, seen)) {
    case SessionLook::kClosed:
      return Close(parked);
    case SessionLook::kUndecided:
    case SessionLook::kMoreRaw:
      return HandBack(parked);
    case SessionLook::kBytes:
      if (HttpRequest::FindRequestHeaderEnd(buffer.data(), seen) > 0) return HandBack(parked);
      if (seen >= kHeaderBlockCapacity) return Close(parked);  // the header cannot fit
      break;
    case SessionLook::kPartRecord:
      break;
    case SessionLook::kNothing:
      // No byte of a request (a key update, say): the limit that runs goes on.
      return Watch(parked);
  }
  if (!parked->begun) {
    parked->begun = true;
    parked->headerUntil = Steady::now() + parked->limits.header;
  }
  Watch(parked);
}

void Watch(const std::shared_ptr<ParkedSession>& parked) {
  const Steady::time_point until = parked->begun ? parked->headerUntil : parked->idleUntil;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Steady::now());
  if (left.count() <= 0) return Close(parked);
  const bool watched =
      parked->loop->WatchReadable(parked->handle, left, [parked](EventLoop::WatchEnd end) {
        // Silent for the idle limit, a header not done in time, or the
        // loop stops: the session is freed and the connection closed, as
        // a plain one is.
        if (end != EventLoop::WatchEnd::kReadable) return Close(parked);
        Look(parked);
      });
  if (!watched) Close(parked);
}

}  // namespace

InterceptedPark::~InterceptedPark() {
  upstream.session.reset();
  if (upstream.handle != kNoSocket) ::close(upstream.handle);
}

bool InterceptedPark::Park(EventLoop& loop, WorkerPool& pool, SocketHandle handle,
                           std::unique_ptr<InterceptedPark> carried, BrowserPark::Limits limits,
                           bool begun) {
  const Steady::time_point now = Steady::now();
  auto parked = std::make_shared<ParkedSession>(
      ParkedSession{&loop, &pool, handle, std::move(carried), limits, now + limits.idle,
                    begun ? now + limits.header : Steady::time_point{}, begun});
  if (!loop.IsRunning()) {
    Close(parked);
    return false;
  }
  Watch(parked);
  return true;
}

}  // namespace korvane
