// A browser that sends its request and then shuts down its sending side
// still gets the whole answer: the body relay waits for the server as long
// as the browser has only half-closed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "net/NetSocket.h"
#include "core/ProxyWorker.h"
#include "proxy/BodyRelay.h"
#include "support/LoopbackPair.h"

using namespace korvane;

namespace {

// `ours` takes the accepted end of a new loopback connection; the other end
// (a plain blocking descriptor) is returned, or -1.
int Connected(NetSocket& listener, NetSocket& ours) {
  const int theirs = loopback::ConnectRaw(listener.LocalPort());
  if (theirs < 0 || !loopback::WaitReadable(listener.handle())) return -1;
  SocketHandle h = kNoSocket;
  if (!listener.Accept(h) || !ours.Attach(h)) {
    ::close(theirs);
    return -1;
  }
  return theirs;
}

class HalfClosedBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetSocket::SetTimeoutSource([] { return 10; });
    NetSocket::SetWaitSlice(std::chrono::milliseconds(50));
    loopback::BindLoopbackOnly();
    ASSERT_TRUE(listener_.Listen(0, 8));
    browser_ = Connected(listener_, worker_.clientSocket);
    origin_ = Connected(listener_, worker_.serverSocket);
    ASSERT_GE(browser_, 0);
    ASSERT_GE(origin_, 0);
  }
  void TearDown() override {
    worker_.clientSocket.Close();
    worker_.serverSocket.Close();
    if (browser_ >= 0) ::close(browser_);
    if (origin_ >= 0) ::close(origin_);
    NetSocket::SetWaitSlice(std::chrono::milliseconds(500));
    NetSocket::SetTimeoutSource(nullptr);
  }

  NetSocket listener_;
  ProxyWorker worker_;
  BodyRelay relay_{worker_};
  int browser_ = -1;
  int origin_ = -1;
};

TEST_F(HalfClosedBrowserTest, GetsTheWholeBodyWhenItsHalfCloseIsAllowed) {
  constexpr std::size_t kTotal = 1000000;
  constexpr std::size_t kFirst = 65536;
  std::string body(kTotal, 'x');
  for (std::size_t i = 0; i < kTotal; ++i) body[i] = static_cast<char>('a' + i % 26);
  ASSERT_EQ(0, ::shutdown(browser_, SHUT_WR));
  ASSERT_TRUE(loopback::WaitReadable(worker_.clientSocket.handle()));
  // What the proxy does once the browser's whole request has been read.
  worker_.clientSocket.SetPeerMayHalfClose(true);

  std::atomic<std::size_t> received{0};
  std::string got;
  std::thread browser([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::recv(browser_, buf, sizeof buf, 0);
      if (n <= 0) return;
      got.append(buf, static_cast<std::size_t>(n));
      received.store(got.size());
    }
  });
  std::thread origin([&] {
    ::send(origin_, body.data(), kFirst, MSG_NOSIGNAL);
    // The rest only once the first part is through: the relay has to wait
    // for the server with the browser half-closed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (received.load() < kFirst && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    std::size_t done = kFirst;
    while (done < kTotal) {
      const ssize_t n = ::send(origin_, body.data() + done, kTotal - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  });
  std::int64_t relayed = -1;
  EXPECT_EQ(RelayResult::kComplete, relay_.RelayResponseBody(static_cast<std::int64_t>(kTotal), relayed, nullptr));
  EXPECT_EQ(static_cast<std::int64_t>(kTotal), relayed);
  worker_.clientSocket.Close();
  origin.join();
  browser.join();
  EXPECT_EQ(kTotal, got.size());
  EXPECT_TRUE(got == body);
}

}  // namespace
