#pragma once
// Taking a lock that is held only for moments (a log line being written, a
// text being queued): the lock holder is usually done within microseconds,
// while putting the waiting thread to sleep and waking it again costs tens of
// microseconds. So the waiter first tries again and again for a short while,
// awake, and only then waits as it would have anyway.

#include <chrono>
#include <thread>

namespace korvane {

namespace brief_spin {

// How long a waiter stays awake before it sleeps.
inline constexpr std::chrono::microseconds kAwake{50};

// Whether staying awake can help: with a single CPU the holder cannot run
// while the waiter spins.
bool Helps();

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Tries `lockable.try_lock()` for at most `limit` without sleeping; true when
// the lock was taken.
template <class Lockable>
bool TryLockAwake(Lockable& lockable, std::chrono::microseconds limit = kAwake) {
  if (lockable.try_lock()) return true;
  if (!Helps()) return false;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (int i = 0; i < 32; ++i) {
      Pause();
      if (lockable.try_lock()) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::yield();
  }
}

// As try_lock_for(limit) on a timed mutex, awake for its first moments.
template <class TimedMutex, class Rep, class Period>
bool TryLockFor(TimedMutex& mutex, std::chrono::duration<Rep, Period> limit) {
  return TryLockAwake(mutex) || mutex.try_lock_for(limit);
}

}  // namespace brief_spin

}  // namespace korvane
