#include "base/ManualResetEvent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace korvane;

namespace {

using namespace std::chrono_literals;

TEST(ManualResetEventTest, StaysSignalledUntilResetAndWakesEveryWaiter) {
  ManualResetEvent event;
  EXPECT_FALSE(event.IsSet());
  EXPECT_FALSE(event.Wait(10ms));  // times out
  std::atomic<int> woken{0};
  std::thread a([&] { woken += event.Wait(5s) ? 1 : 0; });
  std::thread b([&] { woken += event.Wait(5s) ? 1 : 0; });
  event.Set();
  a.join();
  b.join();
  EXPECT_EQ(2, woken.load());
  EXPECT_TRUE(event.Wait(0ms));  // manual reset: still signalled
  event.Reset();
  EXPECT_FALSE(event.IsSet());
}

TEST(ManualResetEventTest, WaitClearedSeesTheReset) {
  ManualResetEvent event(true);
  EXPECT_FALSE(event.WaitCleared(10ms));
  std::thread resetter([&] {
    std::this_thread::sleep_for(10ms);
    event.Reset();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(event.WaitCleared(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  resetter.join();
}

TEST(ManualResetEventTest, SpinForSeesEitherEdgeAndGivesUpAtItsLimit) {
  ManualResetEvent event;
  EXPECT_TRUE(event.SpinFor(false, 0us));  // already in the wanted state
  EXPECT_FALSE(event.SpinFor(true, 2ms));  // nobody sets it
  // Set on another thread while spinning; the limit is far above what the
  // step takes, so only a spin that misses the change runs into it.
  std::thread setter([&] {
    std::this_thread::sleep_for(1ms);
    event.Set();
  });
  EXPECT_TRUE(event.SpinFor(true, 5s));
  setter.join();
  std::thread resetter([&] {
    std::this_thread::sleep_for(1ms);
    event.Reset();
  });
  EXPECT_TRUE(event.SpinFor(false, 5s));
  resetter.join();
  EXPECT_FALSE(event.IsSet());
}

}  // namespace
