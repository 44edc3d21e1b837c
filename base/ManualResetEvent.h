#pragma once
// A manual-reset event: once Set it stays signalled, waking every waiter,
// until Reset. Waiters may also wait for the opposite edge (WaitCleared),
// which is how the listener sees a worker acknowledge a hand-over without
// polling.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvane {

class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initiallySet = false)
      : signalled_(initiallySet), seen_(initiallySet) {}
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  void Set();
  void Reset();
  // Zero-time look at the state.
  [[nodiscard]] bool IsSet() const;
  // Waits until signalled; true when signalled, false after `timeout`.
  bool Wait(std::chrono::milliseconds timeout) const;
  // Waits until not signalled; true when cleared, false after `timeout`.
  bool WaitCleared(std::chrono::milliseconds timeout) const;
  // Looks at the state again and again, without sleeping, for at most
  // `limit`: true as soon as it is `wanted`. For a wait that is usually
  // over within microseconds, where putting the thread to sleep and waking it
  // would cost more than the wait itself.
  bool SpinFor(bool wanted, std::chrono::microseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool signalled_;  // guarded by mutex_
  // The same state, for looks that take no lock (written under mutex_).
  std::atomic<bool> seen_;
};

}  // namespace korvane
