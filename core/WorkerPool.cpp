#include "core/WorkerPool.h"

#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/MessageLanguage.h"

namespace korvane {

namespace {

std::atomic<long> g_stopLimitMs{10000};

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

// The C library keeps the pages of the blocks a burst of connections freed
// in its heaps; once every worker is idle again they are handed back to the
// system, at most once in this long. (What each thread keeps cached for its
// next allocations stays with it.)
constexpr std::chrono::seconds kHeapTrimInterval{1};

}  // namespace

// How many workers serve a connection now, and when the heaps were last
// handed back; shared by the pool's workers.
struct WorkerPool::HeapCare {
  std::atomic<int> busy{0};
  std::atomic<std::int64_t> trimmedAt{0};  // steady clock, in nanoseconds

  // On a worker's thread once its connection is closed.
  void NoteIdle() {
    if (busy.load() != 0) return;
    const std::int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::int64_t last = trimmedAt.load();
    const std::int64_t interval = std::chrono::nanoseconds(kHeapTrimInterval).count();
    if (now - last < interval || !trimmedAt.compare_exchange_strong(last, now)) return;
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    // (A sanitized build allocates with the sanitizer's own heap: the C
    // library's heaps were never set up, and trimming them would fault.)
    ::malloc_trim(0);
#endif
  }
};

struct WorkerPool::Slot {
  std::shared_ptr<ProxyWorker> worker;
  std::thread thread;
  ManualResetEvent done{false};  // set by the thread as its last step
};

WorkerPool::WorkerPool() : heapCare_(std::make_shared<HeapCare>()) {}

WorkerPool::~WorkerPool() {
  StopListener();
  StopWorkers();
}

void WorkerPool::SetRequestHandler(RequestHandler handler) { handler_ = std::move(handler); }

void WorkerPool::SetMessageSink(MessageSink* sink) { messageSink_ = sink; }

void WorkerPool::SetStopLimit(std::chrono::milliseconds limit) {
  g_stopLimitMs.store(static_cast<long>(limit.count()));
}

std::chrono::milliseconds WorkerPool::StopLimit() {
  return std::chrono::milliseconds(g_stopLimitMs.load());
}

bool WorkerPool::StartWorkers(int n) {
  if (!workers_.empty() || n < 1) return false;
  slots_.clear();
  workers_.clear();
  slots_.reserve(static_cast<std::size_t>(n));
  workers_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    auto slot = std::make_shared<Slot>();
    slot->worker = std::make_shared<ProxyWorker>(CountedHandler(),
                                                 [care = heapCare_] { care->NoteIdle(); });
    if (point_) slot->worker->Watch(point_);
    try {
      // The thread shares the slot, so a worker still running after the stop
      // limit keeps its objects until it ends.
      slot->thread = std::thread([slot] {
        slot->worker->Run();
        slot->done.Set();
      });
    } catch (const std::system_error&) {
      return false;
    }
    workers_.push_back(slot->worker);
    slots_.push_back(std::move(slot));
  }
  return true;
}

RequestHandler WorkerPool::CountedHandler() const {
  if (!handler_) return {};
  return [care = heapCare_, handler = handler_](ProxyWorker& worker) {
    struct Busy {
      std::atomic<int>& count;
      explicit Busy(std::atomic<int>& c) : count(c) { count.fetch_add(1); }
      ~Busy() { count.fetch_sub(1); }
    } busy(care->busy);
    return handler(worker);
  };
}

bool WorkerPool::StartListener(const std::string& portText) {
  if (point_) return false;
  auto point = std::make_shared<AcceptPoint>();
  if (point->queueHandle() < 0 || point->stopHandle() < 0) return false;
  std::uint16_t port = 0;
  // Text that is no port is refused rather than bound to some other port;
  // like a port in use, it leaves the pool without a listener.
  listenError_ = 0;
  errno = 0;
  if (!ParsePort(portText, port)) {
    listenError_ = EINVAL;
  } else if (point->Open(port, workerCount())) {
    for (auto& worker : workers_) worker->Watch(point);
  } else {
    listenError_ = errno != 0 ? errno : EADDRINUSE;
  }
  point_ = std::move(point);
  return true;
}

bool WorkerPool::IsListening() const { return point_ && point_->IsOpen(); }

std::uint16_t WorkerPool::ListeningPort() const { return point_ ? point_->port() : 0; }

void WorkerPool::Offer(SocketHandle handle, std::unique_ptr<CarriedState> carried) {
  if (point_) {
    point_->Offer(handle, std::move(carried));
  } else if (handle != kNoSocket) {
    ::close(handle);
  }
}

void WorkerPool::StopListener() {
  if (!point_) return;
  // Every watching worker wakes and lets go of the point; the last one to do
  // so closes its descriptors.
  point_->Close();
  point_.reset();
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

}  // namespace korvane
