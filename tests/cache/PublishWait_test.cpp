#include "cache/PublishWait.h"

#include <atomic>
#include <memory>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

using std::chrono::milliseconds;

// A look-up for a copy being published waits until the publish has ended;
// one for another copy, or after the end, does not wait at all.
TEST(PublishWaitTest, ALookUpWaitsForTheSameCopyOnly) {
  PublishWait wait;
  auto publishing = std::make_unique<PublishWait::Running>(wait, "/c/h/a");
  EXPECT_FALSE(wait.WaitIfRunning("/c/h/b", milliseconds(20000)));
  EXPECT_FALSE(wait.WaitIfRunning("/c/h/a.Hhd", milliseconds(20000)));

  std::atomic<bool> ended{false};
  std::atomic<bool> sawEnd{false};
  std::thread reader([&] {
    wait.WaitIfRunning("/c/h/a", milliseconds(20000));
    sawEnd = ended.load();
  });
  // The reader may or may not be waiting yet: either way it returns only
  // once the publish has ended (well before its limit).
  ended = true;
  publishing->End();
  reader.join();
  EXPECT_TRUE(sawEnd);
  EXPECT_FALSE(wait.WaitIfRunning("/c/h/a", milliseconds(20000)));

  // Two publishes of one path (two processes' names never meet here, but
  // one store after another may overlap its end): each end takes one.
  PublishWait::Running first(wait, "/c/h/a");
  PublishWait::Running second(wait, "/c/h/a");
  first.End();
  EXPECT_TRUE(wait.WaitIfRunning("/c/h/a", milliseconds(1)));
  second.End();
  EXPECT_FALSE(wait.WaitIfRunning("/c/h/a", milliseconds(1)));
  PublishWait::Running nothing(wait, "");
  EXPECT_FALSE(wait.WaitIfRunning("", milliseconds(1)));
}

}  // namespace
