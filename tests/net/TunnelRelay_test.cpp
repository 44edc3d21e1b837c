#include "net/TunnelRelay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/EventLoop.h"
#include "support/TcpPair.h"

using namespace korvane;

namespace {

using namespace std::chrono_literals;

// A body that differs at every position modulo 251, so a misplaced chunk
// shows.
std::string Pattern(std::size_t n, char salt) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(salt + (i % 251));
  return s;
}

// Collects the end reports of the tunnels.
struct Ends {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TunnelTotals> seen;  // guarded by mutex

  TunnelRelay::EndCallback Callback() {
    return [this](const TunnelTotals& t) {
      {
        std::lock_guard<std::mutex> hold(mutex);
        seen.push_back(t);
      }
      changed.notify_all();
    };
  }
  bool WaitFor(std::size_t n, std::chrono::milliseconds limit = 20s) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, limit, [&] { return seen.size() >= n; });
  }
};

// One tunnel between a test "browser" and a test "server".
struct Ends2 {
  ktest::TcpPair browser;  // near: the browser, far: handed to the relay
  ktest::TcpPair server;   // near: the server, far: handed to the relay
  bool Open(bool ipv6 = false) { return browser.Open(ipv6) && server.Open(ipv6); }
};

class TunnelRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(loop.Start()); }
  std::chrono::milliseconds idle{60000};
  EventLoop loop;
  TunnelRelay relay{loop, [this] { return idle; }};
  Ends ends;
};

TEST_F(TunnelRelayTest, RelaysTenMegabytesBothWaysAndPassesBothHalfCloses) {
  Ends2 t;
  ASSERT_TRUE(t.Open());
  ASSERT_TRUE(relay.Reserve(4));
  ASSERT_TRUE(relay.Open(t.browser.far, t.server.far, ends.Callback()));

  const std::string up = Pattern(10 * 1024 * 1024, 'a');
  const std::string down = Pattern(10 * 1024 * 1024 + 7, 'A');
  std::string atServer, atBrowser;
  // Both directions at once, each end reading while it writes: a relay that
  // served one side at a time would stall with both windows full.
  std::thread browserSends([&] {
    EXPECT_TRUE(ktest::SendAll(t.browser.near, up));
    ::shutdown(t.browser.near, SHUT_WR);
  });
  std::thread serverSends([&] {
    EXPECT_TRUE(ktest::SendAll(t.server.near, down));
    ::shutdown(t.server.near, SHUT_WR);
  });
  std::thread browserReads([&] { atBrowser = ktest::ReadToEnd(t.browser.near); });
  atServer = ktest::ReadToEnd(t.server.near);
  browserSends.join();
  serverSends.join();
  browserReads.join();
  EXPECT_TRUE(atServer == up) << "server got " << atServer.size() << " bytes";
  EXPECT_TRUE(atBrowser == down) << "browser got " << atBrowser.size() << " bytes";

  ASSERT_TRUE(ends.WaitFor(1));
  EXPECT_EQ(static_cast<std::int64_t>(up.size()), ends.seen[0].sent);
  EXPECT_EQ(static_cast<std::int64_t>(down.size()), ends.seen[0].received);
  EXPECT_EQ(TunnelEnd::kClosed, ends.seen[0].end);
  EXPECT_EQ(0, relay.OpenCount());
}

TEST_F(TunnelRelayTest, HalfCloseOfOneSideLeavesTheOtherDirectionOpen) {
  Ends2 t;
  ASSERT_TRUE(t.Open());
  ASSERT_TRUE(relay.Reserve(4));
  ASSERT_TRUE(relay.Open(t.browser.far, t.server.far, ends.Callback()));
  ASSERT_TRUE(ktest::SendAll(t.browser.near, "request"));
  ::shutdown(t.browser.near, SHUT_WR);
  // The server reads the bytes, then the end of the browser's sending.
  EXPECT_EQ("request", ktest::ReadToEnd(t.server.near));
  EXPECT_EQ(1, relay.OpenCount());
  // It still answers, and the browser still receives.
  ASSERT_TRUE(ktest::SendAll(t.server.near, "answer"));
  char buf[16];
  ASSERT_EQ(6, ::recv(t.browser.near, buf, sizeof buf, 0));
  EXPECT_EQ("answer", std::string(buf, 6));
  ::shutdown(t.server.near, SHUT_WR);
  EXPECT_EQ("", ktest::ReadToEnd(t.browser.near));
  ASSERT_TRUE(ends.WaitFor(1));
  EXPECT_EQ(TunnelEnd::kClosed, ends.seen[0].end);
  EXPECT_EQ(7, ends.seen[0].sent);
  EXPECT_EQ(6, ends.seen[0].received);
}

TEST_F(TunnelRelayTest, ResetOfOneSideEndsTheTunnel) {
  Ends2 t;
  ASSERT_TRUE(t.Open());
  ASSERT_TRUE(relay.Reserve(4));
  ASSERT_TRUE(relay.Open(t.browser.far, t.server.far, ends.Callback()));
  linger reset{1, 0};
  ::setsockopt(t.server.near, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(t.server.near);
  t.server.near = -1;
  ASSERT_TRUE(ends.WaitFor(1));
  EXPECT_NE(TunnelEnd::kStopped, ends.seen[0].end);
  EXPECT_EQ("", ktest::ReadToEnd(t.browser.near));  // closed, not left hanging
}

TEST_F(TunnelRelayTest, IdleTunnelIsClosedAfterTheLimitAndTrafficPostponesIt) {
  idle = 300ms;
  Ends2 t;
  ASSERT_TRUE(t.Open());
  ASSERT_TRUE(relay.Reserve(4));
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(relay.Open(t.browser.far, t.server.far, ends.Callback()));
  // Traffic at 200 ms moves the end to 500 ms or later.
  std::this_thread::sleep_until(opened + 200ms);
  ASSERT_TRUE(ktest::SendAll(t.browser.near, "x"));
  char c;
  ASSERT_EQ(1, ::recv(t.server.near, &c, 1, 0));
  ASSERT_TRUE(ends.WaitFor(1, 10s));
  EXPECT_GE(std::chrono::steady_clock::now() - opened, 500ms);
  EXPECT_EQ(TunnelEnd::kIdle, ends.seen[0].end);
  EXPECT_EQ("", ktest::ReadToEnd(t.browser.near));
  EXPECT_EQ("", ktest::ReadToEnd(t.server.near));
}

TEST_F(TunnelRelayTest, ReserveHoldsPlacesUpToTheLimit) {
  ASSERT_TRUE(relay.Reserve(2));
  ASSERT_TRUE(relay.Reserve(2));
  EXPECT_FALSE(relay.Reserve(2));
  relay.Unreserve();
  EXPECT_TRUE(relay.Reserve(2));
}

TEST_F(TunnelRelayTest, StopClosesEveryTunnelAndReportsIt) {
  std::vector<std::unique_ptr<Ends2>> tunnels;
  for (int i = 0; i < 5; ++i) {
    tunnels.push_back(std::make_unique<Ends2>());
    ASSERT_TRUE(tunnels.back()->Open());
    ASSERT_TRUE(relay.Reserve(8));
    ASSERT_TRUE(relay.Open(tunnels.back()->browser.far, tunnels.back()->server.far, ends.Callback()));
  }
  loop.Stop(5s);
  // Every tunnel was reported (with the stop as its reason) before Stop
  // returned, and every socket is closed.
  ASSERT_EQ(5u, ends.seen.size());
  for (const auto& e : ends.seen) EXPECT_EQ(TunnelEnd::kStopped, e.end);
  for (auto& t : tunnels) {
    EXPECT_EQ("", ktest::ReadToEnd(t->browser.near));
    EXPECT_EQ("", ktest::ReadToEnd(t->server.near));
  }
  EXPECT_EQ(0, relay.OpenCount());
  // After the stop nothing is taken: the handles are closed at once.
  Ends2 late;
  ASSERT_TRUE(late.Open());
  ASSERT_TRUE(relay.Reserve(8));
  EXPECT_FALSE(relay.Open(late.browser.far, late.server.far, ends.Callback()));
  EXPECT_EQ(6u, ends.seen.size());
  EXPECT_EQ("", ktest::ReadToEnd(late.browser.near));
}

TEST(EventLoopWatch, ReadableIdleAndStopEachEndAWatch) {
  EventLoop loop;
  ASSERT_TRUE(loop.Start());
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<EventLoop::WatchEnd> seen;
  auto record = [&](EventLoop::WatchEnd end) {
    {
      std::lock_guard<std::mutex> hold(mutex);
      seen.push_back(end);
    }
    changed.notify_all();
  };
  auto waitFor = [&](std::size_t n) {
    std::unique_lock<std::mutex> hold(mutex);
    return changed.wait_for(hold, 10s, [&] { return seen.size() >= n; });
  };

  ktest::TcpPair readable, silent, parked;
  ASSERT_TRUE(readable.Open() && silent.Open() && parked.Open());
  ASSERT_TRUE(loop.WatchReadable(readable.far, 60s, record));
  ASSERT_TRUE(ktest::SendAll(readable.near, "GET"));
  ASSERT_TRUE(waitFor(1));
  EXPECT_EQ(EventLoop::WatchEnd::kReadable, seen[0]);

  ASSERT_TRUE(loop.WatchReadable(silent.far, 50ms, record));
  ASSERT_TRUE(waitFor(2));
  EXPECT_EQ(EventLoop::WatchEnd::kIdle, seen[1]);

  ASSERT_TRUE(loop.WatchReadable(parked.far, 60s, record));
  loop.Stop(5s);
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ(EventLoop::WatchEnd::kStopped, seen[2]);
  EXPECT_FALSE(loop.Post([] {}));
  // The watched handles stay the caller's.
  for (int fd : {readable.far, silent.far, parked.far}) EXPECT_EQ(0, ::close(fd));
}

TEST(EventLoopTimers, TimersRunInDeadlineOrderAndCancelledOnesNever) {
  EventLoop loop;
  ASSERT_TRUE(loop.Start());
  std::mutex mutex;
  std::condition_variable changed;
  std::string order;
  ASSERT_TRUE(loop.Post([&] {
    const auto now = EventLoop::Clock::now();
    loop.AddTimer(now + 60ms, [&] {
      std::lock_guard<std::mutex> hold(mutex);
      order += "b";
      changed.notify_all();
    });
    const auto cancelled = loop.AddTimer(now + 30ms, [&] { order += "x"; });
    loop.AddTimer(now + 20ms, [&] {
      std::lock_guard<std::mutex> hold(mutex);
      order += "a";
    });
    loop.CancelTimer(cancelled);
  }));
  std::unique_lock<std::mutex> hold(mutex);
  ASSERT_TRUE(changed.wait_for(hold, 10s, [&] { return order.size() >= 2; }));
  EXPECT_EQ("ab", order);
}

}  // namespace
