// Taking a briefly held lock awake before sleeping on it.
#include "base/BriefSpin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace korvane;

namespace {

using namespace std::chrono_literals;

TEST(BriefSpinTest, TakesAFreeLockAndGivesUpOnAHeldOne) {
  std::timed_mutex lock;
  ASSERT_TRUE(brief_spin::TryLockAwake(lock));
  // Held by this thread: another one cannot take it, awake or asleep.
  bool taken = true;
  std::thread other([&] {
    taken = brief_spin::TryLockAwake(lock, 2ms) || brief_spin::TryLockFor(lock, 5ms);
  });
  other.join();
  EXPECT_FALSE(taken);
  lock.unlock();
}

TEST(BriefSpinTest, TakesALockReleasedWhileItWaits) {
  std::timed_mutex lock;
  lock.lock();
  std::atomic<bool> waiting{false};
  bool taken = false;
  std::thread other([&] {
    waiting = true;
    taken = brief_spin::TryLockFor(lock, 5s);
    if (taken) lock.unlock();
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(1ms);
  lock.unlock();
  other.join();
  EXPECT_TRUE(taken);
}

}  // namespace
