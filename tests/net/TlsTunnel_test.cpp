#include "net/TlsTunnel.h"

#include <gtest/gtest.h>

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
