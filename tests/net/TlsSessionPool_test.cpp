/*
 * Checks which idle connections a TlsSessionPool keeps and hands out again, using local socket
 * pairs and TLS sessions that never shake hands. The fixture makes each connection and holds its
 * far end, so a test can play the server by closing or writing there. Times are passed to Put and
 * Take as offsets from t0, so ageing is tested without sleeping.
 */
#include "net/TlsSessionPool.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

using namespace korvane;

namespace {

using namespace std::chrono_literals;

// Kept connections over socket pairs; the test holds the far ends.
class TlsSessionPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx_ = SSL_CTX_new(TLS_client_method()); }
  void TearDown() override {
    for (int fd : farEnds_) ::close(fd);
    SSL_CTX_free(ctx_);
  }
  TlsSessionPool::Kept Make() {
    int pair[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
    farEnds_.push_back(pair[1]);
    return TlsSessionPool::Kept{pair[0], SslPtr(SSL_new(ctx_))};
  }
  SSL_CTX* ctx_ = nullptr;
  std::vector<int> farEnds_;
  const TlsSessionPool::Clock::time_point t0 = TlsSessionPool::Clock::now();
};

TEST_F(TlsSessionPoolTest, MostRecentFitConnectionOfTheKeyIsHandedOut) {
  TlsSessionPool pool;
  pool.Put("a:443", Make(), t0);
  TlsSessionPool::Kept newest = Make();
  // Noted before the move below gives the connection to the pool.
  const SocketHandle newestHandle = newest.handle;
  pool.Put("a:443", std::move(newest), t0 + 1s);
  pool.Put("b:443", Make(), t0 + 2s);
  TlsSessionPool::Kept taken = pool.Take("a:443", t0 + 3s);
  EXPECT_EQ(newestHandle, taken.handle);
  EXPECT_NE(nullptr, taken.session);
  // Three went in and one was taken: the older a:443 and b:443 remain.
  EXPECT_EQ(2u, pool.IdleCount());
  EXPECT_EQ(kNoSocket, pool.Take("c:443", t0 + 3s).handle);
  ::close(taken.handle);
}

TEST_F(TlsSessionPoolTest, ClosedSpokenOrStaleConnectionsAreNeverHandedOut) {
  const struct {
    const char* what;
    void (*spoil)(int farEnd);
    std::chrono::seconds after;
  } kCases[] = {
      {"server closed", [](int farEnd) { ::shutdown(farEnd, SHUT_WR); }, 1s},
      {"server wrote", [](int farEnd) { (void)::write(farEnd, "x", 1); }, 1s},
      {"idle too long", [](int) {}, TlsSessionPool::kIdleLimit + 1s},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TlsSessionPool pool;
    pool.Put("a:443", Make(), t0);
    // The last far end belongs to the connection just put into the pool.
    c.spoil(farEnds_.back());
    EXPECT_EQ(kNoSocket, pool.Take("a:443", t0 + c.after).handle);
    EXPECT_EQ(0u, pool.IdleCount());
  }
}

TEST_F(TlsSessionPoolTest, StaleConnectionsOfAnyHostGoAtTheNextUse) {
  TlsSessionPool pool;
  pool.Put("a:443", Make(), t0);
  // At the Take below, a's connection is one second past the limit while b's is one second old.
  pool.Put("b:443", Make(), t0 + TlsSessionPool::kIdleLimit);
  EXPECT_EQ(kNoSocket, pool.Take("c:443", t0 + TlsSessionPool::kIdleLimit + 1s).handle);
  EXPECT_EQ(1u, pool.IdleCount());  // a's went; b's is still young
}

TEST_F(TlsSessionPoolTest, BoundedPerHostAndInAll) {
  TlsSessionPool pool;
  for (std::size_t i = 0; i < TlsSessionPool::kPerHost + 2; ++i) pool.Put("a:443", Make(), t0);
  EXPECT_EQ(TlsSessionPool::kPerHost, pool.IdleCount());
  // Each host is new, so only the total bound can apply; without it the a:443 connections and
  // these would exceed kTotal. All share t0, so none leaves through age.
  for (std::size_t i = 0; i < TlsSessionPool::kTotal + 5; ++i)
    pool.Put("h" + std::to_string(i) + ":443", Make(), t0);
  EXPECT_EQ(TlsSessionPool::kTotal, pool.IdleCount());
}

}  // namespace
