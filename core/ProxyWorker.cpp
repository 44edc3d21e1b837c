#include "core/ProxyWorker.h"

#include <unistd.h>

#include <mutex>

#include "base/BriefSpin.h"

namespace {
std::atomic<long> g_handOverLimitMs{10000};
constexpr std::chrono::milliseconds kWakeSlice{1000};
// A hand-over is over within microseconds when both threads are awake:
// putting a thread to sleep and waking it again costs more than that, so
// each side first looks for the other's step for a short while without
// sleeping. A worker that has just served a connection looks for the next
// offer a little longer: under load it comes before that, and browsers open
// their connections in bursts (a client that connects again at once is
// often offered to the next worker while this one still publishes its copy:
// 500 us keep that one awake too). With a single CPU looking would only
// take time from the other side, so then nobody does.
constexpr std::chrono::microseconds kAckSpin{200};
constexpr std::chrono::microseconds kNextOfferSpin{500};
}  // namespace

void ProxyWorker::SetHandOverLimit(std::chrono::milliseconds limit) {
  g_handOverLimitMs.store(static_cast<long>(limit.count()));
}

ProxyWorker::ProxyWorker(RequestHandler handler, std::function<void()> onIdle)
    : handler_(std::move(handler)), onIdle_(std::move(onIdle)) {}

ProxyWorker::~ProxyWorker() { CloseAll(); }

bool ProxyWorker::Assign(SocketHandle handle) {
  // A busy worker is passed over without waiting for its lock, which it may
  // hold while it closes its connections; the look under the lock decides.
  if (!idleEvent.IsSet()) return false;
  std::lock_guard<std::recursive_mutex> hold(workerLock);
  if (!idleEvent.IsSet()) return false;
  CloseAll();  // whatever a previous connection left
  pendingHandle = handle;
  pendingOffered.store(true);
  wakeEvent.Set();
  // The worker acknowledges by clearing idleEvent; it does so before it needs
  // workerLock, so waiting here with the lock held cannot deadlock.
  if ((brief_spin::Helps() && idleEvent.SpinFor(false, kAckSpin)) ||
      idleEvent.WaitCleared(std::chrono::milliseconds(g_handOverLimitMs.load())))
    return true;
  // No acknowledgement: drop the connection without a response.
  CloseAll();
  idleEvent.Set();
  return true;
}

int ProxyWorker::Run() {
  bool justServed = false;
  while (!stopRequested.load()) {
    const bool offered = justServed && brief_spin::Helps() && wakeEvent.SpinFor(true, kNextOfferSpin);
    justServed = false;
    if (!offered && !wakeEvent.Wait(kWakeSlice)) continue;  // only to look at stopRequested
    idleEvent.Reset();  // the acknowledgement the listener waits for
    if (stopRequested.load()) break;
    if (TakeOver()) {
      ServeRequest();
      CloseAll();
      justServed = true;
    }
    wakeEvent.Reset();
    idleEvent.Set();
    // An offer may have arrived between the two steps above (after a dropped
    // hand-over the listener may offer again before this iteration ends): do
    // not lose its wake-up.
    if (pendingOffered.load()) wakeEvent.Set();
    if (onIdle_) onIdle_();
  }
  CloseAll();
  return 0;
}

bool ProxyWorker::TakeOver() {
  // The listener holds the lock until it has seen the acknowledgement, which
  // is a moment from now: wait for it awake rather than asleep.
  std::unique_lock<std::recursive_mutex> hold(workerLock, std::defer_lock);
  if (!brief_spin::TryLockAwake(hold, kAckSpin)) hold.lock();
  if (pendingHandle == kNoSocket) return false;
  if (!clientSocket.Attach(pendingHandle)) {
    pendingOffered.store(false);  // not offered again; CloseAll closes it later
    return false;
  }
  pendingHandle = kNoSocket;
  pendingOffered.store(false);
  return true;
}

void ProxyWorker::CloseAll() {
  std::lock_guard<std::recursive_mutex> hold(workerLock);
  serverSocket.Close();
  clientSocket.Close();
  if (pendingHandle != kNoSocket) {
    ::close(pendingHandle);
    pendingHandle = kNoSocket;
  }
  pendingOffered.store(false);
}

void ProxyWorker::RequestStop() {
  stopRequested.store(true);
  serverSocket.Abort();
  clientSocket.Abort();
  wakeEvent.Set();
}

int ProxyWorker::ServeRequest() {
  clientAddress.clear();
  serverHost.clear();
  serverPort = 0;
  if (!handler_) return 0;  // no pipeline installed: the connection is just closed
  return handler_(*this);
}
