// CONNECT tunnels through the proxy: the relay, the refusals with their
// pages and log lines, tunnels that hold no worker, a tunnel through an
// upstream proxy, IPv6 origins and browsers, and a real TLS exchange.
#include <gtest/gtest.h>
#include <stdio.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ProxyHarness.h"
#include "support/EchoServer.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"
#include "support/TcpPair.h"

namespace korvane::ktest {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

// Reads from a blocking descriptor until the blank line after a header.
std::string ReadHead(int fd) {
  std::string got;
  char c;
  while (got.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) got.push_back(c);
  return got;
}

// A browser connection that asked for a tunnel to `authority`; the answer
// header is in `head`.
struct TunnelBrowser {
  int fd = -1;
  std::string head;
  TunnelBrowser(const std::string& proxyHost, unsigned proxyPort, const std::string& authority) {
    fd = ConnectTo(proxyHost, proxyPort);
    if (fd < 0) return;
    SendAll(fd, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    head = ReadHead(fd);
  }
  ~TunnelBrowser() {
    if (fd >= 0) ::close(fd);
  }
  // Sends `bytes` and reads as many back.
  std::string Echo(const std::string& bytes) {
    if (!SendAll(fd, bytes)) return "";
    std::string got;
    char buf[65536];
    while (got.size() < bytes.size()) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }
};

void AllowPort(ProxyHarness& proxy, unsigned port) {
  ASSERT_TRUE(proxy.settings().SetTunnelPorts("443;" + std::to_string(port) + ";"));
}

TEST(Tunnel, RelaysBothWaysAndLogsOpenCloseAndOneLogFileLine) {
  ProxyHarness proxy;
  EchoServer echo;
  AllowPort(proxy, echo.port());
  const std::string authority = "127.0.0.1:" + std::to_string(echo.port());
  const std::string payload = PatternBody(10 * 1024 * 1024);
  {
    TunnelBrowser browser("127.0.0.1", proxy.port(), authority);
    ASSERT_EQ(kEstablished, browser.head);
    ASSERT_TRUE(proxy.view().WaitFor("-- Tunnel to [" + authority + "] opened\r\n"));
    // 10 MB out and the same 10 MB back, byte for byte.
    std::string back;
    std::thread reader([&] {
      char buf[65536];
      while (back.size() < payload.size()) {
        const ssize_t n = ::recv(browser.fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        back.append(buf, static_cast<std::size_t>(n));
      }
    });
    EXPECT_TRUE(SendAll(browser.fd, payload));
    reader.join();
    EXPECT_TRUE(back == payload) << back.size() << " bytes came back";
    // The browser ends its sending: passed on, the echo server ends too,
    // and the browser sees the end.
    ::shutdown(browser.fd, SHUT_WR);
    EXPECT_EQ("", ReadToEnd(browser.fd));
  }
  const std::string closed = "-- Tunnel to [" + authority + "] closed, " +
                             std::to_string(payload.size()) + " bytes sent, " +
                             std::to_string(payload.size()) + " bytes received\r\n";
  ASSERT_TRUE(proxy.view().WaitFor(closed)) << proxy.view().Text();
  EXPECT_TRUE(Contains(proxy.view().Text(), "CONNECT " + authority + " HTTP/1.1"));
  const auto lines = proxy.LogFileTexts();
  EXPECT_EQ(1, std::count(lines.begin(), lines.end(), "CONNECT," + authority + ",200,N"));
  EXPECT_EQ(0, proxy.service().OpenTunnelCount());
}

TEST(Tunnel, RefusalsEachWithTheirPageAndLogLine) {
  EchoServer echo;
  const std::string port = std::to_string(echo.port());
  // A port nobody listens on: bound, then closed.
  unsigned closedPort = 0;
  {
    EchoServer gone;
    closedPort = gone.port();
  }
  const struct {
    const char* name;
    std::function<void(ProxySettings&)> setUp;
    std::string authority;
    std::string status;
    std::string page;
    std::string line;
  } kCases[] = {
      {"port not listed", [](ProxySettings&) {}, "127.0.0.1:" + port, "403",
       "Tunnel to port <STRONG>" + port + "</STRONG> is not allowed.",
       "-- Tunnel rejected (port not allowed) [127.0.0.1:" + port + "]\r\n"},
      {"deny entry with https scheme",
       [&](ProxySettings& s) {
         s.SetTunnelPorts(port + ";");
         s.SetDenyEntry(0, "https://127.0.0.1/", "", 0);
       },
       "127.0.0.1:" + port, "503",
       "URL <STRONG>https://127.0.0.1:" + port + "/</STRONG> found in deny address list.",
       "-- Request rejected (deny address) [https://127.0.0.1:" + port + "/]\r\n"},
      {"deny entry without scheme or slash",
       [&](ProxySettings& s) {
         s.SetTunnelPorts(port + ";");
         s.SetDenyEntry(0, "127.0.0.1", "", 0);
       },
       "127.0.0.1:" + port, "503", "found in deny address list.",
       "-- Request rejected (deny address) [https://127.0.0.1:" + port + "/]\r\n"},
      {"offline",
       [&](ProxySettings& s) {
         s.SetTunnelPorts(port + ";");
         s.SetOfflineMode(1);
       },
       "127.0.0.1:" + port, "503",
       "<STRONG>OFF-Line mode</STRONG> : Cannot connect to server <STRONG>127.0.0.1:" + port,
       "-- Can not connect to server (Offline mode)\r\n"},
      {"nobody listening",
       [&](ProxySettings& s) { s.SetTunnelPorts(std::to_string(closedPort) + ";"); },
       "127.0.0.1:" + std::to_string(closedPort), "504",
       "Cannot connect to server <STRONG>127.0.0.1</STRONG>.",
       "-- Can not connect to server [127.0.0.1].\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProxyHarness proxy;
    c.setUp(proxy.settings());
    const ReceivedResponse r = LoopbackClient::Exchange(
        proxy.port(), "CONNECT " + c.authority + " HTTP/1.1\r\nHost: " + c.authority + "\r\n\r\n");
    EXPECT_EQ(c.status, r.status);
    EXPECT_TRUE(Contains(r.raw, "HTTP/1.0 " + c.status)) << r.raw;
    EXPECT_TRUE(Contains(r.body, c.page)) << r.body;
    EXPECT_TRUE(proxy.view().WaitFor(c.line, 5s)) << proxy.view().Text();
    EXPECT_EQ(0, proxy.service().OpenTunnelCount());
  }
}

TEST(Tunnel, DenyEntryWithALongerPathDoesNotRefuseTheHost) {
  ProxyHarness proxy;
  EchoServer echo;
  AllowPort(proxy, echo.port());
  ASSERT_TRUE(proxy.settings().SetDenyEntry(0, "https://127.0.0.1/private/", "", 0));
  TunnelBrowser browser("127.0.0.1", proxy.port(), "127.0.0.1:" + std::to_string(echo.port()));
  EXPECT_EQ(kEstablished, browser.head);
  EXPECT_EQ("hello", browser.Echo("hello"));
}

// A tunnel carries data without an extension: an entry naming its host
// decides by its own rule for an empty extension.
TEST(Tunnel, DenyEntryExtensionRuleIsAppliedToAnEmptyExtension) {
  const struct {
    const char* extensions;
    int passListed;
    bool refused;
  } kCases[] = {
      {"", 0, true},
      {"gif", 1, true},   // only gifs pass
      {"gif", 0, false},  // gifs are refused, the rest passes
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.extensions) + " " + std::to_string(c.passListed));
    ProxyHarness proxy;
    EchoServer echo;
    AllowPort(proxy, echo.port());
    ASSERT_TRUE(proxy.settings().SetDenyEntry(0, "http://127.0.0.1/", c.extensions, c.passListed));
    TunnelBrowser browser("127.0.0.1", proxy.port(), "127.0.0.1:" + std::to_string(echo.port()));
    if (c.refused) {
      EXPECT_TRUE(Contains(browser.head, " 503 ")) << browser.head;
    } else {
      EXPECT_EQ(kEstablished, browser.head);
      EXPECT_EQ("hello", browser.Echo("hello"));
    }
  }
}

TEST(Tunnel, MaxTunnelsReachedGets503) {
  ProxyHarness proxy;
  EchoServer echo;
  AllowPort(proxy, echo.port());
  ASSERT_TRUE(proxy.settings().SetMaxTunnels(2));
  const std::string authority = "127.0.0.1:" + std::to_string(echo.port());
  TunnelBrowser first("127.0.0.1", proxy.port(), authority);
  TunnelBrowser second("127.0.0.1", proxy.port(), authority);
  ASSERT_EQ(kEstablished, first.head);
  ASSERT_EQ(kEstablished, second.head);
  const ReceivedResponse r = LoopbackClient::Exchange(
      proxy.port(), "CONNECT " + authority + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ("503", r.status);
  EXPECT_TRUE(Contains(r.body, "Too many tunnels.")) << r.body;
  EXPECT_TRUE(proxy.view().WaitFor("-- Tunnel rejected (too many tunnels) [" + authority + "]\r\n"));
  // The earlier tunnels still relay.
  EXPECT_EQ("still", first.Echo("still"));
}

TEST(Tunnel, HttpsUrlWithoutConnectIsRefusedAndNothingIsSent) {
  ProxyHarness proxy;
  EchoServer origin(false, "HTTP/1.0 200 OK\r\n\r\nplain");
  const ReceivedResponse r = LoopbackClient::Exchange(
      proxy.port(), GetRequest("https://127.0.0.1:" + std::to_string(origin.port()) + "/secret"));
  EXPECT_EQ("501", r.status);
  EXPECT_TRUE(Contains(r.body, "is an https URL")) << r.body;
  EXPECT_TRUE(proxy.view().WaitFor("-- Request rejected (https without CONNECT) ["));
  EXPECT_TRUE(origin.Heads().empty());
}

TEST(Tunnel, HundredIdleTunnelsHoldNoWorker) {
  ProxyHarness::Options options;
  options.workers = 8;
  ProxyHarness proxy(options);
  EchoServer echo;
  AllowPort(proxy, echo.port());
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("plain answer"); });
  const std::string authority = "127.0.0.1:" + std::to_string(echo.port());
  std::vector<std::unique_ptr<TunnelBrowser>> tunnels;
  for (int i = 0; i < 100; ++i) {
    tunnels.push_back(std::make_unique<TunnelBrowser>("127.0.0.1", proxy.port(), authority));
    ASSERT_EQ(kEstablished, tunnels.back()->head) << "tunnel " << i;
  }
  // (A browser reads its answer a moment before the worker hands the tunnel
  // to the relay, so the count is looked at only further down.)
  // 50 plain requests, 10 at a time, all served while the tunnels stay open.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::thread> clients;
    std::vector<std::string> statuses(10);
    for (int k = 0; k < 10; ++k) {
      clients.emplace_back([&, k] {
        statuses[k] = LoopbackClient::Exchange(
                          proxy.port(), GetRequest(origin.Url("/p" + std::to_string(round * 10 + k))))
                          .status;
      });
    }
    for (auto& t : clients) t.join();
    for (const auto& s : statuses) EXPECT_EQ("200", s);
  }
  EXPECT_EQ(50, origin.ConnectionCount());
  // Every tunnel still relays afterwards.
  EXPECT_EQ("first", tunnels.front()->Echo("first"));
  EXPECT_EQ("last", tunnels.back()->Echo("last"));
  EXPECT_EQ(100, proxy.service().OpenTunnelCount());
}

TEST(Tunnel, StopClosesEveryTunnelAndWritesItsLines) {
  EchoServer echo;
  std::vector<std::unique_ptr<TunnelBrowser>> tunnels;
  std::string view;
  std::vector<std::string> lines;
  {
    ProxyHarness proxy;
    AllowPort(proxy, echo.port());
    for (int i = 0; i < 3; ++i) {
      tunnels.push_back(std::make_unique<TunnelBrowser>(
          "127.0.0.1", proxy.port(), "127.0.0.1:" + std::to_string(echo.port())));
      ASSERT_EQ(kEstablished, tunnels.back()->head);
    }
    proxy.service().Stop();
    EXPECT_EQ(0, proxy.service().OpenTunnelCount());
    view = proxy.view().Text();
    lines = proxy.LogFileTexts();
  }
  for (auto& t : tunnels) EXPECT_EQ("", ReadToEnd(t->fd));
  std::size_t closed = 0;
  for (std::size_t at = view.find("] closed, "); at != std::string::npos;
       at = view.find("] closed, ", at + 1))
    ++closed;
  EXPECT_EQ(3u, closed);
  // The tunnel lines come before the stop line.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("AplEvent,停止", lines.back());
  EXPECT_EQ(3, std::count_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("CONNECT,", 0) == 0; }));
}

TEST(Tunnel, ThroughAnUpstreamProxy) {
  EchoServer echo;
  ProxyHarness upstream;
  ProxyHarness proxy;
  AllowPort(upstream, echo.port());
  AllowPort(proxy, echo.port());
  proxy.settings().SetUseProxy(1);
  proxy.settings().SetProxyAddr("127.0.0.1");
  proxy.settings().SetProxyPort(std::to_string(upstream.port()));
  const std::string authority = "127.0.0.1:" + std::to_string(echo.port());
  {
    TunnelBrowser browser("127.0.0.1", proxy.port(), authority);
    // The upstream proxy's own answer reaches the browser.
    ASSERT_EQ(kEstablished, browser.head);
    EXPECT_EQ("through two", browser.Echo("through two"));
    // The end of the browser's sending goes through both proxies to the
    // server, and its end comes back.
    ::shutdown(browser.fd, SHUT_WR);
    EXPECT_EQ("", ReadToEnd(browser.fd));
  }
  // Both proxies write into the one log view of this process (the last
  // attached); each logged the tunnel in its own file.
  const std::string closed = "-- Tunnel to [" + authority + "] closed, 11 bytes sent, 11 bytes received";
  ASSERT_TRUE(proxy.view().WaitForCount(closed, 2)) << proxy.view().Text();
  const std::string line = "CONNECT," + authority + ",200,N";
  for (ProxyHarness* p : {&upstream, &proxy}) {
    const auto lines = p->LogFileTexts();
    EXPECT_EQ(1, std::count(lines.begin(), lines.end(), line));
  }

  // A refusal of the upstream proxy is passed on as it came.
  upstream.settings().SetTunnelPorts("443;");
  const ReceivedResponse r =
      LoopbackClient::Exchange(proxy.port(), "CONNECT " + authority + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ("403", r.status);
  EXPECT_TRUE(Contains(r.body, "is not allowed.")) << r.raw;
}

// While the upstream proxy's answer to the CONNECT is awaited the browser is
// still there: a stop (whichever of the worker's two connections it ends
// first), or an upstream proxy that closes without a word, is an answer that
// never came, not a browser that went away.
TEST(Tunnel, UpstreamAnswerThatNeverCameIsNoBrowserLeaving) {
  enum class Ending { kStop, kStopAtTheBrowserFirst, kUpstreamCloses };
  const struct {
    const char* name;
    Ending ending;
  } kCases[] = {{"a stop", Ending::kStop},
                {"a stop that reaches the browser's side first", Ending::kStopAtTheBrowserFirst},
                {"the upstream proxy closes", Ending::kUpstreamCloses}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::promise<void> asked;
    OriginServer upstream([&](const OriginRequest&, int) {
      asked.set_value();
      OriginReply closes;
      closes.sendLimit = 0;
      return c.ending == Ending::kUpstreamCloses ? closes : OriginReply::Silence();
    });
    ProxyHarness proxy;
    AllowPort(proxy, 9);
    proxy.settings().SetUseProxy(1);
    proxy.settings().SetProxyAddr("127.0.0.1");
    proxy.settings().SetProxyPort(std::to_string(upstream.port()));
    LoopbackClient browser(proxy.port());
    ASSERT_TRUE(browser.Send("CONNECT 127.0.0.1:9 HTTP/1.1\r\nHost: 127.0.0.1:9\r\n\r\n"));
    ASSERT_EQ(std::future_status::ready, asked.get_future().wait_for(20s));
    std::string got;
    if (c.ending == Ending::kStop) proxy.service().Stop();
    if (c.ending == Ending::kStopAtTheBrowserFirst) {
      // The stop's abort of the browser connection, before the server's.
      WorkerPool& pool = proxy.service().pool();
      for (int i = 0; i < pool.workerCount(); ++i) {
        if (!pool.worker(i).IsIdle()) pool.worker(i).clientSocket.Abort();
      }
      ASSERT_TRUE(proxy.view().WaitFor("-- Can not parse response header."))
          << proxy.view().Text();
    }
    if (c.ending == Ending::kUpstreamCloses) {
      EXPECT_NE(LoopbackClient::End::kTimedOut, browser.ReadToEnd(got, 20s));
      EXPECT_EQ("502", ReceivedResponse::From(got).status) << got;
    }
    const std::string view = proxy.view().Text();
    EXPECT_TRUE(Contains(view, "-- Can not parse response header.\r\n")) << view;
    EXPECT_FALSE(Contains(view, "-- Browser went away")) << view;
  }
}

TEST(Tunnel, Ipv6OriginAndIpv6Browser) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address (::1)";
  ProxyHarness::Options options;
  // The client list names the IPv6 loopback address and the IPv4 one.
  options.profileLines = {{"Client", "ClientAddrNum=2\nClientAddr0=::1\nClientAddr1=127.0.0.1"}};
  ProxyHarness proxy(options);
  EchoServer echo(true);
  AllowPort(proxy, echo.port());
  const std::string authority = "[::1]:" + std::to_string(echo.port());

  // An IPv6 browser (the listener takes ::1 as well as 127.0.0.1) asks for a
  // tunnel to an IPv6 server.
  {
    TunnelBrowser browser("::1", proxy.port(), authority);
    ASSERT_EQ(kEstablished, browser.head) << proxy.view().Text();
    EXPECT_EQ("over six", browser.Echo("over six"));
  }
  EXPECT_TRUE(proxy.view().WaitFor("-- Tunnel to [" + authority + "] closed, 8 bytes sent"));

  // A plain request to an IPv6 origin: the connection goes to ::1, the
  // request line is in origin form.
  EchoServer origin(true, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nv6");
  const std::string url = "http://[::1]:" + std::to_string(origin.port()) + "/p";
  const ReceivedResponse r = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  EXPECT_EQ("200", r.status) << r.raw;
  EXPECT_EQ("v6", r.body);
  ASSERT_EQ(1u, origin.Heads().size());
  EXPECT_EQ(0u, origin.Heads()[0].rfind("GET /p HTTP/1.1\r\n", 0)) << origin.Heads()[0];

  // With ConvertHost the Host field carries the address in brackets.
  proxy.settings().SetConvertHost(1);
  const ReceivedResponse converted =
      LoopbackClient::Exchange(proxy.port(), GetRequest(url + "?again"));
  EXPECT_EQ("200", converted.status) << converted.raw;
  ASSERT_EQ(2u, origin.Heads().size());
  EXPECT_TRUE(Contains(origin.Heads()[1], "\r\nHost: [::1]\r\n")) << origin.Heads()[1];
}

TEST(Tunnel, Ipv4BrowserOnTheDualStackListenerIsSeenAsIpv4) {
  // Admission sees the browser as 127.0.0.1 (not ::ffff:127.0.0.1): a list
  // holding only that text admits it.
  ProxyHarness::Options options;
  options.profileLines = {{"Client", "ClientAddrNum=1\nClientAddr0=127.0.0.1"}};
  ProxyHarness proxy(options);
  EchoServer echo;
  AllowPort(proxy, echo.port());
  TunnelBrowser browser("127.0.0.1", proxy.port(), "127.0.0.1:" + std::to_string(echo.port()));
  EXPECT_EQ(kEstablished, browser.head);
  EXPECT_FALSE(Contains(proxy.view().Text(), "::ffff:"));
}

// Runs `command` through the shell; its standard output.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(Tunnel, CurlThroughTheProxyToALocalTlsServer) {
  if (std::system("command -v curl >/dev/null 2>&1 && command -v openssl >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "curl or openssl is not installed";
  ProxyHarness proxy;
  const std::string dir = proxy.dir().string();
  ASSERT_EQ(0, std::system(("openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -days 1 "
                            "-keyout " + dir + "/key.pem -out " + dir + "/cert.pem >/dev/null 2>&1")
                               .c_str()));
  // A free port for the TLS server: bound by the system, then given up.
  unsigned tlsPort = 0;
  {
    EchoServer probe;
    tlsPort = probe.port();
  }
  AllowPort(proxy, tlsPort);
  // s_server prints ACCEPT once it listens; reading that line is the wait.
  // It is this test's own child, ended by its pid.
  int out[2];
  ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
  const std::string accept = "127.0.0.1:" + std::to_string(tlsPort);
  const std::string cert = dir + "/cert.pem";
  const std::string key = dir + "/key.pem";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execlp("openssl", "openssl", "s_server", "-www", "-accept", accept.c_str(), "-cert",
             cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  FILE* server = ::fdopen(out[0], "r");
  ASSERT_NE(nullptr, server);
  char line[512];
  bool ready = false;
  while (std::fgets(line, sizeof line, server) != nullptr) {
    if (std::string(line).find("ACCEPT") != std::string::npos) {
      ready = true;
      break;
    }
  }
  std::string page;
  if (ready) {
    page = RunCommand("curl -s -k --max-time 20 -x http://127.0.0.1:" + std::to_string(proxy.port()) +
                      " https://" + accept + "/");
  }
  ::kill(child, SIGTERM);
  ::waitpid(child, nullptr, 0);
  std::fclose(server);
  ASSERT_TRUE(ready) << "openssl s_server did not start";
  EXPECT_TRUE(Contains(page, "s_server")) << page;
  EXPECT_TRUE(proxy.view().WaitFor("-- Tunnel to [127.0.0.1:" + std::to_string(tlsPort) + "] opened"));
}

}  // namespace
}  // namespace korvane::ktest
