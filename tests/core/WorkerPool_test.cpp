#include "core/WorkerPool.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/ManualResetEvent.h"
#include "support/LoopbackPair.h"

using namespace korvane;

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::atomic<int> g_timeout{120};
int TestTimeout() { return g_timeout.load(); }

class PoolMessageSink : public MessageSink {
 public:
  void ShowMessage(const std::string& text, MessageIcon icon) override {
    std::lock_guard<std::mutex> hold(mutex);
    texts.push_back(text);
    icons.push_back(icon);
  }
  std::mutex mutex;
  std::vector<std::string> texts;
  std::vector<MessageIcon> icons;
};

// Reads one line from the browser and answers "<id>:<line>", so a test can see
// which connection was served and in which order.
class WorkerPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loopback::BindLoopbackOnly();
    g_timeout = 120;
    NetSocket::SetTimeoutSource(&TestTimeout);
    pool.SetMessageSink(&sink);
  }
  void TearDown() override {
    pool.StopListener();
    pool.StopWorkers();
    NetSocket::SetTimeoutSource(nullptr);
    WorkerPool::SetStopLimit(10000ms);
  }
  void StartPool(int workers, RequestHandler handler) {
    pool.SetRequestHandler(std::move(handler));
    ASSERT_EQ(1, pool.StartWorkers(workers));
    ASSERT_EQ(1, pool.StartListener("0"));
    ASSERT_EQ(1, pool.IsListening());
    port = pool.ListeningPort();
    ASSERT_NE(0, port);
  }
  static std::string ReadLine(ProxyWorker& w) {
    std::string line;
    char c = 0;
    while (w.clientSocket.Receive(&c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  PoolMessageSink sink;
  WorkerPool pool;
  std::uint16_t port = 0;
};

TEST_F(WorkerPoolTest, EachConnectionIsServedAndThenClosed) {
  std::atomic<int> served{0};
  StartPool(2, [&](ProxyWorker& w) {
    std::string line = ReadLine(w);
    std::string reply = "echo:" + line;
    w.clientSocket.Send(reply.data(), static_cast<int>(reply.size()));
    ++served;
    return 1;
  });
  for (int i = 0; i < 5; ++i) {
    int fd = loopback::ConnectRaw(port);
    ASSERT_GE(fd, 0);
    std::string request = "req" + std::to_string(i) + "\n";
    ASSERT_EQ(static_cast<ssize_t>(request.size()), ::send(fd, request.data(), request.size(), 0));
    // The worker closes the connection after its one request.
    EXPECT_EQ("echo:req" + std::to_string(i), loopback::ReadAll(fd));
    ::close(fd);
  }
  EXPECT_EQ(5, served.load());
}

TEST_F(WorkerPoolTest, WithOneWorkerASecondConnectionWaitsItsTurn) {
  ManualResetEvent release;
  std::mutex orderLock;
  std::vector<std::string> order;
  StartPool(1, [&](ProxyWorker& w) {
    std::string line = ReadLine(w);
    {
      std::lock_guard<std::mutex> hold(orderLock);
      order.push_back(line);
    }
    if (line == "first") release.Wait(5s);
    w.clientSocket.Send("done", 4);
    return 1;
  });
  int first = loopback::ConnectRaw(port);
  ASSERT_EQ(6, ::send(first, "first\n", 6, 0));
  int second = loopback::ConnectRaw(port);
  ASSERT_GE(second, 0);  // taken from the system queue while the worker is busy
  ASSERT_EQ(7, ::send(second, "second\n", 7, 0));
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> hold(orderLock);
    EXPECT_EQ(std::vector<std::string>{"first"}, order);  // the second is not served yet
  }
  release.Set();
  EXPECT_EQ("done", loopback::ReadAll(first));
  EXPECT_EQ("done", loopback::ReadAll(second));  // served by the same worker afterwards
  std::lock_guard<std::mutex> hold(orderLock);
  EXPECT_EQ((std::vector<std::string>{"first", "second"}), order);
  ::close(first);
  ::close(second);
}

TEST_F(WorkerPoolTest, HandOverWaitsForNoTimer) {
  // A hand-over is a signal and an acknowledgement, no pauses: many short
  // connections one after another finish far below any 100 ms step.
  StartPool(2, [](ProxyWorker& w) {
    w.clientSocket.Send("k", 1);
    return 1;
  });
  auto start = SteadyClock::now();
  for (int i = 0; i < 50; ++i) {
    int fd = loopback::ConnectRaw(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ("k", loopback::ReadAll(fd));
    ::close(fd);
  }
  EXPECT_LT(SteadyClock::now() - start, 2500ms);  // 50 x 100 ms would be 5 s
}

TEST_F(WorkerPoolTest, ManyBrowsersAtOnceAreAllServed) {
  // More browsers than workers, all at once: every connection is handed over
  // exactly once and none is lost between the listener and the workers.
  std::atomic<int> served{0};
  StartPool(3, [&](ProxyWorker& w) {
    std::string line = ReadLine(w);
    w.clientSocket.Send(line.data(), static_cast<int>(line.size()));
    ++served;
    return 1;
  });
  constexpr int kBrowsers = 8, kEach = 25;
  std::atomic<int> good{0};
  std::vector<std::thread> browsers;
  for (int b = 0; b < kBrowsers; ++b) {
    browsers.emplace_back([&, b] {
      for (int i = 0; i < kEach; ++i) {
        int fd = loopback::ConnectRaw(port);
        if (fd < 0) continue;
        std::string id = std::to_string(b) + "-" + std::to_string(i);
        std::string line = id + "\n";
        if (::send(fd, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()) &&
            loopback::ReadAll(fd) == id) {
          ++good;
        }
        ::close(fd);
      }
    });
  }
  for (auto& t : browsers) t.join();
  EXPECT_EQ(kBrowsers * kEach, good.load());
  EXPECT_EQ(kBrowsers * kEach, served.load());
}

TEST_F(WorkerPoolTest, StopAbortsAWorkerInTheMiddleOfATransfer) {
  ManualResetEvent inside;
  std::atomic<int> result{1};
  StartPool(1, [&](ProxyWorker& w) {
    inside.Set();
    char c;
    result = w.clientSocket.Receive(&c, 1);  // the browser never sends
    return 1;
  });
  int fd = loopback::ConnectRaw(port);
  ASSERT_TRUE(inside.Wait(5s));
  auto start = SteadyClock::now();
  pool.StopListener();
  pool.StopWorkers();
  EXPECT_LT(SteadyClock::now() - start, 1500ms);
  EXPECT_EQ(kAborted, result.load());
  EXPECT_TRUE(sink.texts.empty());  // no time-out message
  EXPECT_EQ(0, pool.workerCount());
  ::close(fd);
}

TEST_F(WorkerPoolTest, StopWithEveryWorkerBusyDropsTheWaitingConnection) {
  ManualResetEvent inside;
  StartPool(1, [&](ProxyWorker& w) {
    inside.Set();
    char c;
    w.clientSocket.Receive(&c, 1);
    return 1;
  });
  int busy = loopback::ConnectRaw(port);
  ASSERT_TRUE(inside.Wait(5s));
  int waiting = loopback::ConnectRaw(port);
  ASSERT_GE(waiting, 0);
  std::this_thread::sleep_for(30ms);  // let the listener take it and offer it
  auto start = SteadyClock::now();
  pool.StopListener();
  EXPECT_LT(SteadyClock::now() - start, 1000ms);
  EXPECT_EQ(0, pool.IsListening());
  pool.StopWorkers();
  EXPECT_EQ("", loopback::ReadAll(waiting));  // closed without a byte
  ::close(busy);
  ::close(waiting);
}

TEST_F(WorkerPoolTest, AThreadStillRunningAfterTheStopLimitKeepsItsObjects) {
  WorkerPool::SetStopLimit(50ms);
  // Shared with the handler, which outlives this test's wait for it.
  auto inside = std::make_shared<ManualResetEvent>();
  auto release = std::make_shared<ManualResetEvent>();
  auto finished = std::make_shared<ManualResetEvent>();
  StartPool(1, [inside, release, finished](ProxyWorker& w) {
    inside->Set();
    release->Wait(10s);  // ignores the abort, as a stuck system call would
    // Touching the worker after the pool gave up on it must be safe.
    w.ioBuffer[0] = 'x';
    w.serverHost = "still here";
    finished->Set();
    return 1;
  });
  int fd = loopback::ConnectRaw(port);
  ASSERT_TRUE(inside->Wait(5s));
  pool.StopListener();
  pool.StopWorkers();
  ASSERT_EQ(1u, sink.texts.size());
  EXPECT_EQ("ソケット解放待ち処理がタイムアウトしました\n強制的にクローズします", sink.texts[0]);
  EXPECT_EQ(MessageIcon::kError, sink.icons[0]);
  EXPECT_EQ(0, pool.workerCount());
  release->Set();
  EXPECT_TRUE(finished->Wait(5s));
  ::close(fd);
}

TEST_F(WorkerPoolTest, PortInUseEndsTheListener) {
  NetSocket taken;
  ASSERT_EQ(1, taken.Listen(0, 1));
  pool.SetRequestHandler([](ProxyWorker&) { return 1; });
  ASSERT_EQ(1, pool.StartWorkers(1));
  ASSERT_EQ(1, pool.StartListener(std::to_string(taken.LocalPort())));
  EXPECT_EQ(0, pool.IsListening());
}

TEST_F(WorkerPoolTest, PortTextThatIsNoPortIsRefused) {
  for (const char* text : {"", "abc", "70000", "-1"}) {
    SCOPED_TRACE(text);
    WorkerPool p;
    ASSERT_EQ(1, p.StartWorkers(1));
    ASSERT_EQ(1, p.StartListener(text));
    EXPECT_EQ(0, p.IsListening());
  }
}

TEST_F(WorkerPoolTest, StartWorkersTwiceOrWithNoneFails) {
  EXPECT_EQ(0, pool.StartWorkers(0));
  ASSERT_EQ(1, pool.StartWorkers(3));
  EXPECT_EQ(3, pool.workerCount());
  EXPECT_EQ(0, pool.StartWorkers(3));
  pool.StopWorkers();
  EXPECT_EQ(0, pool.workerCount());
  EXPECT_EQ(1, pool.StartWorkers(2));  // empty again: may start anew
}

TEST_F(WorkerPoolTest, NoMoreConnectionsAreServedAtOnceThanThereAreWorkers) {
  // Eight browsers at once for three workers that accept for themselves: three
  // are served at a time, the rest wait in the system's queue, none is lost.
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0, most = 0, served = 0;
  bool release = false;
  StartPool(3, [&](ProxyWorker& w) {
    std::unique_lock<std::mutex> hold(mutex);
    most = std::max(most, ++inside);
    changed.notify_all();
    changed.wait_for(hold, 5s, [&] { return release || inside == 3 || served + inside == 8; });
    --inside;
    ++served;
    hold.unlock();
    w.clientSocket.Send("k", 1);
    return 1;
  });
  std::vector<int> fds;
  for (int i = 0; i < 8; ++i) fds.push_back(loopback::ConnectRaw(port));
  {
    std::unique_lock<std::mutex> hold(mutex);
    ASSERT_TRUE(changed.wait_for(hold, 5s, [&] { return inside == 3 || served > 0; }));
  }
  for (int fd : fds) EXPECT_EQ("k", loopback::ReadAll(fd));
  {
    std::lock_guard<std::mutex> hold(mutex);
    release = true;
    EXPECT_EQ(8, served);
    EXPECT_EQ(3, most);
  }
  for (int fd : fds) ::close(fd);
}

// A browser connection accepted on another listener and handed to the pool,
// as a connection parked between two requests is; the browser's end, or -1.
int OfferConnectionFromElsewhere(WorkerPool& pool, loopback::Pair& elsewhere) {
  if (!elsewhere.Open()) return -1;
  const int browser = loopback::ConnectRaw(elsewhere.port);
  SocketHandle h = kNoSocket;
  if (browser < 0 || !loopback::WaitReadable(elsewhere.listener.handle()) ||
      !elsewhere.listener.Accept(h))
    return -1;
  pool.Offer(h);
  return browser;
}

TEST_F(WorkerPoolTest, AConnectionHandedBackIsServedByTheNextIdleWorker) {
  ManualResetEvent inside, release;
  std::atomic<int> served{0};
  StartPool(1, [&](ProxyWorker& w) {
    if (served++ == 0) {
      inside.Set();
      release.Wait(5s);
    }
    w.clientSocket.Send("ok", 2);
    return 1;
  });
  int busy = loopback::ConnectRaw(port);
  ASSERT_TRUE(inside.Wait(5s));
  // A connection accepted elsewhere waits in the queue while the only worker
  // is busy, then is served.
  loopback::Pair elsewhere;
  const int browser = OfferConnectionFromElsewhere(pool, elsewhere);
  ASSERT_GE(browser, 0);
  release.Set();
  EXPECT_EQ("ok", loopback::ReadAll(busy));
  EXPECT_EQ("ok", loopback::ReadAll(browser));
  EXPECT_EQ(2, served.load());
  ::close(busy);
  ::close(browser);
}

TEST_F(WorkerPoolTest, StopDropsAConnectionStillWaitingToBeHandedBack) {
  ManualResetEvent inside;
  StartPool(1, [&](ProxyWorker& w) {
    inside.Set();
    char c;
    w.clientSocket.Receive(&c, 1);
    return 1;
  });
  int busy = loopback::ConnectRaw(port);
  ASSERT_TRUE(inside.Wait(5s));
  loopback::Pair elsewhere;
  const int browser = OfferConnectionFromElsewhere(pool, elsewhere);
  ASSERT_GE(browser, 0);
  pool.StopListener();
  pool.StopWorkers();
  EXPECT_EQ("", loopback::ReadAll(browser));  // closed without a byte
  pool.Offer(kNoSocket);                       // no listener: nothing to do, no crash
  ::close(busy);
  ::close(browser);
}

}  // namespace
