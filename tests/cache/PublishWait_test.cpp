#include "cache/PublishWait.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

using namespace korvane;

namespace {

using std::chrono::milliseconds;

// A publish is known from its start to its end, for its own path only; a
// wait for it returns once it has ended, and each of two overlapping
// publishes of one path counts.
TEST(PublishWaitTest, APublishIsKnownUntilItEndsAndAWaitEndsWithIt) {
  PublishWait wait;
  auto publishing = std::make_unique<PublishWait::Running>(wait, "/c/h/a");
  EXPECT_TRUE(wait.IsRunning("/c/h/a"));
  EXPECT_FALSE(wait.IsRunning("/c/h/b"));
  EXPECT_FALSE(wait.IsRunning("/c/h/a.Hhd"));
  EXPECT_FALSE(wait.WaitForEnd("/c/h/a", milliseconds(1))) << "still running";

  std::atomic<bool> ended{false};
  std::atomic<bool> sawEnd{false};
  std::thread reader([&] {
    EXPECT_TRUE(wait.WaitForEnd("/c/h/a", milliseconds(20000)));
    sawEnd = ended.load();
  });
  // The reader may or may not be waiting yet: either way it returns only
  // once the publish has ended (well before its limit).
  ended = true;
  publishing->End();
  reader.join();
  EXPECT_TRUE(sawEnd);
  EXPECT_FALSE(wait.IsRunning("/c/h/a"));

  PublishWait::Running first(wait, "/c/h/a");
  PublishWait::Running second(wait, "/c/h/a");
  first.End();
  EXPECT_TRUE(wait.IsRunning("/c/h/a"));
  second.End();
  EXPECT_FALSE(wait.IsRunning("/c/h/a"));
  PublishWait::Running nothing(wait, "");
  EXPECT_FALSE(wait.IsRunning(""));
}

}  // namespace
