#include "net/TlsStream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "net/NetSocket.h"
#include "net/BrowserCiphers.h"
#include "net/BrowserTls.h"
#include "net/LocalAuthority.h"
#include "net/OriginTls.h"
#include "net/SocketBio.h"
#include "support/LoopbackPair.h"
#include "support/TempDir.h"
#include "support/TlsTestKit.h"

using namespace korvane;

namespace {

using namespace std::chrono_literals;

using ktest::kDay;

int TenSeconds() { return 10; }

class TlsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NetSocket::SetTimeoutSource(&TenSeconds);
    now = ktest::Now();
    ASSERT_EQ(AuthorityState::kReady, authority.Open(dir.path().string(), now - kDay));
    std::string problem;
    ASSERT_TRUE(origin.Load(authority.CertificatePath(), problem)) << problem;
    ASSERT_NE(nullptr, browser.context());
  }
  void TearDown() override { NetSocket::SetTimeoutSource(nullptr); }

  // Runs `serve` on the accepted side of a new loopback pair in a thread
  // while the test uses the connecting side; joined at the end of the test.
  // With `sameListener`, the new connection goes to the port of the last.
  template <typename Serve>
  loopback::Pair& Start(Serve serve, bool sameListener = false) {
    if (sameListener && pair) {
      pair->client.Close();
      pair->server.Close();
      EXPECT_TRUE(pair->client.Connect("127.0.0.1", pair->port));
      EXPECT_TRUE(loopback::WaitReadable(pair->listener.handle()));
      SocketHandle h = kNoSocket;
      EXPECT_TRUE(pair->listener.Accept(h));
      EXPECT_TRUE(pair->server.Attach(h));
    } else {
      pair = std::make_unique<loopback::Pair>();
      EXPECT_TRUE(pair->Open());
    }
    server = std::thread([this, serve] { serve(pair->server); });
    return *pair;
  }
  void Join() {
    if (server.joinable()) server.join();
  }
  ~TlsStreamTest() override { Join(); }

  // A server that presents `leaf` and then writes `greeting`.
  auto Presenting(std::shared_ptr<const MintedLeaf> leaf, std::string greeting = "hello") {
    return [this, leaf, greeting](NetSocket& s) {
      TlsStream tls(s);
      serverOutcome = tls.Accept(browser, *leaf);
      serverName = tls.serverName();
      if (serverOutcome == TlsHandshake::kDone) {
        tls.Send(greeting.data(), static_cast<int>(greeting.size()));
        char sink[64];
        tls.Receive(sink, sizeof sink);  // until the client ends
      }
    };
  }

  // What a client of the test's own got from the browser side.
  struct OwnClient {
    bool connected = false;
    std::string suite;
    int group = 0;
  };

  // Connects such a client, set up by `configure`, over the pair's client
  // socket; reads the greeting and ends.
  template <typename Configure>
  OwnClient ConnectOwnClient(loopback::Pair& p, Configure configure) {
    OwnClient got;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    configure(ctx);
    SSL* ssl = SSL_new(ctx);
    ::fcntl(p.client.handle(), F_SETFL, 0);
    BIO* bio = NewSocketBio(p.client.handle());
    SSL_set_bio(ssl, bio, bio);
    got.connected = SSL_connect(ssl) == 1;
    if (got.connected) {
      got.suite = SSL_get_cipher_name(ssl);
      got.group = SSL_get_negotiated_group(ssl);
      char greeting[8];
      SSL_read(ssl, greeting, sizeof greeting);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    p.client.Close();
    Join();
    return got;
  }

  std::string ReadAll(TlsStream& tls) {
    std::string got;
    char buffer[16384];
    for (;;) {
      const int n = tls.Receive(buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  TempDir dir;
  std::int64_t now = 0;
  LocalAuthority authority;
  OriginTls origin;
  BrowserTls browser;
  std::unique_ptr<loopback::Pair> pair;
  std::thread server;
  TlsHandshake serverOutcome = TlsHandshake::kFailed;
  std::string serverName;
};

TEST_F(TlsStreamTest, TrustedOriginByAddressAndByName) {
  const struct {
    const char* leafHost;
    const char* connectHost;
    const char* sni;
  } kCases[] = {{"127.0.0.1", "127.0.0.1", ""}, {"localhost", "localhost", "localhost"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.connectHost);
    auto& p = Start(Presenting(authority.Mint(c.leafHost, now)));
    TlsStream tls(p.client);
    ASSERT_EQ(TlsHandshake::kDone, tls.Connect(origin, c.connectHost, p.port)) << tls.reason();
    EXPECT_EQ(CertificateVerdict::kTrusted, tls.verdict());
    EXPECT_EQ("http/1.1", tls.protocol());
    char buffer[16];
    ASSERT_EQ(5, tls.Receive(buffer, sizeof buffer));
    EXPECT_EQ("hello", std::string(buffer, 5));
    tls.ShutdownSend();
    Join();
    EXPECT_EQ(TlsHandshake::kDone, serverOutcome);
    EXPECT_EQ(c.sni, serverName);
  }
}

TEST_F(TlsStreamTest, UntrustedOriginsGetTheirVerdict) {
  TempDir otherDir;
  LocalAuthority other;
  ASSERT_EQ(AuthorityState::kReady, other.Open(otherDir.path().string(), now));
  const struct {
    const char* what;
    std::shared_ptr<const MintedLeaf> leaf;
    const char* host;
    CertificateVerdict want;
  } kCases[] = {
      {"expired", authority.Mint("127.0.0.1", now - 500 * kDay), "127.0.0.1",
       CertificateVerdict::kExpired},
      {"not yet valid", authority.Mint("127.0.0.1", now + 2 * kDay), "127.0.0.1",
       CertificateVerdict::kNotYetValid},
      {"another name", authority.Mint("other.example", now), "127.0.0.1",
       CertificateVerdict::kWrongHost},
      {"another address", authority.Mint("127.0.0.2", now), "127.0.0.1",
       CertificateVerdict::kWrongHost},
      {"another host name", authority.Mint("other.example", now), "localhost",
       CertificateVerdict::kWrongHost},
      {"self-signed", ktest::SelfSignedLeaf("localhost", now), "localhost",
       CertificateVerdict::kSelfSigned},
      {"unknown authority", other.Mint("localhost", now), "localhost",
       CertificateVerdict::kUntrustedChain},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(nullptr, c.leaf);
    auto& p = Start(Presenting(c.leaf));
    TlsStream tls(p.client);
    EXPECT_EQ(TlsHandshake::kCertificate, tls.Connect(origin, c.host, p.port));
    EXPECT_EQ(c.want, tls.verdict());
    EXPECT_FALSE(tls.reason().empty());
    p.client.Close();
    Join();
    EXPECT_NE(TlsHandshake::kDone, serverOutcome);
  }
}

TEST_F(TlsStreamTest, OriginAskingForAClientCertificateIsRefused) {
  std::shared_ptr<const MintedLeaf> leaf = authority.Mint("127.0.0.1", now);
  auto& p = Start([&](NetSocket& s) {
    // A server of the test's own that asks for a client certificate.
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    SSL* ssl = SSL_new(ctx);
    ::fcntl(s.handle(), F_SETFL, 0);
    BIO* bio = NewSocketBio(s.handle());  // sends without SIGPIPE
    SSL_set_bio(ssl, bio, bio);
    SSL_use_cert_and_key(ssl, leaf->certificate.get(), leaf->key.get(), nullptr, 1);
    SSL_accept(ssl);
    char sink[16];
    SSL_read(ssl, sink, sizeof sink);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  });
  TlsStream tls(p.client);
  EXPECT_EQ(TlsHandshake::kCertificate, tls.Connect(origin, "127.0.0.1", p.port));
  EXPECT_EQ(CertificateVerdict::kClientCertificateAsked, tls.verdict());
  EXPECT_EQ(kClientCertificateReason, tls.reason());
  p.client.Close();
}

TEST_F(TlsStreamTest, BrowserWithoutTheAuthorityRefusesTheLeaf) {
  OriginTls bare;
  std::string problem;
  ASSERT_TRUE(bare.Load("", problem)) << problem;
  auto& p = Start(Presenting(authority.Mint("127.0.0.1", now)));
  TlsStream tls(p.client);
  EXPECT_EQ(TlsHandshake::kCertificate, tls.Connect(bare, "127.0.0.1", p.port));
  EXPECT_EQ(CertificateVerdict::kUntrustedChain, tls.verdict());
  Join();
  EXPECT_EQ(TlsHandshake::kCertificate, serverOutcome);
}

TEST_F(TlsStreamTest, SecondConnectionResumesTheSession) {
  std::shared_ptr<const MintedLeaf> leaf = authority.Mint("127.0.0.1", now);
  for (const bool want : {false, true}) {
    SCOPED_TRACE(want);
    auto& p = Start(Presenting(leaf), true);
    TlsStream tls(p.client);
    ASSERT_EQ(TlsHandshake::kDone, tls.Connect(origin, "127.0.0.1", p.port));
    EXPECT_EQ(want, tls.resumed());
    char buffer[16];
    ASSERT_EQ(5, tls.Receive(buffer, sizeof buffer));  // takes the session ticket too
    tls.ShutdownSend();
    Join();
  }
}

TEST_F(TlsStreamTest, BulkBytesPeekAndCloseNotify) {
  // Bytes that differ along the body, so a record sent twice, lost or out
  // of order shows (the sender gathers records before sending them).
  std::string bulk(4 << 20, '\0');
  for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>((i * 7 + i / 16411) % 251);
  auto& p = Start([&](NetSocket& s) {
    TlsStream tls(s);
    auto leaf = authority.Mint("127.0.0.1", now);
    if (tls.Accept(browser, *leaf) != TlsHandshake::kDone) return;
    std::size_t sent = 0;
    while (sent < bulk.size()) {
      const int n = tls.Send(bulk.data() + sent, static_cast<int>(bulk.size() - sent));
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
    tls.ShutdownSend();
  });
  TlsStream tls(p.client);
  ASSERT_EQ(TlsHandshake::kDone, tls.Connect(origin, "127.0.0.1", p.port));
  char first[8];
  ASSERT_GT(tls.Receive(first, sizeof first, kReceivePeek), 0);
  EXPECT_TRUE(tls.HasBuffered());
  EXPECT_EQ(bulk, ReadAll(tls));  // ends with close_notify as kPeerClosed
}

// A look at a waiting session: a whole request in a record is seen, and
// the browser's end behind it (its socket shut without close_notify) leaves
// the request to be read first, never taken for the end alone; with nothing
// decrypted, the end is the end.
TEST_F(TlsStreamTest, LookAtAWaitingSessionSeesBytesBeforeTheEnd) {
  const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const struct {
    const char* name;
    bool sendsRequest;
    bool ends;
    SessionLook want;
  } kCases[] = {
      {"request", true, false, SessionLook::kBytes},
      {"request, then the end", true, true, SessionLook::kMoreRaw},
      {"the end alone", false, true, SessionLook::kClosed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SessionLook look = SessionLook::kNothing;
    int seen = -1;
    auto& p = Start(
        [&](NetSocket& s) {
          TlsStream tls(s);
          auto leaf = authority.Mint("127.0.0.1", now);
          if (tls.Accept(browser, *leaf) != TlsHandshake::kDone) return;
          // Everything the browser sends has arrived.
          pollfd arrived{s.handle(), static_cast<short>(c.ends ? POLLRDHUP : POLLIN), 0};
          if (::poll(&arrived, 1, 10000) != 1) return;
          char buffer[256];
          look = tls.PeekNow(buffer, sizeof buffer, seen);
        },
        true);
    TlsStream tls(p.client);
    ASSERT_EQ(TlsHandshake::kDone, tls.Connect(origin, "127.0.0.1", p.port)) << tls.reason();
    if (c.sendsRequest) {
      ASSERT_EQ(static_cast<int>(request.size()),
                tls.Send(request.data(), static_cast<int>(request.size())));
    }
    if (c.ends) ASSERT_EQ(0, ::shutdown(p.client.handle(), SHUT_WR));
    Join();
    EXPECT_EQ(c.want, look);
    if (c.sendsRequest) EXPECT_EQ(static_cast<int>(request.size()), seen);
  }
}

// A look at a waiting session tells part of a record (a request begun) from
// a record that carries no data (a key update: nothing of a request).
TEST_F(TlsStreamTest, LookAtAWaitingSessionTellsAPartRecordFromAKeyUpdate) {
  const struct {
    const char* name;
    bool keyUpdate;  // else the first half of a record with a request
    SessionLook want;
  } kCases[] = {
      {"key update", true, SessionLook::kNothing},
      {"half a record", false, SessionLook::kPartRecord},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SessionLook look = SessionLook::kBytes;
    std::promise<void> sent;
    auto& p = Start(
        [&](NetSocket& s) {
          TlsStream tls(s);
          if (tls.Accept(browser, *authority.Mint("127.0.0.1", now)) != TlsHandshake::kDone) return;
          sent.get_future().wait();  // what the browser sends has arrived, or is on its way
          pollfd arrived{s.handle(), POLLIN, 0};
          if (::poll(&arrived, 1, 10000) != 1) return;
          char buffer[256];
          int seen = 0;
          look = tls.PeekNow(buffer, sizeof buffer, seen);
        },
        true);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL* ssl = SSL_new(ctx);
    ::fcntl(p.client.handle(), F_SETFL, 0);
    BIO* bio = NewSocketBio(p.client.handle());
    SSL_set_bio(ssl, bio, bio);
    ASSERT_EQ(1, SSL_connect(ssl));
    if (c.keyUpdate) {
      EXPECT_EQ(1, SSL_key_update(ssl, SSL_KEY_UPDATE_NOT_REQUESTED));
      EXPECT_EQ(1, SSL_do_handshake(ssl));  // sends it
    } else {
      // The record is made in memory; half of it goes to the socket.
      BIO* memory = BIO_new(BIO_s_mem());
      SSL_set_bio(ssl, bio, memory);  // the socket's BIO stays for reading
      const std::string request = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
      EXPECT_EQ(static_cast<int>(request.size()), SSL_write(ssl, request.data(), static_cast<int>(request.size())));
      char* record = nullptr;
      const long length = BIO_get_mem_data(memory, &record);
      EXPECT_EQ(length / 2, ::send(p.client.handle(), record, static_cast<std::size_t>(length / 2), 0));
    }
    sent.set_value();
    Join();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    EXPECT_EQ(c.want, look);
  }
}

TEST_F(TlsStreamTest, AbortEndsAWaitingReceive) {
  auto& p = Start(Presenting(authority.Mint("127.0.0.1", now), ""));
  TlsStream tls(p.client);
  ASSERT_EQ(TlsHandshake::kDone, tls.Connect(origin, "127.0.0.1", p.port));
  std::thread aborter([&] {
    std::this_thread::sleep_for(50ms);  // let the receive start waiting
    p.client.Abort();
  });
  char buffer[16];
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(kAborted, tls.Receive(buffer, sizeof buffer));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  aborter.join();
  p.server.Abort();
}

// A close_notify that finds the socket full waits for room instead of being
// lost: the browser, once it has read what filled the socket, sees the
// orderly end rather than the connection's end alone. (The filler is raw
// bytes, known to the reader, so that the socket is full at that moment.)
TEST_F(TlsStreamTest, CloseNotifyWaitsForRoomInAFullSocket) {
  std::promise<void> greeted;
  std::promise<long long> filled;
  auto& p = Start([&](NetSocket& s) {
    TlsStream tls(s);
    serverOutcome = tls.Accept(browser, *authority.Mint("127.0.0.1", now));
    long long filler = 0;
    if (serverOutcome == TlsHandshake::kDone && tls.Send("hello", 5) == 5) {
      greeted.get_future().wait();
      const std::string block(16384, 'x');
      for (;;) {
        const ssize_t n = ::send(s.handle(), block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        filler += n;
      }
    }
    filled.set_value(filler);
    tls.ShutdownSend();
  });
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());  // an unexpected end is an error here
  SSL* ssl = SSL_new(ctx);
  ::fcntl(p.client.handle(), F_SETFL, 0);
  BIO* bio = NewSocketBio(p.client.handle());
  SSL_set_bio(ssl, bio, bio);
  char buffer[16384];
  const bool connected = SSL_connect(ssl) == 1 && SSL_read(ssl, buffer, 5) == 5;
  greeted.set_value();
  long long filler = filled.get_future().get();
  EXPECT_TRUE(connected);
  EXPECT_GT(filler, 0);
  while (filler > 0) {
    const ssize_t n = ::recv(p.client.handle(), buffer, std::min<long long>(filler, sizeof buffer), 0);
    if (n <= 0) break;
    filler -= n;
  }
  EXPECT_EQ(0, filler);
  const int r = SSL_read(ssl, buffer, sizeof buffer);
  EXPECT_EQ(SSL_ERROR_ZERO_RETURN, SSL_get_error(ssl, r));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  Join();
}

// The browser side speaks TLS 1.2 and 1.3 and nothing older.
TEST_F(TlsStreamTest, BrowserSideAcceptsTls12And13Only) {
  const struct {
    int version;
    TlsHandshake want;
  } kCases[] = {
      {TLS1_VERSION, TlsHandshake::kFailed},
      {TLS1_1_VERSION, TlsHandshake::kFailed},
      {TLS1_2_VERSION, TlsHandshake::kDone},
      {TLS1_3_VERSION, TlsHandshake::kDone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    auto& p = Start(Presenting(authority.Mint("127.0.0.1", now)));
    // A client that offers exactly this version.
    const OwnClient got = ConnectOwnClient(p, [&](SSL_CTX* ctx) {
      SSL_CTX_set_security_level(ctx, 0);
      SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
      SSL_CTX_set_min_proto_version(ctx, c.version);
      SSL_CTX_set_max_proto_version(ctx, c.version);
    });
    EXPECT_EQ(c.want, serverOutcome);
    EXPECT_EQ(c.want == TlsHandshake::kDone, got.connected);
  }
}

// The browser side chooses by its own order: the AEAD this machine runs
// faster, whatever the client lists first; X25519 or P-256 for the key
// exchange, a client whose first key share is another group being asked for
// one of them; AES-256-GCM still taken from a client that offers nothing
// else.
TEST_F(TlsStreamTest, BrowserSideChoosesTheFasterAeadAndTheCheapGroups) {
  const auto firstOf = [](const char* list) { return std::string(list).substr(0, std::string(list).find(':')); };
  const BrowserCiphers::Faster faster = BrowserCiphers::Measured();
  const std::string tls13 = firstOf(BrowserCiphers::Tls13Suites(faster));
  const std::string tls12 = firstOf(BrowserCiphers::Tls12Ciphers(faster));
  const struct {
    const char* what;
    int version;
    const char* suites;  // TLS 1.3 suites, or the TLS 1.2 list; null: the library's
    const char* groups;
    bool connects;
    std::string suite;
    int group;
  } kCases[] = {
      {"P-384 first, every suite", TLS1_3_VERSION, nullptr, "P-384:X25519:P-256", true, tls13, NID_X25519},
      {"P-256 only", TLS1_3_VERSION, nullptr, "P-256", true, tls13, NID_X9_62_prime256v1},
      {"AES-256-GCM only", TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", "X25519", true,
       "TLS_AES_256_GCM_SHA384", NID_X25519},
      // (TLS 1.2 also needs the leaf's own curve among the client's groups.)
      {"TLS 1.2, every suite", TLS1_2_VERSION, nullptr, "P-384:X25519:P-256", true, tls12, NID_X25519},
      {"P-384 only", TLS1_3_VERSION, nullptr, "P-384", false, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto& p = Start(Presenting(authority.Mint("127.0.0.1", now)));
    const OwnClient got = ConnectOwnClient(p, [&](SSL_CTX* ctx) {
      SSL_CTX_set_min_proto_version(ctx, c.version);
      SSL_CTX_set_max_proto_version(ctx, c.version);
      if (c.suites != nullptr && c.version == TLS1_3_VERSION) SSL_CTX_set_ciphersuites(ctx, c.suites);
      if (c.suites != nullptr && c.version == TLS1_2_VERSION) SSL_CTX_set_cipher_list(ctx, c.suites);
      SSL_CTX_set1_groups_list(ctx, c.groups);
    });
    ASSERT_EQ(c.connects, got.connected);
    EXPECT_EQ(c.connects ? TlsHandshake::kDone : TlsHandshake::kFailed, serverOutcome);
    EXPECT_EQ(c.suite, got.suite);
    EXPECT_EQ(c.group, got.group);
  }
}

TEST_F(TlsStreamTest, ExtraRootsFileThatCannotBeReadIsReported) {
  OriginTls tls;
  std::string problem;
  EXPECT_FALSE(tls.Load((dir / "missing.pem").string(), problem));
  EXPECT_NE(std::string::npos, problem.find("missing.pem"));
  EXPECT_NE(nullptr, tls.AcquireContext());
}

}  // namespace
