#include "core/ProxyWorker.h"

#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "net/SocketTransfer.h"

namespace korvane {

namespace {

// What woke an idle worker, as the epoll data of each descriptor.
enum class WakeSource : std::uint32_t {
  kWake = 1,    // RequestStop, or a new point to watch
  kListen = 2,  // the listening socket has a connection
  kQueue = 3,   // a handed-back connection waits in the queue
  kStop = 4,    // the watched point was closed
};

// After a failed accept other than "none left" (out of descriptors and the
// like) the worker looks again after this long, or at once on a stop.
constexpr int kAcceptTroubleMs = 100;

// A worker that has waited this long without a connection gives back the
// pages its stack used while serving (a request's buffers and messages are
// tens of KiB there): an idle proxy keeps only what it holds.
constexpr int kRestAfterMs = 50;
// The part of the stack just below the current frame that stays: room for
// the calls that give the rest back.
constexpr std::size_t kStackKept = 16 * 1024;

void Drain(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) == sizeof count) {
  }
}

}  // namespace

ProxyWorker::ProxyWorker(RequestHandler handler, std::function<void()> onIdle)
    : handler_(std::move(handler)), onIdle_(std::move(onIdle)) {
  waitFd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (waitFd_ >= 0 && wakeFd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = static_cast<std::uint32_t>(WakeSource::kWake);
    ::epoll_ctl(waitFd_, EPOLL_CTL_ADD, wakeFd_, &ev);
  }
}

ProxyWorker::~ProxyWorker() {
  CloseAll();
  if (waitFd_ >= 0) ::close(waitFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void ProxyWorker::WatchDescriptors(const AcceptPoint& point, bool add) {
  const struct {
    int fd;
    WakeSource source;
    std::uint32_t events;
  } kWatched[] = {
      // One new connection wakes one idle worker, not all of them.
      {point.listenHandle(), WakeSource::kListen, EPOLLIN | EPOLLEXCLUSIVE},
      {point.queueHandle(), WakeSource::kQueue, EPOLLIN | EPOLLEXCLUSIVE},
      {point.stopHandle(), WakeSource::kStop, EPOLLIN},
  };
  for (const auto& w : kWatched) {
    if (w.fd < 0) continue;
    if (!add) {
      ::epoll_ctl(waitFd_, EPOLL_CTL_DEL, w.fd, nullptr);
      continue;
    }
    epoll_event ev{};
    ev.events = w.events;
    ev.data.u32 = static_cast<std::uint32_t>(w.source);
    if (::epoll_ctl(waitFd_, EPOLL_CTL_ADD, w.fd, &ev) != 0 && errno == EINVAL) {
      // A system without exclusive wake-ups: every idle worker wakes, and
      // all but one find nothing to accept.
      ev.events = EPOLLIN;
      ::epoll_ctl(waitFd_, EPOLL_CTL_ADD, w.fd, &ev);
    }
  }
}

void ProxyWorker::Watch(std::shared_ptr<AcceptPoint> point) {
  std::lock_guard<std::mutex> hold(watchLock);
  if (point_) WatchDescriptors(*point_, false);
  point_ = std::move(point);
  if (point_) WatchDescriptors(*point_, true);
}

void ProxyWorker::Rest() {
  rested_ = true;
  pthread_attr_t attr;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return;
  void* base = nullptr;
  std::size_t size = 0;
  const bool known = ::pthread_attr_getstack(&attr, &base, &size) == 0;
  ::pthread_attr_destroy(&attr);
  if (!known || base == nullptr) return;
  // The stack grows down from base + size; everything below this frame,
  // less a margin for the call that follows, is unused now.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto low = reinterpret_cast<std::uintptr_t>(base);
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (here < low + kStackKept + page) return;
  const std::uintptr_t end = (here - kStackKept) & ~(page - 1);
  const std::uintptr_t start = (low + page - 1) & ~(page - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

SocketHandle ProxyWorker::WaitForConnection() {
  epoll_event events[4];
  const int n = ::epoll_wait(waitFd_, events, 4, rested_ ? -1 : kRestAfterMs);
  if (n == 0) {
    Rest();
    return kNoSocket;
  }
  if (n < 0) {
    if (errno != EINTR) {
      // No epoll set (the system refused one at construction): wait for the
      // stop alone rather than spin.
      pollfd wake{wakeFd_, POLLIN, 0};
      ::poll(&wake, 1, kAcceptTroubleMs);
    }
    return kNoSocket;
  }
  bool listen = false, queue = false;
  for (int i = 0; i < n; ++i) {
    switch (static_cast<WakeSource>(events[i].data.u32)) {
      case WakeSource::kWake:
        Drain(wakeFd_);
        break;
      case WakeSource::kListen:
        listen = true;
        break;
      case WakeSource::kQueue:
        queue = true;
        break;
      case WakeSource::kStop: {
        std::lock_guard<std::mutex> hold(watchLock);
        if (point_ && !point_->IsOpen()) {
          WatchDescriptors(*point_, false);
          point_.reset();
        }
        return kNoSocket;
      }
    }
  }
  if (stopRequested.load()) return kNoSocket;
  std::shared_ptr<AcceptPoint> point;
  {
    std::lock_guard<std::mutex> hold(watchLock);
    point = point_;
  }
  if (!point) return kNoSocket;
  return TakeConnection(*point, listen, queue);
}

SocketHandle ProxyWorker::TakeConnection(AcceptPoint& point, bool listen, bool queue) {
  handedBack = false;
  carried.reset();
  const auto fromQueue = [&] {
    const SocketHandle h = point.TryTakeQueued(&carried);
    handedBack = h != kNoSocket;
    return h;
  };
  // New and handed-back connections take turns when both wait: handed-back
  // ones first always would leave a browser's new connections in the
  // system's queue for as long as its kept ones keep coming back.
  const bool newFirst = listen && queue && (newFirst_ = !newFirst_);
  if (queue && !newFirst) {
    const SocketHandle h = fromQueue();
    if (h != kNoSocket) return h;
  }
  if (!listen) return kNoSocket;
  const SocketHandle h = point.TryAccept(&acceptedPeer_);
  if (h != kNoSocket) return h;
  const int acceptError = errno;
  if (queue && newFirst) {
    const SocketHandle queued = fromQueue();
    if (queued != kNoSocket) return queued;
  }
  if (acceptError != EAGAIN && acceptError != EWOULDBLOCK && acceptError != EINTR &&
      acceptError != ECONNABORTED && point.IsOpen()) {
    // Out of descriptors or similar: do not spin on a socket that stays
    // readable.
    pollfd wake{wakeFd_, POLLIN, 0};
    ::poll(&wake, 1, kAcceptTroubleMs);
  }
  return kNoSocket;
}

int ProxyWorker::Run() {
  while (!stopRequested.load()) {
    const SocketHandle h = WaitForConnection();
    if (h == kNoSocket) continue;
    rested_ = false;
    idleEvent.Reset();
    if (stopRequested.load()) {
      ::close(h);  // a connection taken at the moment of the stop is dropped
      carried.reset();
      break;
    }
    bool attached = false;
    {
      std::lock_guard<std::recursive_mutex> hold(workerLock);
      // A handed-back connection was accepted by a worker too and has kept
      // its mode: neither needs a system call to be ready.
      attached = clientSocket.AttachAccepted(h, handedBack ? nullptr : &acceptedPeer_);
    }
    if (attached) {
      ServeRequest();
      CloseAll();
      // A stream that stood in for a socket belonged to the handler.
      browserStream_ = nullptr;
      originStream_ = nullptr;
    } else {
      ::close(h);  // not served: dropped without a response
    }
    carried.reset();
    idleEvent.Set();
    if (onIdle_) onIdle_();
  }
  CloseAll();
  idleEvent.Set();
  return 0;
}

void ProxyWorker::CloseAll() {
  std::lock_guard<std::recursive_mutex> hold(workerLock);
  serverSocket.Close();
  clientSocket.Close();
}

void ProxyWorker::RequestStop() {
  stopRequested.store(true);
  serverSocket.Abort();
  clientSocket.Abort();
  const std::uint64_t one = 1;
  if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

int ProxyWorker::ServeRequest() {
  clientAddress.clear();
  serverHost.clear();
  serverPort = 0;
  if (!handler_) return 0;  // no pipeline installed: the connection is just closed
  return handler_(*this);
}

char* ProxyWorker::bodyBuffer() {
  // Left uninitialised: a page of it becomes resident only when a body
  // reaches it, so a worker that relays small bodies keeps a few pages.
  if (!bodyBuffer_) bodyBuffer_ = std::make_unique_for_overwrite<char[]>(kBodyBlockSize);
  return bodyBuffer_.get();
}

}  // namespace korvane
