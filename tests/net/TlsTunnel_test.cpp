#include "net/TlsTunnel.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "base/ManualResetEvent.h"
#include "net/BrowserTls.h"
#include "net/EventLoop.h"
#include "net/LocalAuthority.h"
#include "net/NetSocket.h"
#include "net/OriginTls.h"
#include "net/SocketBio.h"
#include "net/TlsStream.h"
#include "support/LoopbackPair.h"
#include "support/TempDir.h"
#include "support/TlsTestKit.h"

using namespace korvane;

namespace {

int TunnelTestTimeoutSeconds() { return 10; }

// A relay between a TLS browser side and a plain server side: the test
// holds the browser's end of the session (`browser`) and the server's
// plain socket (`toServer.server`); the relay holds the other two ends.
class TlsTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetSocket::SetTimeoutSource(&TunnelTestTimeoutSeconds);
    const std::int64_t now = ktest::Now();
    ASSERT_EQ(AuthorityState::kReady, authority.Open(dir.path().string(), now - ktest::kDay));
    std::string problem;
    ASSERT_TRUE(trust.Load(authority.CertificatePath(), problem)) << problem;
    ASSERT_TRUE(toBrowser.Open());
    ASSERT_TRUE(toServer.Open());
    // The relay's side of the session is made by a stream, then taken from it.
    const auto leaf = authority.Mint("127.0.0.1", now);
    TlsHandshake accepted = TlsHandshake::kFailed;
    std::thread serverSide([&] {
      TlsStream relaySide(toBrowser.server);
      accepted = relaySide.Accept(browserTls, *leaf);
      relayEnd.session = relaySide.TakeSession();
    });
    browser = std::make_unique<TlsStream>(toBrowser.client);
    const TlsHandshake connected = browser->Connect(trust, "127.0.0.1", toBrowser.port);
    serverSide.join();
    ASSERT_EQ(TlsHandshake::kDone, connected) << browser->reason();
    ASSERT_EQ(TlsHandshake::kDone, accepted);
    relayEnd.handle = toBrowser.server.Release();
    ASSERT_TRUE(loop.Start());
  }
  void TearDown() override {
    loop.Stop();
    NetSocket::SetTimeoutSource(nullptr);
  }

  void Open(std::chrono::milliseconds idle) {
    TlsTunnel::Side server;
    server.handle = toServer.client.Release();
    ASSERT_TRUE(TlsTunnel::Open(loop, std::move(relayEnd), std::move(server), idle,
                                [this](const TunnelTotals& t) {
                                  std::lock_guard<std::mutex> hold(lock);
                                  totals = t;
                                  ended.Set();
                                }));
  }
  TunnelTotals Totals() {
    std::lock_guard<std::mutex> hold(lock);
    return totals;
  }
  std::string ReadFrom(ByteStream& stream, std::size_t count) {
    std::string got;
    char buffer[65536];
    while (got.size() < count) {
      const int n = stream.Receive(buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  TempDir dir;
  LocalAuthority authority;
  OriginTls trust;
  BrowserTls browserTls;
  loopback::Pair toBrowser;
  loopback::Pair toServer;
  std::unique_ptr<TlsStream> browser;
  TlsTunnel::Side relayEnd;
  EventLoop loop;
  std::mutex lock;
  TunnelTotals totals;  // guarded by lock
  ManualResetEvent ended;
};

// Bytes go both ways, decrypted on one side and sent plainly on the other;
// a bulk answer larger than every buffer on the way moves as the browser
// reads it; the server's end reaches the browser as close_notify, the
// browser's as the server's end of stream, and then the relay reports both
// counts, once.
TEST_F(TlsTunnelTest, RelaysBothWaysAndPassesEachEndOn) {
  Open(std::chrono::seconds(30));
  ASSERT_EQ(4, browser->Send("ping", 4));
  EXPECT_EQ("ping", ReadFrom(toServer.server, 4));
  std::string bulk(3 << 20, '\0');
  for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>(i % 251);
  std::thread writer([&] {
    EXPECT_EQ(static_cast<int>(bulk.size()),
              toServer.server.Send(bulk.data(), static_cast<int>(bulk.size())));
    toServer.server.ShutdownSend();
  });
  EXPECT_TRUE(ReadFrom(*browser, bulk.size()) == bulk);
  writer.join();
  char c = 0;
  EXPECT_EQ(kPeerClosed, browser->Receive(&c, 1));
  EXPECT_FALSE(ended.IsSet());  // the browser's direction is still open
  ASSERT_EQ(3, browser->Send("bye", 3));
  browser->ShutdownSend();
  EXPECT_EQ("bye", ReadFrom(toServer.server, 3));
  EXPECT_EQ(kPeerClosed, toServer.server.Receive(&c, 1));
  ASSERT_TRUE(ended.Wait(std::chrono::seconds(10)));
  const TunnelTotals t = Totals();
  EXPECT_EQ(TunnelEnd::kClosed, t.end);
  EXPECT_EQ(7, t.sent);
  EXPECT_EQ(static_cast<std::int64_t>(bulk.size()), t.received);
}

// The server's end reaches a browser that reads slowly as close_notify
// after all its bytes, even when the relay's session could not write the
// close_notify at once: the server's whole answer is waiting when the relay
// opens, so the browser's records fill the session's gathering buffer to
// within a few bytes of its capacity, and the browser's small buffers are
// full then. Records of a 1.3 session with a 16-byte tag are 22 bytes
// longer than their data, a close_notify is 24 bytes.
TEST_F(TlsTunnelTest, CloseNotifyFollowsTheBytesOfABrowserThatReadsLate) {
  {
    SslPtr session = browser->TakeSession();
    ASSERT_NE(nullptr, session);
    ASSERT_EQ(TLS1_3_VERSION, SSL_version(session.get()));
    // A connection's end without close_notify is not taken for one here.
    SSL_clear_options(session.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    browser = std::make_unique<TlsStream>(toBrowser.client, std::move(session), std::string());
  }
  constexpr std::size_t kRecord = 16384;
  constexpr std::size_t kOverhead = 22;
  const std::size_t gathered = kGatherCapacity - 8;  // a close_notify would not fit
  const std::size_t whole = gathered / (kRecord + kOverhead);
  const std::size_t last = gathered - whole * (kRecord + kOverhead) - kOverhead;
  ASSERT_GT(last, 0u);
  ASSERT_LT(last, kRecord);
  const std::size_t total = whole * kRecord + last;

  const int small = 16384;  // far less than the gathering buffer
  ASSERT_EQ(0,
            ::setsockopt(toBrowser.client.handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small));
  ASSERT_EQ(0, ::setsockopt(relayEnd.handle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small));
  const int large = 4 << 20;
  ASSERT_EQ(0, ::setsockopt(toServer.client.handle(), SOL_SOCKET, SO_RCVBUF, &large, sizeof large));
  ASSERT_EQ(0, ::setsockopt(toServer.server.handle(), SOL_SOCKET, SO_SNDBUF, &large, sizeof large));
  std::string answer(total, '\0');
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<char>(i % 253);
  ASSERT_EQ(static_cast<int>(total), toServer.server.Send(answer.data(), static_cast<int>(total)));
  toServer.server.ShutdownSend();
  // The relay opens once the whole answer waits on its server socket.
  const int wholeAnswer = static_cast<int>(total);
  ASSERT_EQ(0, ::setsockopt(toServer.client.handle(), SOL_SOCKET, SO_RCVLOWAT, &wholeAnswer,
                            sizeof wholeAnswer));
  pollfd waiting{toServer.client.handle(), POLLIN, 0};
  ASSERT_EQ(1, ::poll(&waiting, 1, 10000));
  const int one = 1;
  ASSERT_EQ(0, ::setsockopt(toServer.client.handle(), SOL_SOCKET, SO_RCVLOWAT, &one, sizeof one));

  Open(std::chrono::seconds(30));
  EXPECT_TRUE(ReadFrom(*browser, total) == answer);
  char c = 0;
  EXPECT_EQ(kPeerClosed, browser->Receive(&c, 1));
  browser->ShutdownSend();
  const SslPtr endedSession = browser->TakeSession();
  ASSERT_NE(nullptr, endedSession);
  EXPECT_NE(0, SSL_get_shutdown(endedSession.get()) & SSL_RECEIVED_SHUTDOWN)
      << "the browser's session ended without close_notify";
  ASSERT_TRUE(ended.Wait(std::chrono::seconds(10)));
  EXPECT_EQ(TunnelEnd::kClosed, Totals().end);
  EXPECT_EQ(static_cast<std::int64_t>(total), Totals().received);
}

// Nothing either way for the idle limit: the relay ends and closes both.
TEST_F(TlsTunnelTest, SilenceForTheIdleLimitEndsTheRelay) {
  Open(std::chrono::milliseconds(200));
  ASSERT_TRUE(ended.Wait(std::chrono::seconds(10)));
  EXPECT_EQ(TunnelEnd::kIdle, Totals().end);
  char c = 0;
  EXPECT_EQ(kPeerClosed, toServer.server.Receive(&c, 1));
  EXPECT_GE(0, browser->Receive(&c, 1));
}

}  // namespace
