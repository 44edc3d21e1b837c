/*
 * Checks which kept connections OriginPool hands back and which it closes, by putting one end of a
 * socket pair in the pool and watching the other. Times are passed to Put, Take and CloseIdle, so
 * idle expiry is reached without waiting. The last test gives the pool a running EventLoop instead
 * and stops it.
 */
#include "proxy/OriginPool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "net/EventLoop.h"

using namespace korvane;

namespace {

using Clock = OriginPool::Clock;

// One end of a connected socket pair stands for a kept server connection;
// the test holds the other end (the "server").
struct Pair {
  Pair() { EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds)); }
  // fds[0] is left alone here: Put hands it to the pool, and a test that takes it back closes it
  // itself.
  ~Pair() {
    if (fds[1] >= 0) ::close(fds[1]);
  }
  // Whether the pool has closed its end.
  bool ClosedByPool() const {
    char c;
    // A read of 0 means end of stream. MSG_DONTWAIT turns a connection that is open but quiet into
    // -1 instead of a hang.
    return ::recv(fds[1], &c, 1, MSG_DONTWAIT) == 0;
  }
  int fds[2] = {-1, -1};
};

TEST(OriginPoolTest, KeptConnectionsGoBackToTheirOwnHostNewestFirst) {
  const auto pool = OriginPool::Create(nullptr);
  const Clock::time_point t0 = Clock::now();
  Pair a, b, c;
  pool->Put("h", 80, a.fds[0], t0);
  pool->Put("h", 80, b.fds[0], t0);
  pool->Put("h", 81, c.fds[0], t0);
  EXPECT_EQ(kNoSocket, pool->Take("other", 80, t0));
  EXPECT_EQ(b.fds[0], pool->Take("h", 80, t0));
  EXPECT_EQ(a.fds[0], pool->Take("h", 80, t0));
  EXPECT_EQ(kNoSocket, pool->Take("h", 80, t0));
  EXPECT_EQ(1, pool->IdleCount());
  ::close(a.fds[0]);
  ::close(b.fds[0]);
}

TEST(OriginPoolTest, LimitsPerHostAndInAllCloseTheOldest) {
  const auto pool = OriginPool::Create(nullptr);
  const Clock::time_point t0 = Clock::now();
  std::vector<Pair> pairs(OriginPool::kTotal + 2);
  // One more than the host limit goes in, so pair 0, the oldest, is pushed out.
  for (int i = 0; i <= OriginPool::kPerHost; ++i) pool->Put("h", 80, pairs[i].fds[0], t0);
  EXPECT_TRUE(pairs[0].ClosedByPool());
  EXPECT_FALSE(pairs[1].ClosedByPool());
  EXPECT_EQ(OriginPool::kPerHost, pool->IdleCount());
  // Pairs 1 .. kPerHost are kept; the rest fill the pool and one more.
  for (int i = OriginPool::kPerHost + 1; i <= OriginPool::kTotal + 1; ++i)
    pool->Put("host" + std::to_string(i), 80, pairs[i].fds[0], t0);
  EXPECT_EQ(OriginPool::kTotal, pool->IdleCount());
  EXPECT_TRUE(pairs[1].ClosedByPool());
  EXPECT_FALSE(pairs[2].ClosedByPool());
}

TEST(OriginPoolTest, IdleOrClosedByTheServerIsNeverHandedOut) {
  const auto pool = OriginPool::Create(nullptr);
  const Clock::time_point t0 = Clock::now();
  Pair old, closed, spoke, fresh;
  pool->Put("h", 80, old.fds[0], t0);
  pool->Put("h", 80, closed.fds[0], t0 + std::chrono::seconds(20));
  pool->Put("h", 80, spoke.fds[0], t0 + std::chrono::seconds(20));
  ::close(closed.fds[1]);
  closed.fds[1] = -1;
  ASSERT_EQ(1, ::send(spoke.fds[1], "x", 1, 0));
  // The old connection is one second past the limit, while the other two are 19 seconds short of
  // it and must be refused for their state.
  const Clock::time_point later = t0 + OriginPool::kIdleLimit + std::chrono::seconds(1);
  EXPECT_EQ(kNoSocket, pool->Take("h", 80, later));
  EXPECT_EQ(0, pool->IdleCount());
  EXPECT_TRUE(old.ClosedByPool());

  pool->Put("h", 80, fresh.fds[0], t0);
  // An age of exactly kIdleLimit already counts as expired.
  EXPECT_FALSE(pool->CloseIdle(t0 + OriginPool::kIdleLimit).has_value());
  EXPECT_TRUE(fresh.ClosedByPool());
}

TEST(OriginPoolTest, TheLoopSweepsAndItsStopClosesEverything) {
  EventLoop loop;
  ASSERT_TRUE(loop.Start());
  const auto pool = OriginPool::Create(&loop);
  Pair kept;
  pool->Put("h", 80, kept.fds[0]);
  loop.Stop();
  EXPECT_EQ(0, pool->IdleCount());
  EXPECT_TRUE(kept.ClosedByPool());
}

}  // namespace
