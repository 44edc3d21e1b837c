/*
 * Keeps one flag under a mutex and announces both its rise and its clearing on one condition
 * variable, so threads can wait with a time limit for either state.
 */
#include "core/ManualResetEvent.h"

void ManualResetEvent::Set() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (signalled_) return;
    signalled_ = true;
  }
  // Waiters for either state share this variable, so all are woken and each rechecks its own
  // condition.
  changed_.notify_all();
}

void ManualResetEvent::Reset() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!signalled_) return;
    signalled_ = false;
  }
  // Someone may be waiting for the event to clear (the listener watching for
  // an acknowledgement).
  changed_.notify_all();
}

bool ManualResetEvent::IsSet() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return signalled_;
}

bool ManualResetEvent::Wait(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  // The flag is tested before sleeping, so an event already set returns true at once, even with a
  // zero timeout.
  return changed_.wait_for(hold, timeout, [this] { return signalled_; });
}

bool ManualResetEvent::WaitCleared(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return changed_.wait_for(hold, timeout, [this] { return !signalled_; });
}
