#include "core/WorkerPool.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/MessageLanguage.h"

namespace {

std::atomic<long> g_stopLimitMs{10000};
// With every worker busy the listener offers the connection again at least
// this often, and at once when any worker becomes idle.
constexpr std::chrono::milliseconds kBusyRetry{500};

const char kStopTimeoutText[] = MESSAGE_TEXT("MessageSink",
    "ソケット解放待ち処理がタイムアウトしました\n強制的にクローズします");

// Port text as stored in the settings: decimal digits after optional blanks.
// Text that is not a port number (no digits, or beyond 65535) is refused
// rather than bound to some other port.
bool ParsePort(const std::string& text, std::uint16_t& port) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  long value = 0;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    if (value > 65535) return false;
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

// Lets the listener wait for any worker to become idle instead of polling.
struct IdleSignal {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t generation = 0;  // guarded by mutex; bumped on every idle / stop
  void Notify() {
    {
      std::lock_guard<std::mutex> hold(mutex);
      ++generation;
    }
    changed.notify_all();
  }
};

struct WorkerPool::Slot {
  std::shared_ptr<ProxyWorker> worker;
  std::thread thread;
  ManualResetEvent done{false};  // set by the thread as its last step
};

struct WorkerPool::Listener {
  NetSocket listenSocket;
  std::atomic<bool> stopRequested{false};
  int stopFd = -1;  // eventfd: readable once stop is requested
  std::vector<std::shared_ptr<ProxyWorker>> workers;
  std::shared_ptr<IdleSignal> idle;
  std::uint16_t port = 0;
  int backlog = 5;
  std::atomic<std::uint16_t> boundPort{0};
  ManualResetEvent ready{false};  // bound, or given up
  ManualResetEvent done{false};   // the thread is about to end
  std::thread thread;

  ~Listener() {
    if (stopFd >= 0) ::close(stopFd);
  }

  void RequestStop() {
    stopRequested.store(true);
    std::uint64_t one = 1;
    if (stopFd >= 0) (void)!::write(stopFd, &one, sizeof one);
    if (idle) idle->Notify();
  }

  // Offers `h` to the workers in index order until one deals with it.
  void HandOff(SocketHandle h) {
    for (;;) {
      std::uint64_t seen = 0;
      {
        std::lock_guard<std::mutex> hold(idle->mutex);
        seen = idle->generation;
      }
      for (auto& w : workers) {
        if (w->Assign(h) == 1) return;
      }
      std::unique_lock<std::mutex> hold(idle->mutex);
      idle->changed.wait_for(hold, kBusyRetry, [&] {
        return idle->generation != seen || stopRequested.load();
      });
      if (stopRequested.load()) {
        ::close(h);  // waiting connection: dropped at stop
        return;
      }
    }
  }

  void ListenLoop() {
    if (listenSocket.Listen(port, backlog) == 0) {
      // Marked ended before it is marked ready, so whoever waited for ready
      // already sees IsListening() == 0.
      done.Set();
      ready.Set();
      return;
    }
    boundPort.store(listenSocket.LocalPort());
    ready.Set();
    const SocketHandle listenFd = listenSocket.handle();
    while (!stopRequested.load()) {
      pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno != EINTR) break;
      if (stopRequested.load()) break;
      if (ready <= 0 || (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) == 0) continue;
      SocketHandle accepted = kNoSocket;
      if (listenSocket.Accept(accepted) == 1 && accepted != kNoSocket) {
        HandOff(accepted);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR &&
                 errno != ECONNABORTED) {
        // Out of descriptors or similar: do not spin on a queue that stays
        // readable; look again shortly (or leave at once on stop).
        pollfd stop{stopFd, POLLIN, 0};
        ::poll(&stop, 1, 100);
      }
    }
    listenSocket.Close();
  }
};

WorkerPool::WorkerPool() = default;

WorkerPool::~WorkerPool() {
  StopWorkers();
  if (listener_) {
    // Not waited for: the thread holds its own state and ends by itself.
    listener_->RequestStop();
    if (listener_->thread.joinable()) listener_->thread.detach();
    listener_.reset();
  }
}

void WorkerPool::SetRequestHandler(RequestHandler handler) { handler_ = std::move(handler); }

void WorkerPool::SetMessageSink(MessageSink* sink) { messageSink_ = sink; }

void WorkerPool::SetStopLimit(std::chrono::milliseconds limit) {
  g_stopLimitMs.store(static_cast<long>(limit.count()));
}

int WorkerPool::StartWorkers(int n) {
  if (!workers_.empty() || n < 1) return 0;
  slots_.clear();
  workers_.clear();
  slots_.reserve(static_cast<std::size_t>(n));
  workers_.reserve(static_cast<std::size_t>(n));
  if (!idle_) idle_ = std::make_shared<IdleSignal>();
  std::shared_ptr<IdleSignal> idle = idle_;
  for (int i = 0; i < n; ++i) {
    auto slot = std::make_shared<Slot>();
    slot->worker = std::make_shared<ProxyWorker>(handler_, [idle] { idle->Notify(); });
    try {
      // The thread shares the slot, so a worker still running after the stop
      // limit keeps its objects until it ends.
      slot->thread = std::thread([slot] {
        slot->worker->Run();
        slot->done.Set();
      });
    } catch (const std::system_error&) {
      return 0;
    }
    workers_.push_back(slot->worker);
    slots_.push_back(std::move(slot));
  }
  return 1;
}

int WorkerPool::StartListener(const std::string& portText) {
  if (listener_) return 0;
  auto listener = std::make_shared<Listener>();
  listener->stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listener->stopFd < 0) return 0;
  if (!idle_) idle_ = std::make_shared<IdleSignal>();
  listener->idle = idle_;
  listener->workers = workers_;
  listener->backlog = workerCount();
  if (!ParsePort(portText, listener->port)) {
    // Not a port: the listener "fails to bind" and ends at once, as for a
    // port in use.
    listener->ready.Set();
    listener->done.Set();
    listener_ = std::move(listener);
    return 1;
  }
  try {
    listener->thread = std::thread([listener] {
      listener->ListenLoop();
      listener->done.Set();
    });
  } catch (const std::system_error&) {
    return 0;
  }
  listener_ = std::move(listener);
  return 1;
}

int WorkerPool::IsListening() const { return listener_ && !listener_->done.IsSet() ? 1 : 0; }

void WorkerPool::WaitListenerReady(std::chrono::milliseconds limit) const {
  if (listener_) listener_->ready.Wait(limit);
}

std::uint16_t WorkerPool::ListeningPort() const {
  return listener_ && !listener_->done.IsSet() ? listener_->boundPort.load() : 0;
}

void WorkerPool::StopListener() {
  if (!listener_) return;
  listener_->RequestStop();
  if (listener_->done.Wait(std::chrono::milliseconds(g_stopLimitMs.load()))) {
    if (listener_->thread.joinable()) listener_->thread.join();
  } else if (listener_->thread.joinable()) {
    listener_->thread.detach();  // it keeps its state alive until it ends
  }
  listener_.reset();
}

void WorkerPool::StopWorkers() {
  // Every worker is told first, so the waits overlap rather than add up.
  for (auto& slot : slots_) slot->worker->RequestStop();
  for (auto& slot : slots_) {
    if (slot->done.Wait(std::chrono::milliseconds(g_stopLimitMs.load()))) {
      if (slot->thread.joinable()) slot->thread.join();
    } else {
      MessageSink::Deliver(messageSink_, kStopTimeoutText, MessageIcon::kError);
      if (slot->thread.joinable()) slot->thread.detach();
    }
  }
  slots_.clear();
  workers_.clear();
}
