// HTTPS interception end to end: a browser asks the proxy for a tunnel and
// speaks TLS inside it, trusting only the proxy's own authority; the proxy
// reaches a TLS origin on loopback whose certificate a test authority
// signed (its certificate is the profile's ExtraRootsFile). Every
// certificate is made when the test runs.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "e2e/ProxyHarness.h"
#include "net/LocalAuthority.h"
#include "support/EchoServer.h"
#include "support/LoopbackClient.h"
#include "support/TcpPair.h"
#include "support/TempDir.h"
#include "support/TlsPeers.h"
#include "support/TlsTestKit.h"

using namespace korvane;
using namespace korvane::ktest;

namespace {

std::string Page(std::string_view body, std::string_view fields = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(fields) + "\r\n" + std::string(body);
}

// An origin that keeps its connection and answers each request with a body
// naming the path asked for, never to be stored.
TlsOrigin::Reply AnswerWithItsPath(const std::string& head) {
  const std::string path = head.substr(4, head.find(' ', 4) - 4);
  return TlsOrigin::Reply{Page("body of " + path, "Cache-Control: no-store\r\n"), true};
}

class InterceptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    now = Now();
    ASSERT_EQ(AuthorityState::kReady, originCa.Open(originCaDir.path().string(), now - kDay));
  }
  void StartProxy(const std::string& extraHttps = "", bool accessLog = false,
                  const std::string& cacheLines = "") {
    ProxyHarness::Options options;
    options.workers = workers;
    options.withAccessLog = accessLog;
    options.cacheLines = cacheLines;
    options.profileLines = {
        {"Https", "Intercept=1\nExtraRootsFile=" + originCa.CertificatePath() + extraHttps}};
    proxy = std::make_unique<ProxyHarness>(options);
    ASSERT_TRUE(proxy->started());
  }
  std::string ProxyAuthorityFile() const { return (proxy->dir() / "korvane-ca.pem").string(); }
  std::string Authority(const TlsOrigin& origin) const {
    return "127.0.0.1:" + std::to_string(origin.port());
  }
  // The https folder of the cache for `origin`.
  std::filesystem::path HttpsCopy(const TlsOrigin& origin, const std::string& path) const {
    return proxy->cacheDir() / "https" / (Authority(origin) + path);
  }
  // Lets tunnels go to `port` (besides those allowed already).
  void AllowPort(std::uint16_t port) {
    ASSERT_TRUE(proxy->settings().SetTunnelPorts(proxy->settings().GetTunnelPorts() +
                                                 std::to_string(port) + ";"));
  }
  std::unique_ptr<TlsBrowser> Browse(const TlsOrigin& origin) {
    AllowPort(origin.port());
    auto browser = std::make_unique<TlsBrowser>(proxy->port(), Authority(origin),
                                                ProxyAuthorityFile());
    EXPECT_TRUE(browser->handshakeDone()) << browser->connectAnswer();
    return browser;
  }

  // One worker, and kept connections that park between their requests for
  // far longer than the browsers' 5 s read limit.
  void StartOneWorkerThatParks() {
    workers = 1;
    StartProxy();
    proxy->settings().SetKeepAlive(1);
    proxy->settings().SetKeepAliveIdle(60);
  }

  // The status page, asked for on a connection of its own: its status.
  std::string StatusPageStatus() const {
    return LoopbackClient::Exchange(proxy->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                       std::to_string(proxy->port()) + "\r\n\r\n")
        .status;
  }

  int workers = 4;  // ParallelProcess of the next StartProxy
  std::int64_t now = 0;
  TempDir originCaDir;
  LocalAuthority originCa;
  std::unique_ptr<ProxyHarness> proxy;
};

TEST_F(InterceptionTest, PageIsCachedAndServedAgainFromTheCopy) {
  StartProxy();
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), [](const std::string&) {
    return TlsOrigin::Reply{Page("secret page", "Cache-Control: max-age=3600\r\n"
                                                "Alt-Svc: h3=\":443\"\r\n")};
  });
  std::string first;
  {
    auto browser = Browse(origin);
    EXPECT_EQ("http/1.1", browser->protocol());
    first = browser->Get("/dir/page.html");
  }
  EXPECT_NE(std::string::npos, first.find("HTTP/1.1 200")) << first << proxy->view().Text();
  EXPECT_NE(std::string::npos, first.find("secret page"));
  EXPECT_EQ(std::string::npos, first.find("Alt-Svc")) << first;
  ASSERT_TRUE(proxy->view().WaitFor("Store to [", std::chrono::seconds(3))) << proxy->view().Text();
  const auto copy = HttpsCopy(origin, "/dir/page.html");
  EXPECT_EQ("secret page", ReadFileText(copy));
  EXPECT_EQ(std::string::npos, ReadFileText(copy.string() + ".Hhd").find("Alt-Svc"));

  EXPECT_EQ(1, origin.connections());
  auto again = Browse(origin);
  const std::string second = again->Get("/dir/page.html");
  EXPECT_NE(std::string::npos, second.find("secret page")) << second;
  EXPECT_EQ(1u, origin.requests().size());
  // The copy answered: the server was not even connected to.
  EXPECT_EQ(1, origin.connections());
  const std::string request = origin.requests()[0];
  EXPECT_EQ(0u, request.find("GET /dir/page.html HTTP/1.1\r\n")) << request;
  EXPECT_TRUE(proxy->view().WaitFor("intercepted"));
}

TEST_F(InterceptionTest, CopyIsServedOfflineWithoutContactingTheServer) {
  StartProxy();
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), [](const std::string&) {
    return TlsOrigin::Reply{Page("kept for later", "Cache-Control: max-age=3600\r\n")};
  });
  Browse(origin)->Get("/a.html");
  ASSERT_TRUE(proxy->view().WaitFor("Store to ["));
  proxy->settings().SetOfflineMode(1);
  const int connections = origin.connections();
  const std::string offline = Browse(origin)->Get("/a.html");
  EXPECT_NE(std::string::npos, offline.find("kept for later")) << offline;
  EXPECT_EQ(connections, origin.connections());
}

TEST_F(InterceptionTest, APageQueuedOfflineIsFetchedThroughInterceptionWhenOnline) {
  StartProxy("", false, "FetchQueue=1\n");
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), [](const std::string& head) {
    if (head.find("GET /page.html ") == 0) {
      return TlsOrigin::Reply{Page("<html><body>queued page <img src=\"/img.png\"></body></html>",
                                   "Cache-Control: max-age=3600\r\n")};
    }
    return TlsOrigin::Reply{Page("image bytes", "Cache-Control: max-age=3600\r\n")};
  });
  const std::string url = "https://" + Authority(origin) + "/page.html";
  proxy->settings().SetOfflineMode(1);
  const std::string refused = Browse(origin)->Get(
      "/page.html", "Sec-Fetch-Dest: document\r\nAccept: text/html,*/*;q=0.8\r\n");
  EXPECT_EQ(0u, refused.find("HTTP/1.0 503 ")) << refused;  // the offline page
  EXPECT_NE(std::string::npos, refused.find("will be fetched when Korvane goes online")) << refused;
  ASSERT_TRUE(proxy->view().WaitFor("-- Queued for fetching when online [" + url + "]"))
      << proxy->view().Text();
  EXPECT_EQ(0, origin.connections());

  proxy->settings().SetOfflineMode(0);
  ASSERT_TRUE(proxy->view().WaitFor("-- Fetched from queue [" + url + "], 1 requisites",
                                    std::chrono::seconds(20)))
      << proxy->view().Text();
  ASSERT_EQ(2u, origin.requests().size());
  EXPECT_EQ(0u, origin.requests()[0].find("GET /page.html HTTP/1.1\r\n")) << origin.requests()[0];
  EXPECT_EQ(0u, origin.requests()[1].find("GET /img.png HTTP/1.1\r\n")) << origin.requests()[1];
  // The fetcher has read the image's answer to its end; its copy is
  // published just after that end.
  ASSERT_TRUE(proxy->view().WaitFor("Store to [" + HttpsCopy(origin, "/img.png").string() + "]",
                                    std::chrono::seconds(3)))
      << proxy->view().Text();
  EXPECT_EQ("image bytes", ReadFileText(HttpsCopy(origin, "/img.png")));
  EXPECT_TRUE(proxy->care().fetchQueue().NextExcept({}).empty());

  // Offline again, the page and its image read from their copies.
  proxy->settings().SetOfflineMode(1);
  EXPECT_NE(std::string::npos, Browse(origin)->Get("/page.html").find("queued page"));
  EXPECT_NE(std::string::npos, Browse(origin)->Get("/img.png").find("image bytes"));
  EXPECT_EQ(2u, origin.requests().size());
}

TEST_F(InterceptionTest, ServerGoneTheCopyIsServedOnlyWithServeStaleOnError) {
  for (const bool stale : {true, false}) {
    SCOPED_TRACE(stale ? "ServeStaleOnError=1" : "ServeStaleOnError=0");
    StartProxy("", false, stale ? "ServeStaleOnError=1\n" : "");
    auto origin = std::make_unique<TlsOrigin>(originCa.Mint("127.0.0.1", now), [](const std::string&) {
      return TlsOrigin::Reply{Page("read before", "Cache-Control: max-age=0\r\n")};
    });
    const std::string authority = Authority(*origin);
    AllowPort(origin->port());
    proxy->settings().SetAlwaysSendCache(0);  // the stale copy needs the server's word
    TlsBrowser(proxy->port(), authority, ProxyAuthorityFile()).Get("/a.html");
    ASSERT_TRUE(proxy->view().WaitFor("Store to ["));
    origin.reset();  // the server is gone: its port refuses connections

    // The tunnel stands either way: only a request inside needs the server.
    TlsBrowser browser(proxy->port(), authority, ProxyAuthorityFile());
    ASSERT_TRUE(browser.handshakeDone()) << browser.connectAnswer();
    const std::string page = browser.Get("/a.html");
    if (!stale) {
      // The stale copy is not served: the error page, inside the tunnel.
      EXPECT_EQ(0u, page.rfind("HTTP/1.0 504", 0)) << page;
      EXPECT_EQ(std::string::npos, page.find("read before")) << page;
      continue;
    }
    EXPECT_NE(std::string::npos, page.find("read before")) << page << proxy->view().Text();
    // A page never stored gets the error page, inside the tunnel.
    const std::string missing =
        TlsBrowser(proxy->port(), authority, ProxyAuthorityFile()).Get("/b.html");
    EXPECT_EQ(0u, missing.rfind("HTTP/1.0 504", 0)) << missing;
  }
}

TEST_F(InterceptionTest, ConditionalRequestInsideTls) {
  StartProxy();
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), [](const std::string& head) {
    if (head.find("If-None-Match: \"v1\"") != std::string::npos)
      return TlsOrigin::Reply{"HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\n\r\n"};
    return TlsOrigin::Reply{Page("validated body", "ETag: \"v1\"\r\nCache-Control: max-age=0\r\n")};
  });
  proxy->settings().SetConditional(1);
  proxy->settings().SetAlwaysSendCache(0);  // a stale copy goes to the server first
  Browse(origin)->Get("/v.html");
  ASSERT_TRUE(proxy->view().WaitFor("Store to [", std::chrono::seconds(3))) << proxy->view().Text();
  const std::string second = Browse(origin)->Get("/v.html");
  EXPECT_NE(std::string::npos, second.find("validated body")) << second;
  ASSERT_EQ(2u, origin.requests().size());
  EXPECT_NE(std::string::npos, origin.requests()[1].find("If-None-Match: \"v1\""))
      << origin.requests()[1];
}

TEST_F(InterceptionTest, KeptConnectionsInsideTlsOnBothSides) {
  StartProxy();
  proxy->settings().SetKeepAlive(1);
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), AnswerWithItsPath);
  auto browser = Browse(origin);
  for (const char* path : {"/one", "/two", "/three"}) {
    SCOPED_TRACE(path);
    const std::string answer = browser->Get(path);
    EXPECT_NE(std::string::npos, answer.find(std::string("body of ") + path)) << answer;
  }
  EXPECT_EQ(3u, origin.requests().size());
  // One connection and one TLS session served all three.
  EXPECT_EQ(1, origin.connections());
  EXPECT_EQ(1, origin.handshakes());
  // The next browser connection finds the server connection in the pool.
  const std::uint16_t firstPort = browser->localPort();
  browser.reset();
  ASSERT_TRUE(proxy->WaitUntilServed(firstPort));
  EXPECT_NE(std::string::npos, Browse(origin)->Get("/four").find("body of /four"));
  EXPECT_EQ(4u, origin.requests().size());
  // The pooled connection and session served it; no other was opened.
  EXPECT_EQ(1, origin.handshakes());
  EXPECT_EQ(1, origin.connections());
}

// An intercepted connection between its requests waits in the event
// thread with its session, not on a worker: with one worker, other
// connections are served while it is idle; its next requests (one alone,
// then two sent together, the second already decrypted when the first is
// answered) go on where it stopped, on the same server session.
TEST_F(InterceptionTest, IdleInterceptedConnectionHoldsNoWorker) {
  StartOneWorkerThatParks();
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), AnswerWithItsPath);
  auto idle = Browse(origin);
  EXPECT_NE(std::string::npos, idle->Get("/first").find("body of /first"));
  // Served while the first connection is idle: a plain request, and a
  // second intercepted connection.
  EXPECT_EQ("200", StatusPageStatus());
  {
    auto other = Browse(origin);
    EXPECT_NE(std::string::npos, other->Get("/other").find("body of /other"));
    EXPECT_NE(std::string::npos, idle->Get("/second").find("body of /second"))
        << proxy->view().Text();
  }
  const std::string two = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_TRUE(idle->Send(two));
  for (const char* path : {"/a", "/b"}) {
    std::string head, body;
    ASSERT_TRUE(idle->ReadAnswer(head, body)) << path;
    EXPECT_EQ(std::string("body of ") + path, body);
  }
  EXPECT_EQ(5u, origin.requests().size());
  // Each connection gives the server session back while it waits: one
  // served every request of both.
  EXPECT_EQ(1, origin.handshakes());
}

// A request header that comes in pieces on a parked intercepted connection
// is waited for in the event thread too (the only worker serves others
// meanwhile); one that is not done within Timeout of its first piece
// closes the connection, as on a plain one.
TEST_F(InterceptionTest, HeaderInPiecesOnAParkedConnectionHoldsNoWorker) {
  StartOneWorkerThatParks();
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), AnswerWithItsPath);
  auto browser = Browse(origin);
  EXPECT_NE(std::string::npos, browser->Get("/first").find("body of /first"));
  ASSERT_TRUE(browser->Send("GET /slow HTTP/1.1\r\nHo"));
  EXPECT_EQ("200", StatusPageStatus());
  ASSERT_TRUE(browser->Send("st: x\r\n\r\n"));
  std::string head, body;
  ASSERT_TRUE(browser->ReadAnswer(head, body));
  EXPECT_EQ("body of /slow", body) << proxy->view().Text();

  // The limits are those of the moment the connection parks.
  proxy->settings().SetTimeout(1);
  auto late = Browse(origin);
  EXPECT_NE(std::string::npos, late->Get("/late").find("body of /late"));
  ASSERT_TRUE(late->Send("GET /never HTTP/1.1\r\n"));
  EXPECT_EQ("200", StatusPageStatus());
  EXPECT_EQ("", late->ReadToEnd());
  char c = 0;
  EXPECT_EQ(0, ::recv(late->fd(), &c, 1, MSG_DONTWAIT));
  EXPECT_EQ(3u, origin.requests().size());
}

// A browser that sends its last request and then shuts its sending side
// (without close_notify, the request and the end arriving together) on a
// connection parked between its requests gets that request answered, as
// on a plain connection.
TEST_F(InterceptionTest, LastRequestBeforeTheBrowsersEndIsAnswered) {
  StartOneWorkerThatParks();
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), AnswerWithItsPath);
  auto browser = Browse(origin);
  EXPECT_NE(std::string::npos, browser->Get("/first").find("body of /first"));
  EXPECT_EQ("200", StatusPageStatus());  // the only worker is free: the connection has parked
  const int on = 1;
  ASSERT_EQ(0, ::setsockopt(browser->fd(), IPPROTO_TCP, TCP_CORK, &on, sizeof on));
  ASSERT_TRUE(browser->Send("GET /last HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_EQ(0, ::shutdown(browser->fd(), SHUT_WR));  // the corked record leaves with the end
  std::string head, body;
  ASSERT_TRUE(browser->ReadAnswer(head, body)) << proxy->view().Text();
  EXPECT_EQ("body of /last", body);
}

// A record that carries no request bytes (a key update) on a parked
// intercepted connection does not start the header's limit: a request that
// comes later than Timeout after it, within KeepAliveIdle, is answered.
TEST_F(InterceptionTest, KeyUpdateOnAParkedConnectionBeginsNoRequest) {
  StartOneWorkerThatParks();
  proxy->settings().SetTimeout(1);
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), AnswerWithItsPath);
  auto browser = Browse(origin);
  EXPECT_NE(std::string::npos, browser->Get("/first").find("body of /first"));
  EXPECT_EQ("200", StatusPageStatus());  // the only worker is free: the connection has parked
  ASSERT_EQ(1, SSL_key_update(browser->ssl(), SSL_KEY_UPDATE_NOT_REQUESTED));
  ASSERT_EQ(1, SSL_do_handshake(browser->ssl()));  // sends it
  // Well past Timeout, the connection is still open.
  pollfd ended{browser->fd(), static_cast<short>(POLLIN | POLLRDHUP), 0};
  EXPECT_EQ(0, ::poll(&ended, 1, 2500));
  EXPECT_NE(std::string::npos, browser->Get("/second").find("body of /second"));
}

// A parked intercepted connection is closed after KeepAliveIdle without a
// request, as a plain one is.
TEST_F(InterceptionTest, ParkedInterceptedConnectionClosesWhenIdle) {
  workers = 1;
  StartProxy();
  proxy->settings().SetKeepAlive(1);
  proxy->settings().SetKeepAliveIdle(1);
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), [](const std::string&) {
    return TlsOrigin::Reply{Page("once", "Cache-Control: no-store\r\n"), true};
  });
  auto browser = Browse(origin);
  EXPECT_NE(std::string::npos, browser->Get("/p").find("once"));
  EXPECT_EQ("", browser->ReadToEnd());
  // The proxy closed it (the read did not just run out of time).
  char c = 0;
  EXPECT_EQ(0, ::recv(browser->fd(), &c, 1, MSG_DONTWAIT));
  EXPECT_EQ("200", StatusPageStatus());
}

// ExtraRootsFile is read again when the profile is reloaded, and when the
// setting names another file (the options sheet): a file without the
// origin's authority makes it untrusted at once (the connection kept from
// before is not used again), and putting the authority back trusts it
// again; a file that cannot be read is said in the log view.
TEST_F(InterceptionTest, ExtraRootsFileIsReadAgainOnAReloadOrAnotherName) {
  TempDir otherDir;
  LocalAuthority other;
  ASSERT_EQ(AuthorityState::kReady, other.Open(otherDir.path().string(), now));
  for (const bool reload : {true, false}) {
    SCOPED_TRACE(reload ? "profile reloaded" : "setting changed");
    StartProxy();
    proxy->settings().SetKeepAlive(1);
    TlsOrigin origin(originCa.Mint("127.0.0.1", now), [](const std::string&) {
      return TlsOrigin::Reply{Page("trusted", "Cache-Control: no-store\r\n"), true};
    });
    const auto useRoots = [&](const std::string& file) {
      ASSERT_TRUE(proxy->settings().SetExtraRootsFile(file));
      if (!reload) return;
      ASSERT_TRUE(proxy->settings().Save());
      ASSERT_TRUE(proxy->service().Reload().profileRead);
    };
    EXPECT_NE(std::string::npos, Browse(origin)->Get("/a").find("trusted"));
    useRoots(other.CertificatePath());
    const std::string refused = Browse(origin)->Get("/b");
    EXPECT_EQ(8u, refused.find(" 502 ")) << refused;
    EXPECT_NE(std::string::npos, refused.find("cannot be trusted")) << refused;
    EXPECT_EQ(1u, origin.requests().size());
    useRoots(originCa.CertificatePath());
    EXPECT_NE(std::string::npos, Browse(origin)->Get("/c").find("trusted"));
    EXPECT_EQ(2u, origin.requests().size());
    useRoots((otherDir.path() / "missing.pem").string());
    Browse(origin);
    EXPECT_TRUE(proxy->view().WaitFor("-- HTTPS interception: the further roots in "));
  }
}

// The DNS name the certificate presented to `ssl` carries first, or empty.
std::string PresentedName(SSL* ssl) {
  const X509* certificate = SSL_get0_peer_certificate(ssl);
  if (certificate == nullptr) return {};
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  std::string found;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && found.empty(); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_DNS) continue;
    found.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                 static_cast<std::size_t>(ASN1_STRING_length(name->d.dNSName)));
  }
  GENERAL_NAMES_free(names);
  return found;
}

// The leaf names the host as the browser's server name spells it when that
// is the tunnel's host; a server name of another host gets no leaf of its
// own (the browser, asking for that host, refuses the tunnel host's leaf).
TEST_F(InterceptionTest, LeafNamesTheServerNameOfTheTunnelsOwnHost) {
  StartProxy();
  TlsOrigin origin(originCa.Mint("localhost", now), [](const std::string&) {
    return TlsOrigin::Reply{Page("by name")};
  });
  AllowPort(origin.port());
  const std::string tunnel = "LocalHost:" + std::to_string(origin.port());
  TlsBrowser same(proxy->port(), tunnel, ProxyAuthorityFile(), "localhost");
  ASSERT_TRUE(same.handshakeDone()) << same.connectAnswer();
  EXPECT_EQ("localhost", PresentedName(same.ssl()));
  EXPECT_NE(std::string::npos, same.Get("/n").find("by name")) << proxy->view().Text();
  TlsBrowser other(proxy->port(), tunnel, ProxyAuthorityFile(), "other.example");
  EXPECT_EQ(0u, other.connectAnswer().rfind("HTTP/1.1 200", 0)) << other.connectAnswer();
  EXPECT_FALSE(other.handshakeDone());
}

TEST_F(InterceptionTest, UntrustedOriginsGetTheErrorPageAndNothingIsStored) {
  TempDir otherDir;
  LocalAuthority other;
  ASSERT_EQ(AuthorityState::kReady, other.Open(otherDir.path().string(), now));
  StartProxy("", true);
  const struct {
    const char* what;
    std::shared_ptr<const MintedLeaf> leaf;
    const char* reason;
  } kCases[] = {
      {"expired", originCa.Mint("127.0.0.1", now - 500 * kDay), "certificate has expired"},
      {"wrong host", originCa.Mint("origin.example", now), "IP address mismatch"},
      {"self-signed", SelfSignedLeaf("origin.example", now), "self-signed certificate"},
      {"unknown authority", other.Mint("127.0.0.1", now), "unable to get local issuer"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(nullptr, c.leaf);
    TlsOrigin origin(c.leaf, [](const std::string&) {
      return TlsOrigin::Reply{Page("must not be seen", "Cache-Control: max-age=3600\r\n")};
    });
    const std::string answer = Browse(origin)->Get("/x.html");
    EXPECT_EQ(8u, answer.find(" 502 ")) << answer;
    EXPECT_NE(std::string::npos,
              answer.find("The certificate of <STRONG>127.0.0.1</STRONG> cannot be trusted ("))
        << answer;
    EXPECT_NE(std::string::npos, answer.find(c.reason)) << answer;
    EXPECT_EQ(std::string::npos, answer.find("must not be seen"));
    EXPECT_TRUE(proxy->view().WaitFor("-- Server certificate not trusted [" + Authority(origin) +
                                      "] (" + c.reason));
    EXPECT_TRUE(origin.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(HttpsCopy(origin, "/x.html")));
  }
  bool sawNone = false;
  for (const std::string& line : proxy->AccessLogLines())
    if (line.find("NONE/502") != std::string::npos) sawNone = true;
  EXPECT_TRUE(sawNone);
}

TEST_F(InterceptionTest, PassHostsAndOtherProtocolsAreTunnelledUntouched) {
  StartProxy("\nPassHosts=127.0.0.1");
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), [](const std::string&) {
    return TlsOrigin::Reply{Page("straight from the origin")};
  });
  // The browser sees the origin's own certificate, signed by its authority.
  AllowPort(origin.port());
  TlsBrowser direct(proxy->port(), Authority(origin), originCa.CertificatePath());
  ASSERT_TRUE(direct.handshakeDone());
  EXPECT_NE(std::string::npos, direct.Get("/p").find("straight from the origin"));
  EXPECT_TRUE(proxy->view().WaitFor("-- Tunnel to [" + Authority(origin) + "] opened"));

  proxy->settings().SetPassHosts("");
  EchoServer echo;
  AllowPort(echo.port());
  const int fd = loopback::ConnectRaw(proxy->port());
  const std::string connect = "CONNECT 127.0.0.1:" + std::to_string(echo.port()) +
                              " HTTP/1.1\r\nHost: x\r\n\r\nnot tls at all";
  ASSERT_GT(::send(fd, connect.data(), connect.size(), MSG_NOSIGNAL), 0);
  ::shutdown(fd, SHUT_WR);
  const std::string got = loopback::ReadAll(fd);
  ::close(fd);
  EXPECT_NE(std::string::npos, got.find("200 Connection established")) << got;
  EXPECT_NE(std::string::npos, got.find("not tls at all")) << got;
  EXPECT_EQ(std::string::npos, proxy->view().Text().find("intercepted"));
}

TEST_F(InterceptionTest, AuthorityIsMadeAtStartPrivateAndRefusalIsLoggedOncePerHost) {
  StartProxy();
  struct stat info {};
  ASSERT_EQ(0, ::stat((proxy->dir() / "korvane-ca.key").c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  TlsOrigin origin(originCa.Mint("127.0.0.1", now),
                   [](const std::string&) { return TlsOrigin::Reply{Page("x")}; });
  const std::string line = "-- Browser did not accept the certificate for [127.0.0.1]";
  AllowPort(origin.port());
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A browser that trusts some other authority only.
    TlsBrowser refusing(proxy->port(), Authority(origin), originCa.CertificatePath());
    EXPECT_FALSE(refusing.handshakeDone());
  }
  ASSERT_TRUE(proxy->view().WaitFor(line));
  auto ok = Browse(origin);  // served in order after both refusals
  EXPECT_NE(std::string::npos, ok->Get("/").find("HTTP/1.1 200"));
  const std::string text = proxy->view().Text();
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
  EXPECT_NE(std::string::npos, text.find("(is the Korvane authority installed? see the status page)"));
}

TEST_F(InterceptionTest, CurlWithTheAuthorityFetchesThroughTheProxy) {
  if (std::system("curl --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no curl";
  StartProxy();
  TlsOrigin origin(originCa.Mint("127.0.0.1", now),
                   [](const std::string&) { return TlsOrigin::Reply{Page("hello curl")}; });
  AllowPort(origin.port());
  const std::string out = (proxy->dir() / "curl.out").string();
  const std::string command = "curl -s --max-time 20 --cacert " + ProxyAuthorityFile() +
                              " -x http://127.0.0.1:" + std::to_string(proxy->port()) +
                              " -o " + out + " https://" + Authority(origin) + "/c.html";
  EXPECT_EQ(0, std::system(command.c_str())) << command;
  EXPECT_EQ("hello curl", ReadFileText(out));
}

}  // namespace

namespace {

// The status page links the authority's certificate and shows its
// fingerprint; /ca.pem gives the certificate alone, never the key.
TEST_F(InterceptionTest, StatusPageServesTheCertificateAndItsFingerprint) {
  StartProxy();
  const std::string request = "GET /ca.pem HTTP/1.1\r\nHost: 127.0.0.1:" +
                              std::to_string(proxy->port()) + "\r\n\r\n";
  const ReceivedResponse pem = LoopbackClient::Exchange(proxy->port(), request);
  EXPECT_EQ("200", pem.status);
  EXPECT_EQ(ReadFileText(ProxyAuthorityFile()), pem.body);
  EXPECT_EQ(std::string::npos, pem.body.find("PRIVATE"));
  LocalAuthority made;
  ASSERT_EQ(AuthorityState::kReady, made.Open(proxy->dir().string(), now));
  EXPECT_FALSE(made.created());
  const ReceivedResponse page = LoopbackClient::Exchange(
      proxy->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(proxy->port()) +
                         "\r\n\r\n");
  EXPECT_NE(std::string::npos, page.body.find("href=\"/ca.pem\"")) << page.body;
  EXPECT_NE(std::string::npos, page.body.find(made.Fingerprint()));
}

}  // namespace

namespace {

const char kWebSocketRequest[] =
    "GET /chat HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
const char kSwitching[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";

// A WebSocket inside an intercepted connection: the handshake keeps its
// Upgrade and Connection toward the server, then bytes go both ways as
// they are, relayed without the only worker (the status page is answered
// meanwhile); nothing is stored. The server's first megabyte after the 101
// is more than the relay's buffers and the sockets hold at once, so it
// moves only as the browser reads. Both with keep-alive and without.
TEST_F(InterceptionTest, WebSocketEchoesThroughInterception) {
  std::string bulk(1 << 20, '\0');
  for (std::size_t i = 0; i < bulk.size(); ++i) bulk[i] = static_cast<char>(i * 7 + i / 4096);
  for (const int keepAlive : {0, 1}) {
    SCOPED_TRACE(keepAlive);
    workers = 1;
    StartProxy("", true);
    proxy->settings().SetKeepAlive(keepAlive);
    TlsOrigin origin(originCa.Mint("127.0.0.1", now), [&bulk](const std::string&) {
      return TlsOrigin::Reply{kSwitching + bulk, false, true};
    });
    auto browser = Browse(origin);
    ASSERT_TRUE(browser->Send(kWebSocketRequest));
    std::string head, body;
    ASSERT_TRUE(browser->ReadAnswer(head, body));
    EXPECT_EQ(0u, head.find("HTTP/1.1 101")) << head;
    EXPECT_NE(std::string::npos, head.find("Upgrade: websocket")) << head;
    EXPECT_EQ("200", StatusPageStatus());
    EXPECT_TRUE(browser->ReadExactly(bulk.size()) == bulk);
    std::size_t framed = 0;
    for (const std::string frame : {"\x81\x05hello", "\x81\x03" "bye"}) {
      ASSERT_TRUE(browser->Send(frame));
      EXPECT_EQ(frame, browser->ReadExactly(frame.size()));
      framed += frame.size();
    }
    ASSERT_EQ(1u, origin.requests().size());
    const std::string sent = origin.requests()[0];
    EXPECT_NE(std::string::npos, sent.find("Upgrade: websocket\r\n")) << sent;
    EXPECT_NE(std::string::npos, sent.find("Connection: Upgrade\r\n")) << sent;
    const auto chatLines = [&] {
      std::vector<std::string> found;
      for (const std::string& line : proxy->AccessLogLines())
        if (line.find("/chat") != std::string::npos) found.push_back(line);
      return found;
    };
    // The request's one line is written when the connection ends.
    EXPECT_TRUE(chatLines().empty());
    // The browser's close_notify ends the relay, which passes the end on.
    SSL_shutdown(browser->ssl());
    EXPECT_EQ("", browser->ReadToEnd());
    // The relay counts what it moved after the 101: both frames up, the
    // bulk and both echoes down.
    const std::string closed = "] closed, " + std::to_string(framed) + " bytes sent, " +
                               std::to_string(bulk.size() + framed) + " bytes received";
    EXPECT_TRUE(proxy->view().WaitFor(closed, std::chrono::seconds(5))) << proxy->view().Text();
    const std::vector<std::string> lines = chatLines();
    ASSERT_EQ(1u, lines.size());
    const std::size_t status = lines[0].find("/101 ");
    ASSERT_NE(std::string::npos, status) << lines[0];
    EXPECT_GT(std::stoll(lines[0].substr(status + 5)), static_cast<long long>(bulk.size() + framed))
        << lines[0];
    EXPECT_FALSE(std::filesystem::exists(proxy->cacheDir() / "https"));
  }
}

// A plain-HTTP upgrade: after the 101 the tunnel relay carries both
// connections, and the worker is free (a second request is served while
// the upgraded connection stays open).
TEST_F(InterceptionTest, PlainUpgradeIsRelayedWithoutHoldingAWorker) {
  ProxyHarness::Options options;
  options.workers = 1;
  options.withAccessLog = true;
  proxy = std::make_unique<ProxyHarness>(options);
  proxy->settings().SetKeepAlive(1);
  unsigned port = 0;
  const int listener = ListenLoopback(false, port, 4);
  ASSERT_GE(listener, 0);
  std::thread server([listener] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::string head;
    char c = 0;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    ::send(fd, kSwitching, sizeof kSwitching - 1, MSG_NOSIGNAL);
    char buffer[256];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      ::send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
    ::close(fd);
  });
  const int fd = loopback::ConnectRaw(proxy->port());
  const std::string request = "GET http://127.0.0.1:" + std::to_string(port) +
                              "/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\n\r\n";
  ASSERT_GT(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), 0);
  std::string head;
  char c = 0;
  while (head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
  EXPECT_EQ(0u, head.find("HTTP/1.1 101")) << head;
  // The only worker is free again: the status page answers.
  const ReceivedResponse page = LoopbackClient::Exchange(
      proxy->port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(proxy->port()) +
                         "\r\n\r\n");
  EXPECT_EQ("200", page.status);
  ASSERT_GT(::send(fd, "ping", 4, MSG_NOSIGNAL), 0);
  char echoed[4];
  ASSERT_EQ(4, ::recv(fd, echoed, sizeof echoed, MSG_WAITALL));
  EXPECT_EQ("ping", std::string(echoed, 4));
  ::close(fd);
  server.join();
  ::close(listener);
  EXPECT_TRUE(proxy->view().WaitFor("-- Upgraded connection [", std::chrono::seconds(5)));
  EXPECT_TRUE(proxy->view().WaitFor("bytes received", std::chrono::seconds(5)));
  // One line for the upgraded request, written at its end with the echo.
  std::vector<std::string> lines;
  for (const std::string& line : proxy->AccessLogLines())
    if (line.find("/chat") != std::string::npos) lines.push_back(line);
  ASSERT_EQ(1u, lines.size());
  const std::size_t status = lines[0].find("/101 ");
  ASSERT_NE(std::string::npos, status) << lines[0];
  EXPECT_GT(std::stoll(lines[0].substr(status + 5)), static_cast<long long>(sizeof kSwitching - 1))
      << lines[0];
}

}  // namespace

namespace {

// With UseProxy the intercepted requests reach the server through a tunnel
// the upstream proxy opens on CONNECT, with TLS inside it as before: the
// browser's own tunnel carries the first session; a server that closes
// after each answer makes the proxy ask the parent for a new tunnel.
TEST_F(InterceptionTest, ThroughTheUpstreamProxyTlsGoesInsideItsTunnel) {
  ProxyHarness upstream;
  ASSERT_TRUE(upstream.started());
  StartProxy();
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), [](const std::string& head) {
    const std::string path = head.substr(4, head.find(' ', 4) - 4);
    return TlsOrigin::Reply{Page("via the parent " + path, "Cache-Control: no-store\r\n")};
  });
  ASSERT_TRUE(upstream.settings().SetTunnelPorts(std::to_string(origin.port()) + ";"));
  proxy->settings().SetKeepAlive(1);
  proxy->settings().SetUseProxy(1);
  proxy->settings().SetProxyAddr("127.0.0.1");
  proxy->settings().SetProxyPort(std::to_string(upstream.port()));
  auto browser = Browse(origin);
  const std::string a = browser->Get("/a");
  EXPECT_NE(std::string::npos, a.find("via the parent /a")) << a << proxy->view().Text();
  EXPECT_NE(std::string::npos, browser->Get("/b").find("via the parent /b"));
  EXPECT_TRUE(proxy->view().WaitFor("intercepted"));
  // Both harnesses write to the view attached last. The parent opened two
  // tunnels and read nothing inside them.
  EXPECT_TRUE(proxy->view().WaitForCount("-- Tunnel to [" + Authority(origin) + "] opened", 2));
  EXPECT_EQ(2u, origin.requests().size());
  EXPECT_EQ(2, origin.handshakes());
}

// Through the upstream proxy, a server connection kept open waits with its
// browser connection while that is parked (the shared pool keeps direct
// connections only): the next request on it needs no new tunnel and no new
// handshake.
TEST_F(InterceptionTest, ThroughTheUpstreamProxyAKeptSessionWaitsWithItsConnection) {
  ProxyHarness upstream;
  ASSERT_TRUE(upstream.started());
  StartProxy();
  TlsOrigin origin(originCa.Mint("127.0.0.1", now), [](const std::string& head) {
    const std::string path = head.substr(4, head.find(' ', 4) - 4);
    return TlsOrigin::Reply{Page("kept " + path, "Cache-Control: no-store\r\n"), true};
  });
  ASSERT_TRUE(upstream.settings().SetTunnelPorts(std::to_string(origin.port()) + ";"));
  proxy->settings().SetKeepAlive(1);
  proxy->settings().SetUseProxy(1);
  proxy->settings().SetProxyAddr("127.0.0.1");
  proxy->settings().SetProxyPort(std::to_string(upstream.port()));
  auto browser = Browse(origin);
  EXPECT_NE(std::string::npos, browser->Get("/a").find("kept /a"));
  // Long enough for the connection to be parked between the two.
  EXPECT_EQ("200", StatusPageStatus());
  EXPECT_NE(std::string::npos, browser->Get("/b").find("kept /b")) << proxy->view().Text();
  EXPECT_EQ(2u, origin.requests().size());
  EXPECT_EQ(1, origin.handshakes());
  EXPECT_EQ(1, origin.connections());
}

}  // namespace
