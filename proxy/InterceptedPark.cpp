#include "proxy/InterceptedPark.h"

#include <unistd.h>

#include <memory>

#include "core/WorkerPool.h"
#include "net/EventLoop.h"

namespace korvane {

bool InterceptedPark::Park(EventLoop& loop, WorkerPool& pool, SocketHandle handle,
                           SslPtr session, TunnelTarget target, std::chrono::milliseconds idle) {
  // Shared by the watch's callback, which the loop may copy.
  auto parked = std::make_shared<std::unique_ptr<InterceptedPark>>(
      std::make_unique<InterceptedPark>(std::move(session), std::move(target)));
  const bool watched =
      loop.WatchReadable(handle, idle, [&pool, handle, parked](EventLoop::WatchEnd end) {
        if (end != EventLoop::WatchEnd::kReadable) {
          // Silent for the idle limit, or the loop stops: the session is
          // freed and the connection closed, as a plain one is.
          parked->reset();
          ::close(handle);
          return;
        }
        pool.Offer(handle, std::move(*parked));
      });
  if (!watched) ::close(handle);
  return watched;
}

}  // namespace korvane
