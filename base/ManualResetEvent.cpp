#include "base/ManualResetEvent.h"

#include <thread>

#include "base/BriefSpin.h"

namespace korvane {

void ManualResetEvent::Set() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (signalled_) return;
    signalled_ = true;
    seen_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void ManualResetEvent::Reset() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!signalled_) return;
    signalled_ = false;
    seen_.store(false, std::memory_order_release);
  }
  // Someone may be waiting for the event to clear (the listener watching for
  // an acknowledgement).
  changed_.notify_all();
}

bool ManualResetEvent::IsSet() const { return seen_.load(std::memory_order_acquire); }

bool ManualResetEvent::Wait(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [this] { return signalled_; });
}

bool ManualResetEvent::WaitCleared(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [this] { return !signalled_; });
}

bool ManualResetEvent::SpinFor(bool wanted, std::chrono::microseconds limit) const {
  if (seen_.load(std::memory_order_acquire) == wanted) return true;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (seen_.load(std::memory_order_acquire) == wanted) return true;
      brief_spin::Pause();
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    // Lets a thread that shares this CPU (perhaps the one being waited for)
    // run in between.
    std::this_thread::yield();
  }
}

}  // namespace korvane
