#include "net/NetSocket.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <netdb.h>

#include "net/AcceptPoint.h"
#include "support/LoopbackPair.h"
#include "support/TcpPair.h"

using namespace korvane;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::atomic<int> g_timeout{120};
int TestTimeout() { return g_timeout.load(); }

// Short slices keep the time-out cases fast; the count of slices stays
// Timeout x 2, so "Timeout 10" waits 20 slices.
class NetSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_timeout = 120;
    NetSocket::SetTimeoutSource(&TestTimeout);
    NetSocket::SetWaitSlice(5ms);
    ASSERT_TRUE(pair.Open());
  }
  void TearDown() override {
    NetSocket::SetTimeoutSource(nullptr);
    NetSocket::SetWaitSlice(500ms);
  }
  loopback::Pair pair;
};

TEST_F(NetSocketTest, SendAndReceiveOverLoopback) {
  const char hello[] = "GET / HTTP/1.0\r\n\r\n";
  EXPECT_EQ(static_cast<int>(sizeof hello - 1), pair.client.Send(hello, sizeof hello - 1));
  char buf[64] = {};
  // Peek first: the bytes stay for the real read.
  int peeked = pair.server.Receive(buf, sizeof buf, kReceivePeek);
  ASSERT_GT(peeked, 0);
  int n = pair.server.Receive(buf, sizeof buf);
  ASSERT_EQ(static_cast<int>(sizeof hello - 1), n);
  EXPECT_EQ(std::string(hello), std::string(buf, n));
}

TEST_F(NetSocketTest, ReceiveAfterPeerClosedIsZero) {
  pair.client.Close();
  char buf[16];
  EXPECT_EQ(kPeerClosed, pair.server.Receive(buf, sizeof buf));
  EXPECT_EQ(0, pair.server.IsAlive());
}

TEST_F(NetSocketTest, ReceiveTakesDataThatArrivesDuringTheWaitAtOnce) {
  NetSocket::SetWaitSlice(2000ms);  // a sleeping loop would take 2 s here
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    pair.client.Send("x", 1);
  });
  char c = 0;
  auto start = Clock::now();
  EXPECT_EQ(1, pair.server.Receive(&c, 1));
  EXPECT_LT(Clock::now() - start, 1500ms);
  writer.join();
}

TEST_F(NetSocketTest, SilentConnectionTimesOutAfterTimeoutTimesTwoSlices) {
  g_timeout = 10;  // 20 slices of 5 ms
  char c;
  auto start = Clock::now();
  EXPECT_EQ(kTimedOut, pair.server.Receive(&c, 1));
  auto took = Clock::now() - start;
  EXPECT_GE(took, 90ms);
  EXPECT_LT(took, 5s);
}

TEST_F(NetSocketTest, PeerHangUpEndsTheWaitWithError) {
  // The server side waits on `client` while `server` plays the browser that
  // gives up. With 500 ms slices and a 120 s time-out only the hang-up can
  // end this wait quickly.
  NetSocket::SetWaitSlice(500ms);
  loopback::Pair browser;
  ASSERT_TRUE(browser.Open());
  std::thread hangUp([&] {
    std::this_thread::sleep_for(20ms);
    browser.client.Close();
  });
  char c;
  auto start = Clock::now();
  EXPECT_EQ(kSocketError, pair.server.Receive(&c, 1, 0, &browser.server));
  EXPECT_LT(Clock::now() - start, 1000ms);
  hangUp.join();
}

TEST_F(NetSocketTest, HalfClosedPeerWithUnreadDataStaysAlive) {
  loopback::Pair browser;
  ASSERT_TRUE(browser.Open());
  browser.client.Send("body", 4);
  ::shutdown(browser.client.handle(), SHUT_WR);
  ASSERT_TRUE(loopback::WaitReadable(browser.server.handle()));
  EXPECT_EQ(1, browser.server.IsAlive());
  g_timeout = 10;
  char c;
  // Alive peer: the wait runs its course and times out, it does not fail.
  EXPECT_EQ(kTimedOut, pair.server.Receive(&c, 1, 0, &browser.server));
}

TEST_F(NetSocketTest, SendIntoAFullWindowReturnsPartThenTimesOut) {
  g_timeout = 10;
  int small = 4096;
  ::setsockopt(pair.client.handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ::setsockopt(pair.server.handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::vector<char> big(4 << 20, 'a');
  int sent = pair.client.Send(big.data(), static_cast<int>(big.size()));
  EXPECT_GT(sent, 0);
  EXPECT_LT(sent, static_cast<int>(big.size()));
  // The reader never reads: the next sends fill what is left, then wait.
  int last = 0;
  for (int i = 0; i < 1000 && last >= 0; ++i) last = pair.client.Send(big.data(), 8192);
  EXPECT_EQ(kTimedOut, last);
}

TEST_F(NetSocketTest, AbortEndsAWaitAtOnceAndStaysAborted) {
  NetSocket::SetWaitSlice(3000ms);  // only the abort itself can end the wait early
  std::atomic<int> result{1};
  std::thread reader([&] {
    char c;
    result = pair.server.Receive(&c, 1);
  });
  std::this_thread::sleep_for(20ms);
  auto start = Clock::now();
  pair.server.Abort();
  reader.join();
  EXPECT_LT(Clock::now() - start, 1500ms);
  EXPECT_EQ(kAborted, result.load());
  EXPECT_TRUE(pair.server.IsAborted());

  // Reopened, the object still refuses every transfer; a new connection
  // through it is refused outright (its worker is stopping).
  pair.server.Close();
  EXPECT_EQ(0, pair.server.Connect("127.0.0.1", pair.port));
  int fd = loopback::ConnectRaw(pair.port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(1, pair.server.Attach(fd));
  char c = 'x';
  EXPECT_EQ(kAborted, pair.server.Send(&c, 1));
  EXPECT_EQ(kAborted, pair.server.Receive(&c, 1));
}

TEST_F(NetSocketTest, ConnectOnAnOpenObjectFailsAndKeepsTheConnection) {
  EXPECT_EQ(0, pair.client.Connect("127.0.0.1", pair.port));
  EXPECT_EQ(1, pair.client.Send("k", 1));
  char c = 0;
  EXPECT_EQ(1, pair.server.Receive(&c, 1));
  EXPECT_EQ('k', c);
}

TEST_F(NetSocketTest, ConnectFailures) {
  NetSocket s;
  // Nothing listens on the port a closed listener had.
  NetSocket probe;
  ASSERT_EQ(1, probe.Listen(0, 1));
  std::uint16_t closedPort = probe.LocalPort();
  probe.Close();
  EXPECT_EQ(0, s.Connect("127.0.0.1", closedPort));
  EXPECT_FALSE(s.IsOpen());
  // A name that cannot resolve creates no socket.
  EXPECT_EQ(0, s.Connect("", pair.port));
  EXPECT_FALSE(s.IsOpen());
}

TEST_F(NetSocketTest, ResolveDottedFormsWithoutTheNameService) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},  // the short dotted forms are addresses too
      {"10.1.2.3", "10.1.2.3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    std::string text;
    ASSERT_EQ(1, NetSocket::ResolveToText(c.in, text));
    EXPECT_EQ(c.want, text);
  }
  std::uint32_t address = 0;
  EXPECT_EQ(0, NetSocket::Resolve("", address));
  // Text after a blank is no part of an address.
  for (const char* trailing : {"127.0.0.1 x", "127.1\tx", "127.0.0.1\n"}) {
    SCOPED_TRACE(trailing);
    std::string text;
    EXPECT_EQ(0, NetSocket::ResolveToText(trailing, text));
  }
}

// A name with A and AAAA records stands for its IPv4 address, in whatever
// order the name service lists them; IPv6 only for a name without A records.
TEST_F(NetSocketTest, PreferredAddressIsTheFirstIpv4One) {
  const struct {
    std::vector<int> families;
    int want;
  } kCases[] = {
      {{AF_INET6, AF_INET6, AF_INET, AF_INET}, 2},
      {{AF_INET, AF_INET6}, 0},
      {{AF_INET6, AF_INET6}, 0},
      {{}, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, NetSocket::PreferredAddress(c.families));
  }
}

TEST_F(NetSocketTest, SecondListenerOnTheSamePortIsRefused) {
  NetSocket second;
  EXPECT_EQ(0, second.Listen(pair.port, 8));
  EXPECT_FALSE(second.IsOpen());
}

TEST_F(NetSocketTest, AcceptWithNothingPendingReturnsZero) {
  SocketHandle h = kNoSocket;
  EXPECT_EQ(0, pair.listener.Accept(h));
  EXPECT_EQ(kNoSocket, h);
}

TEST_F(NetSocketTest, PeerAddressAndLiveness) {
  std::string address;
  unsigned port = 0;
  ASSERT_EQ(1, pair.server.GetPeerAddress(address, port));
  EXPECT_EQ("127.0.0.1", address);
  EXPECT_EQ(pair.client.LocalPort(), port);
  EXPECT_EQ(1, pair.server.IsAlive());  // open, nothing to read
  pair.client.Send("d", 1);
  ASSERT_TRUE(loopback::WaitReadable(pair.server.handle()));
  EXPECT_EQ(1, pair.server.IsAlive());  // open, data waiting, nothing consumed
  char c = 0;
  EXPECT_EQ(1, pair.server.Receive(&c, 1));
  EXPECT_EQ('d', c);
  NetSocket closed;
  EXPECT_EQ(0, closed.IsAlive());
  EXPECT_EQ(0, closed.GetPeerAddress(address, port));
}

TEST_F(NetSocketTest, AttachRefusals) {
  NetSocket s;
  EXPECT_EQ(0, s.Attach(kNoSocket));
  // A handle the mode switch fails on is not adopted.
  EXPECT_EQ(0, s.Attach(1 << 20));
  EXPECT_FALSE(s.IsOpen());
  // An open object refuses a second handle and leaves it to the caller.
  int fd = loopback::ConnectRaw(pair.port);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, pair.server.Attach(fd));
  EXPECT_NE(fd, pair.server.handle());
  ::close(fd);
}

// Every socket this program makes is non-blocking and sends without
// Nagle's delay, though the system is asked for that once at most: a
// connected one was made non-blocking, an accepted one gets both from its
// accept and its listening socket, and Attach switches any other handle.
TEST_F(NetSocketTest, SocketsAreNonBlockingWithoutNaglesDelay) {
  const auto nonBlockingNoDelay = [](SocketHandle h) {
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    return (::fcntl(h, F_GETFL, 0) & O_NONBLOCK) != 0 &&
           ::getsockopt(h, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) == 0 && noDelay != 0;
  };
  EXPECT_TRUE(nonBlockingNoDelay(pair.client.handle())) << "connected";
  EXPECT_TRUE(nonBlockingNoDelay(pair.server.handle())) << "accepted, then attached";

  AcceptPoint point;
  ASSERT_TRUE(point.Open(0, 4));
  const int raw = loopback::ConnectRaw(point.port());
  ASSERT_GE(raw, 0);
  ASSERT_TRUE(loopback::WaitReadable(point.listenHandle()));
  NetSocket accepted;
  ASSERT_TRUE(accepted.AttachAccepted(point.TryAccept()));
  EXPECT_TRUE(nonBlockingNoDelay(accepted.handle())) << "from the accept point";
  EXPECT_FALSE(accepted.AttachAccepted(raw)) << "already open";

  NetSocket attached;  // a blocking handle from elsewhere
  ASSERT_TRUE(attached.Attach(raw));
  EXPECT_TRUE(nonBlockingNoDelay(raw)) << "attached";
}

TEST_F(NetSocketTest, TransfersOnAClosedObjectFail) {
  NetSocket s;
  char c = 0;
  EXPECT_EQ(kSocketError, s.Send(&c, 1));
  EXPECT_EQ(kSocketError, s.Receive(&c, 1));
}

TEST_F(NetSocketTest, SendToAVanishedBrowserDoesNotKillTheProcess) {
  pair.server.Close();
  std::vector<char> data(65536, 'z');
  int last = 1;
  // The first sends may still be accepted; once the reset arrives they fail,
  // and SIGPIPE must not end the test process.
  for (int i = 0; i < 100 && last > 0; ++i) {
    last = pair.client.Send(data.data(), static_cast<int>(data.size()));
    if (last > 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(kSocketError, last);
}

}  // namespace

namespace {

// Accepts one pending connection on `listener` into a NetSocket.
bool AcceptInto(NetSocket& listener, NetSocket& into) {
  if (!loopback::WaitReadable(listener.handle())) return false;
  SocketHandle h = kNoSocket;
  return listener.Accept(h) == 1 && into.Attach(h) == 1;
}

class NetSocketIpv6Test : public ::testing::Test {
 protected:
  void SetUp() override {
    NetSocket::SetTimeoutSource(&TestTimeout);
    NetSocket::SetWaitSlice(5ms);
  }
  void TearDown() override {
    loopback::BindLoopbackOnly();
    NetSocket::SetTimeoutSource(nullptr);
    NetSocket::SetWaitSlice(500ms);
  }
};

TEST_F(NetSocketIpv6Test, ListenAddressTakesIpv4AndIpv6LiteralsOnly) {
  for (const char* good : {"127.0.0.1", "::1", "[::1]", "::ffff:127.0.0.1", "::", ""}) {
    SCOPED_TRACE(good);
    EXPECT_TRUE(NetSocket::SetListenAddress(std::string(good)));
  }
  for (const char* bad : {"localhost", "127.0.0.1:80", "::1::2", "[::1", "1.2.3.4.5"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(NetSocket::SetListenAddress(std::string(bad)));
  }
}

TEST_F(NetSocketIpv6Test, Ipv6ListenConnectAndPeerAddress) {
  if (!ktest::HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  ASSERT_TRUE(NetSocket::SetListenAddress(std::string("::1")));
  NetSocket listener;
  ASSERT_EQ(1, listener.Listen(0, 4));
  const std::uint16_t port = listener.LocalPort();
  ASSERT_NE(0, port);
  // Written with and without the brackets of a URL.
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    NetSocket client, server;
    ASSERT_EQ(1, client.Connect(host, port));
    ASSERT_TRUE(AcceptInto(listener, server));
    std::string address;
    unsigned peerPort = 0;
    ASSERT_EQ(1, server.GetPeerAddress(address, peerPort));
    EXPECT_EQ("::1", address);
    EXPECT_EQ(client.LocalPort(), peerPort);
    EXPECT_EQ(1, client.Send("6", 1));
    char c = 0;
    EXPECT_EQ(1, server.Receive(&c, 1));
  }
  std::string text;
  ASSERT_EQ(1, NetSocket::ResolveToText("::1", text));
  EXPECT_EQ("::1", text);
}

TEST_F(NetSocketIpv6Test, Ipv4PeerOfADualStackSocketIsPlainIpv4) {
  if (!ktest::HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 (dual-stack sockets)";
  // A v4-mapped address is the loopback-only form of the dual-stack "::"
  // socket: it takes IPv4 peers through an IPv6 socket.
  ASSERT_TRUE(NetSocket::SetListenAddress(std::string("::ffff:127.0.0.1")));
  NetSocket listener;
  ASSERT_EQ(1, listener.Listen(0, 4));
  NetSocket client, server;
  ASSERT_EQ(1, client.Connect("127.0.0.1", listener.LocalPort()));
  ASSERT_TRUE(AcceptInto(listener, server));
  std::string address;
  unsigned port = 0;
  ASSERT_EQ(1, server.GetPeerAddress(address, port));
  EXPECT_EQ("127.0.0.1", address);
  EXPECT_EQ(client.LocalPort(), port);
}

TEST_F(NetSocketIpv6Test, ConnectGoesOnToTheNextAddressOfAName) {
  // "localhost" names ::1 and 127.0.0.1 on most machines; with a listener on
  // 127.0.0.1 only, a refused ::1 must give way to the IPv4 address (and the
  // other way round on a machine that lists IPv4 first).
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  bool four = false, six = false;
  if (::getaddrinfo("localhost", nullptr, &hints, &found) == 0) {
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      four = four || a->ai_family == AF_INET;
      six = six || a->ai_family == AF_INET6;
    }
    ::freeaddrinfo(found);
  }
  if (!four || !six || !ktest::HasIpv6Loopback())
    GTEST_SKIP() << "localhost does not name both 127.0.0.1 and ::1 here";
  for (const char* bound : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(bound);
    ASSERT_TRUE(NetSocket::SetListenAddress(std::string(bound)));
    NetSocket listener;
    ASSERT_EQ(1, listener.Listen(0, 4));
    NetSocket client, server;
    const auto began = Clock::now();
    ASSERT_EQ(1, client.Connect("localhost", listener.LocalPort()));
    // A refusal is answered at once on loopback: no waiting for a time-out.
    EXPECT_LT(Clock::now() - began, 2s);
    ASSERT_TRUE(AcceptInto(listener, server));
  }
}

// A browser that has sent its whole request may shut down its sending side
// and still wait for the answer: once its socket allows that, the half-close
// neither makes it look gone nor ends a wait that watches it.
TEST_F(NetSocketTest, AnAllowedHalfCloseIsNotLeaving) {
  loopback::Pair browser;
  ASSERT_TRUE(browser.Open());
  browser.server.SetPeerMayHalfClose(true);
  ::shutdown(browser.client.handle(), SHUT_WR);
  ASSERT_TRUE(loopback::WaitReadable(browser.server.handle()));
  EXPECT_TRUE(browser.server.IsAlive());
  g_timeout = 10;
  char c;
  EXPECT_EQ(kTimedOut, pair.server.Receive(&c, 1, 0, &browser.server));
  // The server's bytes still flow while the browser is half-closed.
  ASSERT_EQ(1, pair.client.Send("x", 1));
  EXPECT_EQ(1, pair.server.Receive(&c, 1, 0, &browser.server));
  // Without the allowance the same half-close is leaving, as before.
  browser.server.SetPeerMayHalfClose(false);
  EXPECT_FALSE(browser.server.IsAlive());
  EXPECT_EQ(kSocketError, pair.server.Receive(&c, 1, 0, &browser.server));
}

TEST_F(NetSocketTest, AResetEndsTheWaitAlsoWhenHalfClosesAreAllowed) {
  NetSocket::SetWaitSlice(500ms);  // only the reset can end this wait quickly
  loopback::Pair browser;
  ASSERT_TRUE(browser.Open());
  browser.server.SetPeerMayHalfClose(true);
  ::shutdown(browser.client.handle(), SHUT_WR);  // half-closed first, then reset
  std::thread reset([&] {
    std::this_thread::sleep_for(20ms);
    loopback::Reset(browser.client);
  });
  char c;
  auto start = Clock::now();
  EXPECT_EQ(kSocketError, pair.server.Receive(&c, 1, 0, &browser.server));
  EXPECT_LT(Clock::now() - start, 1000ms);
  reset.join();
  EXPECT_FALSE(browser.server.IsAlive());
}

TEST_F(NetSocketTest, CloseEndsTheHalfCloseAllowance) {
  loopback::Pair browser;
  ASSERT_TRUE(browser.Open());
  browser.server.SetPeerMayHalfClose(true);
  browser.server.Close();
  EXPECT_FALSE(browser.server.PeerMayHalfClose());
}

}  // namespace
