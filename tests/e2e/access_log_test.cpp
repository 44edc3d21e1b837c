// The access log: one line per request, refused and failed ones included,
// in the form log analysers read.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/ProxyHarness.h"
#include "proxy/PrometheusText.h"
#include "support/EchoServer.h"
#include "support/LoopbackClient.h"
#include "support/NativeLogParser.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

ProxyHarness::Options WithAccessLog() {
  ProxyHarness::Options options;
  options.withAccessLog = true;
  return options;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A port nobody listens on: an origin that has gone away.
uint16_t ClosedPort() {
  OriginServer gone([](const OriginRequest&, int) { return OriginReply::Ok(""); });
  return gone.port();
}

TEST(AccessLog, OneLinePerRequestWithItsDecision) {
  ProxyHarness proxy(WithAccessLog());
  OriginServer origin([](const OriginRequest& request, int) {
    return OriginReply::Ok("body of " + request.target, true,
                           "Content-Type: text/plain; charset=utf-8\r\n");
  });
  const std::string url = origin.Url("/a.txt");
  const std::string closedUrl = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/gone.txt";
  const std::string deniedUrl = origin.Url("/denied/x.txt");
  ASSERT_TRUE(proxy.settings().SetDenyEntry(0, origin.Url("/denied/"), "", 0));
  // 14 of its 100 body bytes, then the server closes.
  OriginServer cutting([](const OriginRequest&, int) {
    OriginReply reply = OriginReply::Ok(std::string(100, 'c'), true, "Content-Type: text/plain\r\n");
    reply.sendLimit = reply.bytes.size() - 86;
    return reply;
  });
  const std::string cutUrl = cutting.Url("/cut.txt");

  const struct {
    const char* name;
    std::function<ReceivedResponse()> send;
    std::string client, result, method, url, hierarchy, type;
  } kCases[] = {
      {"miss", [&] { return LoopbackClient::Exchange(proxy.port(), GetRequest(url)); },
       "127.0.0.1", "TCP_MISS/200", "GET", url, "HIER_DIRECT/127.0.0.1", "text/plain"},
      {"hit", [&] { return LoopbackClient::Exchange(proxy.port(), GetRequest(url)); },
       "127.0.0.1", "TCP_HIT/200", "GET", url, "HIER_NONE/-", "text/plain"},
      // HEAD may not use the cache: it goes to the network, header only.
      {"HEAD",
       [&] { return LoopbackClient::Exchange(proxy.port(), GetRequest(url, "", "HEAD")); },
       "127.0.0.1", "TCP_MISS/200", "HEAD", url, "HIER_DIRECT/127.0.0.1", "text/plain"},
      {"offline hit",
       [&] {
         proxy.settings().SetOfflineMode(1);
         const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), GetRequest(url));
         proxy.settings().SetOfflineMode(0);
         return got;
       },
       "127.0.0.1", "TCP_OFFLINE_HIT/200", "GET", url, "HIER_NONE/-", "text/plain"},
      {"offline refusal",
       [&] {
         proxy.settings().SetOfflineMode(1);
         const ReceivedResponse got =
             LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/new.txt")));
         proxy.settings().SetOfflineMode(0);
         return got;
       },
       "127.0.0.1", "NONE/503", "GET", origin.Url("/new.txt"), "HIER_NONE/-", "text/html"},
      {"deny list", [&] { return LoopbackClient::Exchange(proxy.port(), GetRequest(deniedUrl)); },
       "127.0.0.1", "TCP_DENIED/503", "GET", deniedUrl, "HIER_NONE/-", "text/html"},
      {"unregistered client",
       [&] {
         proxy.settings().SetClientAddr(1000, "10.9.8.7");
         const ReceivedResponse got =
             LoopbackClient::Exchange(proxy.port(), GetRequest(url), "127.0.0.3");
         proxy.settings().SetClientAddr(0, nullptr);
         return got;
       },
       "127.0.0.3", "TCP_DENIED/503", "-", "-", "HIER_NONE/-", "text/html"},
      {"closed port", [&] { return LoopbackClient::Exchange(proxy.port(), GetRequest(closedUrl)); },
       "127.0.0.1", "NONE/504", "GET", closedUrl, "HIER_NONE/-", "text/html"},
      {"unreadable request",
       [&] {
         const ReceivedResponse got = LoopbackClient::Exchange(
             proxy.port(), "\r\n\r\nGET http://127.0.0.1/ HTTP/1.0\r\n\r\n");
         EXPECT_NE(std::string::npos, got.body.find("Cannot parse HTTP request header."));
         return got;
       },
       "127.0.0.1", "NONE/500", "-", "-", "HIER_NONE/-", "text/html"},
      {"only-if-cached",
       [&] {
         return LoopbackClient::Exchange(
             proxy.port(), GetRequest(origin.Url("/o.txt"), "Cache-Control: only-if-cached\r\n"));
       },
       "127.0.0.1", "NONE/404", "GET", origin.Url("/o.txt"), "HIER_NONE/-", "text/html"},
      {"the proxy's own page",
       [&] {
         return LoopbackClient::Exchange(proxy.port(),
                                         "GET http://korvane/ HTTP/1.1\r\nHost: korvane\r\n\r\n");
       },
       "127.0.0.1", "TCP_MISS/200", "GET", "http://korvane/", "HIER_NONE/-", "-"},
      {"the proxy's own 404 page",
       [&] {
         return LoopbackClient::Exchange(
             proxy.port(), "GET http://korvane/nothing HTTP/1.1\r\nHost: korvane\r\n\r\n");
       },
       "127.0.0.1", "TCP_MISS/404", "GET", "http://korvane/nothing", "HIER_NONE/-", "text/html"},
      {"an answer the origin cut off",
       [&] { return LoopbackClient::Exchange(proxy.port(), GetRequest(cutUrl)); },
       "127.0.0.1", "TCP_MISS_ABORTED/200", "GET", cutUrl, "HIER_DIRECT/127.0.0.1", "text/plain"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const size_t before = proxy.AccessLogLines().size();
    const std::int64_t sent = NowMillis();
    const ReceivedResponse got = c.send();
    const std::vector<std::string> lines = proxy.AccessLogLines();
    ASSERT_EQ(before + 1, lines.size());
    const std::vector<std::string> w = Words(lines.back());
    ASSERT_EQ(10u, w.size()) << lines.back();
    // time.millis: the request's end, between the browser's sending and now.
    const size_t dot = w[0].find('.');
    ASSERT_EQ(w[0].size() - 4, dot) << w[0];
    const std::int64_t start = std::stoll(w[0].substr(0, dot)) * 1000 + std::stoll(w[0].substr(dot + 1));
    EXPECT_LE(sent - 1000, start);
    EXPECT_LE(start, NowMillis());
    EXPECT_LE(0, std::stoll(w[1]));
    EXPECT_EQ(c.client, w[2]);
    EXPECT_EQ(c.result, w[3]);
    EXPECT_EQ(std::to_string(got.raw.size()), w[4]) << "every byte the browser got";
    EXPECT_EQ(c.method, w[5]);
    EXPECT_EQ(c.url, w[6]);
    EXPECT_EQ("-", w[7]);
    EXPECT_EQ(c.hierarchy, w[8]);
    EXPECT_EQ(c.type, w[9]);
  }
}

TEST(AccessLog, ATunnelIsWrittenAndCountedWhenItCloses) {
  ProxyHarness proxy(WithAccessLog());
  EchoServer echo;
  const std::string authority = "127.0.0.1:" + std::to_string(echo.port());
  ASSERT_TRUE(proxy.settings().SetTunnelPorts("443;" + std::to_string(echo.port()) + ";"));
  const std::string established = "HTTP/1.1 200 Connection established\r\n\r\n";
  const std::string payload = PatternBody(5000);
  {
    LoopbackClient browser(proxy.port());
    ASSERT_TRUE(browser.Send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority +
                             "\r\n\r\n"));
    ASSERT_EQ(established, browser.ReadUntil("\r\n\r\n"));
    ASSERT_TRUE(proxy.view().WaitFor("-- Tunnel to [" + authority + "] opened\r\n"));
    EXPECT_EQ(1, proxy.stats().TakeSnapshot().tunnelsOpen);
    ASSERT_TRUE(browser.Send(payload));
    ASSERT_TRUE(payload == browser.ReadAtLeast(payload.size())) << "echoed through the tunnel";
    // Nothing is written while the tunnel is open.
    EXPECT_TRUE(proxy.AccessLogLines().empty());
  }
  ASSERT_TRUE(proxy.view().WaitFor("-- Tunnel to [" + authority + "] closed, "));
  const std::vector<std::string> lines = proxy.AccessLogLines();
  ASSERT_EQ(1u, lines.size());
  const std::vector<std::string> w = Words(lines[0]);
  ASSERT_EQ(10u, w.size()) << lines[0];
  EXPECT_EQ("TCP_TUNNEL/200", w[3]);
  EXPECT_EQ(std::to_string(established.size() + payload.size()), w[4]);
  EXPECT_EQ("CONNECT", w[5]);
  EXPECT_EQ(authority, w[6]);
  EXPECT_EQ("HIER_DIRECT/127.0.0.1", w[8]);
  const ProxyStats::Snapshot counts = proxy.stats().TakeSnapshot();
  EXPECT_EQ(0, counts.tunnelsOpen);
  EXPECT_EQ(1u, counts.requests[static_cast<size_t>(RequestKind::kTunnel)]);

  // A refused tunnel is written at once.
  LoopbackClient::Exchange(proxy.port(), "CONNECT 127.0.0.1:1 HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::vector<std::string> after = proxy.AccessLogLines();
  ASSERT_EQ(2u, after.size());
  EXPECT_EQ("TCP_DENIED/403", Words(after[1])[3]);
}

// With conditional answers: a stored copy that answers the browser's own
// conditional or range, and stale copies the server confirms or replaces.
TEST(AccessLog, RevalidationsAndPartialAnswersFromTheCopy) {
  ProxyHarness proxy(WithAccessLog());
  ASSERT_TRUE(proxy.care().WaitIdle(std::chrono::seconds(20)));  // the walk saw an empty cache
  proxy.settings().SetConditional(1);
  OriginServer origin([](const OriginRequest& r, int) {
    if (r.target == "/same.txt" && r.Field("If-None-Match") == "\"v1\"")
      return OriginReply::Make("304 Not Modified", "ETag: \"v1\"\r\n", "");
    return OriginReply::Ok("new body", true, "ETag: \"v2\"\r\nContent-Type: text/plain\r\n");
  });
  const std::string body = PatternBody(1000);
  // Without a Date a copy is stale whenever it is judged (AlwaysSendCache off).
  const std::string header = "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Type: text/plain\r\n"
                             "Content-Length: 1000\r\n\r\n";
  for (const char* name : {"/kept.txt", "/same.txt", "/changed.txt"})
    StoreCopy(proxy.cacheDir(), HostLevel(origin) + name, header, body);

  const struct {
    const char* path;
    const char* fields;
    bool alwaysSendCache;
    std::string result, hierarchy;
  } kCases[] = {
      {"/kept.txt", "If-None-Match: \"v1\"\r\n", true, "TCP_HIT/304", "HIER_NONE/-"},
      {"/kept.txt", "Range: bytes=10-19\r\n", true, "TCP_HIT/206", "HIER_NONE/-"},
      {"/same.txt", "", false, "TCP_REFRESH_UNMODIFIED/200", "HIER_DIRECT/127.0.0.1"},
      {"/changed.txt", "", false, "TCP_REFRESH_MODIFIED/200", "HIER_DIRECT/127.0.0.1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.fields);
    proxy.settings().SetAlwaysSendCache(c.alwaysSendCache ? 1 : 0);
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(c.path), c.fields));
    const std::vector<std::string> lines = proxy.AccessLogLines();
    ASSERT_FALSE(lines.empty());
    const std::vector<std::string> w = Words(lines.back());
    ASSERT_EQ(10u, w.size()) << lines.back();
    EXPECT_EQ(c.result, w[3]);
    EXPECT_EQ(std::to_string(got.raw.size()), w[4]);
    EXPECT_EQ(origin.Url(c.path), w[6]);
    EXPECT_EQ(c.hierarchy, w[8]);
    EXPECT_EQ("text/plain", w[9]);
  }
  // The refreshed header and the new copy were noted for the cache care.
  ASSERT_TRUE(proxy.care().WaitIdle(std::chrono::seconds(20)));
  EXPECT_EQ(2u, proxy.care().index().CopyCount());
  const ProxyStats::Snapshot counts = proxy.stats().TakeSnapshot();
  EXPECT_EQ(3u, counts.requests[static_cast<size_t>(RequestKind::kHit)]);
  EXPECT_EQ(1u, counts.requests[static_cast<size_t>(RequestKind::kMiss)]);
}

// A stored copy whose sending breaks off after its header (the browser
// resets the connection with most of the body unsent) is logged with
// _ABORTED after the decision it was sent under.
TEST(AccessLog, AStoredCopyCutOffOnItsWayIsAborted) {
  ProxyHarness proxy(WithAccessLog());
  proxy.settings().SetConditional(1);
  OriginServer origin([](const OriginRequest&, int) {
    return OriginReply::Make("304 Not Modified", "ETag: \"v1\"\r\n", "");
  });
  // Far more than the connection's buffers hold, so the send cannot be over
  // before the reset.
  const std::string body = PatternBody(32 << 20);
  const std::string header = "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nContent-Type: text/plain\r\n"
                             "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  StoreCopy(proxy.cacheDir(), HostLevel(origin) + "/big.txt", header, body);
  const struct {
    const char* name;
    const char* fields;
    bool alwaysSendCache;
    std::string result;
  } kCases[] = {
      {"the whole copy", "", true, "TCP_HIT_ABORTED/200"},
      {"a range of it", "Range: bytes=1-\r\n", true, "TCP_HIT_ABORTED/206"},
      // Without a Date the copy is stale: the server confirms it first.
      {"a copy the server confirmed", "", false, "TCP_REFRESH_UNMODIFIED_ABORTED/200"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    proxy.settings().SetAlwaysSendCache(c.alwaysSendCache ? 1 : 0);
    const size_t before = proxy.AccessLogLines().size();
    LoopbackClient browser(proxy.port());
    const uint16_t browserPort = browser.LocalPort();
    ASSERT_TRUE(browser.Send(GetRequest(origin.Url("/big.txt"), c.fields)));
    ASSERT_NE(std::string::npos, browser.ReadUntil("\r\n\r\n").find("\r\n\r\n"));
    browser.Reset();
    ASSERT_TRUE(proxy.WaitUntilServed(browserPort));
    const std::vector<std::string> lines = proxy.AccessLogLines();
    ASSERT_EQ(before + 1, lines.size());
    const std::vector<std::string> w = Words(lines.back());
    ASSERT_EQ(10u, w.size()) << lines.back();
    EXPECT_EQ(c.result, w[3]);
    EXPECT_LT(std::stoll(w[4]), static_cast<long long>(body.size()));
  }
  // A copy that reaches the browser whole is no abort.
  proxy.settings().SetAlwaysSendCache(1);
  const ReceivedResponse whole = LoopbackClient::Exchange(
      proxy.port(), GetRequest(origin.Url("/big.txt"), "Range: bytes=0-9\r\n"));
  EXPECT_EQ("206", whole.status);
  EXPECT_EQ("TCP_HIT/206", Words(proxy.AccessLogLines().back())[3]);
}

TEST(AccessLog, PasswordsInUrlsAreMaskedAndLinesEndWithLineFeed) {
  ProxyHarness proxy(WithAccessLog());
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("x"); });
  const std::string url =
      "http://user:secret@127.0.0.1:" + std::to_string(origin.port()) + "/private.txt";
  LoopbackClient::Exchange(proxy.port(), GetRequest(url));
  const std::string text = ReadFileText(proxy.accessLogFile());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(std::string::npos, text.find("secret")) << text;
  EXPECT_NE(std::string::npos, text.find("user:")) << text;
  EXPECT_EQ('\n', text.back());
  EXPECT_EQ(std::string::npos, text.find('\r'));
}

TEST(AccessLog, OffWhenNoNameIsSet) {
  ProxyHarness proxy;
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("x"); });
  EXPECT_EQ("200", LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/a"))).status);
  EXPECT_FALSE(std::filesystem::exists(proxy.accessLogFile()));
  // Counted all the same.
  EXPECT_EQ(1u, proxy.stats().TakeSnapshot().Requests());
}

// Every line as an analyser of the native format reads it: the documented
// codes, the transfer's end as its time (so the lines are in time order, also
// when a slow transfer that began first ends last), no query strings unless
// asked for, the upstream proxy as FIRSTUP_PARENT, and the proxy's own pages
// with their whole URL.
TEST(AccessLog, AnalysersReadEveryLineInTimeOrder) {
  ProxyHarness proxy(WithAccessLog());
  OriginServer origin([](const OriginRequest& request, int) {
    OriginReply reply = OriginReply::Ok("body of " + request.target, true, "Content-Type: text/plain\r\n");
    if (request.target == "/slow.txt") reply.pauseAt = 20;
    return reply;
  });
  OriginServer parent([](const OriginRequest&, int) { return OriginReply::Ok("from the parent"); });
  const std::string port = std::to_string(proxy.port());

  std::thread slow([&] { LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/slow.txt"))); });
  ASSERT_TRUE(origin.WaitPaused());
  LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/q.txt?user=me&secret=1")));
  LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/a.txt")));
  LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/a.txt")));  // a hit
  LoopbackClient::Exchange(proxy.port(), "GET /cache?prefix=x HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n\r\n");
  proxy.settings().SetUseProxy(1);
  proxy.settings().SetProxyAddr("127.0.0.1");
  proxy.settings().SetProxyPort(std::to_string(parent.port()));
  LoopbackClient::Exchange(proxy.port(), GetRequest("http://far.invalid/p.txt"));
  proxy.settings().SetUseProxy(0);
  const std::int64_t released = NowMillis();
  origin.ReleasePause();
  slow.join();

  const std::vector<std::string> lines = proxy.AccessLogLines();
  ASSERT_EQ(6u, lines.size());
  std::vector<NativeLogEntry> entries;
  for (const std::string& line : lines) {
    std::string error;
    const std::optional<NativeLogEntry> e = ParseNativeLogLine(line, error);
    ASSERT_TRUE(e.has_value()) << error << "\n" << line;
    if (!entries.empty()) EXPECT_LE(entries.back().timeMillis, e->timeMillis) << line;
    entries.push_back(*e);
  }
  EXPECT_EQ(origin.Url("/q.txt"), entries[0].url) << "no query string";
  EXPECT_EQ("HIER_DIRECT", entries[1].hierarchy);
  EXPECT_EQ("127.0.0.1", entries[1].peer);
  EXPECT_EQ("TCP_HIT", entries[2].code);
  EXPECT_EQ("HIER_NONE", entries[2].hierarchy);
  EXPECT_EQ("-", entries[2].peer);
  EXPECT_EQ("http://127.0.0.1:" + port + "/cache", entries[3].url);
  EXPECT_EQ("FIRSTUP_PARENT", entries[4].hierarchy);
  EXPECT_EQ("127.0.0.1", entries[4].peer);
  EXPECT_EQ("http://far.invalid/p.txt", entries[4].url);
  // The slow transfer began first and is written last, with the time it
  // ended (start and elapsed are whole milliseconds each: 2 ms of rounding).
  EXPECT_EQ(origin.Url("/slow.txt"), entries[5].url);
  EXPECT_LE(released - 2, entries[5].timeMillis);
  EXPECT_LE(entries[5].timeMillis - entries[5].elapsedMillis, entries[0].timeMillis - entries[0].elapsedMillis);

  // With AccessLogQueries=1 the query is kept.
  proxy.settings().SetAccessLogQueries(1);
  LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/q.txt?page=2")));
  EXPECT_NE(std::string::npos, proxy.AccessLogLines().back().find(" " + origin.Url("/q.txt?page=2") + " "));
}

// A browser's preconnect that it never uses: the connection ends, or sits
// silent past Timeout, without a byte. That is no request: no answer (not
// even the 500 page), no access log line, no count.
TEST(AccessLog, AConnectionThatSendsNothingIsNoRequest) {
  ProxyHarness proxy(WithAccessLog());
  proxy.settings().SetTimeout(1);
  OriginServer origin([](const OriginRequest&, int) { return OriginReply::Ok("x"); });
  {
    LoopbackClient closed(proxy.port());
    closed.ShutdownSending();
    EXPECT_EQ("", closed.ReadAll()) << "the proxy answers nothing";
  }
  {
    LoopbackClient silent(proxy.port());
    std::string got;
    EXPECT_NE(LoopbackClient::End::kTimedOut, silent.ReadToEnd(got, std::chrono::seconds(30)))
        << "closed after Timeout";
    EXPECT_EQ("", got) << "without an answer";
  }
  EXPECT_TRUE(proxy.AccessLogLines().empty());
  EXPECT_EQ(0u, proxy.stats().TakeSnapshot().Requests());

  // A request cut short after its first byte is still a request, and fails.
  {
    LoopbackClient partial(proxy.port());
    partial.Send("GET http://");
    partial.ShutdownSending();
    EXPECT_EQ("500", ReceivedResponse::From(partial.ReadAll()).status);
  }
  EXPECT_EQ("200", LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/a"))).status);
  const std::vector<std::string> lines = proxy.AccessLogLines();
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("NONE/500", Words(lines[0])[3]);
  EXPECT_EQ("TCP_MISS/200", Words(lines[1])[3]);
  const ProxyStats::Snapshot counts = proxy.stats().TakeSnapshot();
  EXPECT_EQ(2u, counts.Requests());
  EXPECT_EQ(1u, counts.requests[static_cast<size_t>(RequestKind::kError)]);
}

}  // namespace
}  // namespace korvane::ktest
