// Requests addressed to the proxy itself: the status page, the cache index
// with its remove button, the metrics, and what is not addressed to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/OwnPage.h"
#include "e2e/ProxyHarness.h"
#include "proxy/PrometheusText.h"
#include "support/LoopbackClient.h"
#include "support/OriginServer.h"

namespace korvane::ktest {
namespace {

// The value of the first hidden `token` field on a cache page.
std::string TokenOnPage(const std::string& page) {
  // Gives an empty string when the page has no such field. The tests that use the token first
  // assert 32 characters, so a page without the form fails there and not later with a puzzling
  // refusal.
  const std::string marker = "name=\"token\" value=\"";
  const size_t at = page.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = at + marker.size();
  return page.substr(start, page.find('"', start) - start);
}

// The body repeats the requested path, so a test can tell from the text alone which URL was
// answered.
OriginServer::Script Bodies() {
  return [](const OriginRequest& request, int) {
    return OriginReply::Ok("body of " + request.target, true, "Content-Type: text/plain\r\n");
  };
}

// Each request is written out by hand, because the form of the request line and the Host field are
// what the cases vary. An absolute URL and a bare path must lead to the same status page.
TEST(SelfPages, TheProxyAnswersForEachWayOfNamingIt) {
  ProxyHarness proxy;
  OriginServer origin(Bodies());
  const std::string port = std::to_string(proxy.port());
  // English unless the browser prefers Japanese.
  const struct {
    const char* name;
    std::string request;
    // Which language the page must have. "ja,en-US;q=0.9" gives ja the default weight 1 against
    // 0.9, so Japanese; "en-GB,ja;q=0.5" gives English 1 against 0.5, so English although ja is
    // listed.
    bool japanese;
  } kCases[] = {
      {"absolute URL naming korvane", "GET http://korvane/ HTTP/1.1\r\nHost: korvane\r\n\r\n", false},
      {"absolute URL with the proxy's address and port",
       "GET http://127.0.0.1:" + port + "/ HTTP/1.1\r\nHost: 127.0.0.1:" + port +
           "\r\nAccept-Language: ja,en-US;q=0.9\r\n\r\n",
       true},
      {"origin form, Host localhost with the port",
       "GET / HTTP/1.1\r\nHost: localhost:" + port + "\r\nAccept-Language: en-GB,ja;q=0.5\r\n\r\n", false},
      {"origin form, Host the proxy's address with the port",
       "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\nAccept-Language: ja-JP\r\n\r\n", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ReceivedResponse got = LoopbackClient::Exchange(proxy.port(), c.request);
    EXPECT_EQ("200", got.status);
    EXPECT_EQ("text/html; charset=utf-8", got.Field("Content-Type"));
    EXPECT_EQ(c.japanese ? "ja" : "en", got.Field("Content-Language"));
    EXPECT_TRUE(Contains(got.body, c.japanese ? "<h1>Korvane の状況</h1>" : "<h1>Korvane status</h1>"));
    // The port the listener really has (the profile's ListenPort is 0).
    EXPECT_TRUE(Contains(got.body, (c.japanese ? "<th>待ち受けポート</th><td>" : "<th>Listening port</th><td>") +
                                       port + "</td>"));
    // The status page also names this harness's own cache directory, whatever the language.
    EXPECT_TRUE(Contains(got.body, proxy.cacheDir().string()));
  }
  EXPECT_EQ(0, origin.ConnectionCount());
}

TEST(SelfPages, RecentRequestsAndCountsOnTheStatusPage) {
  ProxyHarness proxy;
  OriginServer origin(Bodies());
  // The same URL twice, in this order: the first request finds nothing stored and goes to the
  // origin, the second is answered from the copy that the first one left.
  LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/recent.txt")));
  LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/recent.txt")));
  const ReceivedResponse page = OwnPage(proxy, "/");
  ASSERT_EQ("200", page.status);
  const std::string url = origin.Url("/recent.txt");
  // One hit and one miss make two requests, hence 1 / 2 = 50.0 % below. The request for the status
  // page itself is in neither count.
  EXPECT_TRUE(Contains(page.body, "<th>From the cache</th><td>1</td>")) << page.body;
  EXPECT_TRUE(Contains(page.body, "<th>From the network</th><td>1</td>"));
  EXPECT_TRUE(Contains(page.body, "Hit ratio <b>50.0 %</b>"));
  // The newest first: the hit, then the miss.
  const size_t hit = page.body.find("TCP_HIT</td><td class=\"n\">200");
  const size_t miss = page.body.find("TCP_MISS</td><td class=\"n\">200");
  // Both rows must be present before their places are compared: npos is the largest size_t, so
  // with the miss row absent the "less than" check would pass for any hit row.
  ASSERT_NE(std::string::npos, hit);
  ASSERT_NE(std::string::npos, miss);
  EXPECT_LT(hit, miss);
  EXPECT_TRUE(Contains(page.body, url));
}

TEST(SelfPages, AnUnknownPathGetsTheProxysNotFoundPage) {
  ProxyHarness proxy;
  const ReceivedResponse got = OwnPage(proxy, "/nothing-here");
  // Compares the whole status line, which is the head up to its first line break, so the protocol
  // version and the reason phrase count as well as the 404.
  EXPECT_EQ("HTTP/1.0 404 Not Found", got.head.substr(0, got.head.find("\r\n")));
  EXPECT_TRUE(Contains(got.body, "There is no such page on this proxy."));
}

// A bare path is taken as the proxy's own page only when Host names the proxy. These cases do not,
// so they get the 500 conversion error instead of the status page or a forwarded answer.
TEST(SelfPages, AnOriginFormRequestForAnotherHostKeepsTheConversionFailure) {
  ProxyHarness proxy;
  OriginServer origin(Bodies());
  // The origin's port on the loopback address: the address is the proxy's too, so this case shows
  // that the port must match as well.
  const std::string port = std::to_string(origin.port());
  const struct {
    const char* name;
    std::string host;
  } kCases[] = {
      {"another host", "example.invalid"},
      {"this computer, another port", "127.0.0.1:" + port},
      {"no Host at all", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // An empty host leaves the Host line out altogether; the case is about a missing field, not
    // one with an empty value.
    const std::string fields = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
    const ReceivedResponse got =
        LoopbackClient::Exchange(proxy.port(), "GET /page.html HTTP/1.1\r\n" + fields + "\r\n");
    EXPECT_EQ("500", got.status);
    EXPECT_TRUE(Contains(got.body, "Cannot convert request header."));
  }
  EXPECT_EQ(0, origin.ConnectionCount());
}

// Stores three pages, lists two of them by prefix, tries removals that must be refused, then
// removes one copy properly. The refused attempts run first, while the copy is still there to be
// lost.
TEST(SelfPages, CacheListingAndRemoveWithAndWithoutTheToken) {
  ProxyHarness proxy;
  OriginServer origin(Bodies());
  for (const char* path : {"/list/one.txt", "/list/two.txt", "/other/three.txt"}) {
    ASSERT_EQ("200", LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url(path))).status);
  }
  // The prefix is a full URL with ":" and "/" in it, so it is form encoded wherever it travels in
  // a query or a form.
  const std::string prefix = origin.Url("/list/");
  const ReceivedResponse listing = OwnPage(proxy, "/cache?prefix=" + FormEncoded(prefix));
  ASSERT_EQ("200", listing.status);
  EXPECT_TRUE(Contains(listing.body, origin.Url("/list/one.txt")));
  EXPECT_TRUE(Contains(listing.body, origin.Url("/list/two.txt")));
  EXPECT_FALSE(Contains(listing.body, origin.Url("/other/three.txt")));
  const std::string token = TokenOnPage(listing.body);
  // The refused cases below build on this token. Were it empty, the rows with the right token
  // would be refused for lack of a token, and not for the fields they are meant to test.
  ASSERT_EQ(32u, token.size()) << listing.body;

  const std::string victim = origin.Url("/list/one.txt");
  // A copy is two files, one for the body and one for the header. A refusal must leave both, and a
  // removal must take both.
  const std::filesystem::path data = proxy.DataFile(HostLevel(origin) + "/list/one.txt");
  const std::filesystem::path header = proxy.HeaderFile(HostLevel(origin) + "/list/one.txt");
  // As long as the real token, so this row is about the content; the row with 31 characters is
  // about the length.
  const std::string wrongToken(32, '0');
  const std::string rightToken = "url=" + FormEncoded(victim) + "&token=" + token;
  const struct {
    const char* name;
    std::string form;
    std::string fields;
  } kRefused[] = {
      {"no token", "url=" + FormEncoded(victim), ""},
      {"empty token", "url=" + FormEncoded(victim) + "&token=", ""},
      {"wrong token", "url=" + FormEncoded(victim) + "&token=" + wrongToken, ""},
      {"token cut short", "url=" + FormEncoded(victim) + "&token=" + token.substr(0, 31), ""},
      // Another site's page that learnt the token still changes nothing.
      {"another site's origin", rightToken, "Origin: http://evil.test\r\n"},
      {"a cross-site fetch", rightToken, "Sec-Fetch-Site: cross-site\r\n"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    const ReceivedResponse got = OwnPage(proxy, "/cache/remove", "POST", c.form, c.fields);
    EXPECT_EQ("403", got.status);
    // The rows share one copy, which is not stored again between them, so a row that wrongly
    // removed it would make the later ones fail too.
    EXPECT_TRUE(std::filesystem::exists(data));
    EXPECT_TRUE(std::filesystem::exists(header));
  }
  // A GET with the right token removes nothing either: only the form's POST does.
  EXPECT_EQ("404", OwnPage(proxy, "/cache/remove?url=" + FormEncoded(victim) + "&token=" + token)
                       .status);
  EXPECT_TRUE(std::filesystem::exists(data));

  // The form sends the listing's prefix along with the URL, so that the redirect can lead back to
  // the same listing. After a 303 the browser fetches that page with GET, and reloading it does
  // not post the removal again.
  const ReceivedResponse removed = OwnPage(
      proxy, "/cache/remove", "POST",
      "url=" + FormEncoded(victim) + "&prefix=" + FormEncoded(prefix) + "&token=" + token);
  EXPECT_EQ("303", removed.status);
  EXPECT_EQ("/cache?prefix=" + FormEncoded(prefix), removed.Field("Location"));
  EXPECT_FALSE(std::filesystem::exists(data));
  EXPECT_FALSE(std::filesystem::exists(header));
  // The neighbour under the same prefix stays: the URL removes one copy, while the prefix only
  // chooses the page to return to.
  EXPECT_TRUE(std::filesystem::exists(proxy.DataFile(HostLevel(origin) + "/list/two.txt")));

  const ReceivedResponse after = OwnPage(proxy, "/cache?prefix=" + FormEncoded(prefix));
  EXPECT_FALSE(Contains(after.body, victim));
  EXPECT_TRUE(Contains(after.body, origin.Url("/list/two.txt")));
  // The next request for the removed URL goes to the network again.
  const int before = origin.ConnectionCount();
  EXPECT_EQ("body of /list/one.txt",
            LoopbackClient::Exchange(proxy.port(), GetRequest(victim)).body);
  // Counted from just before the request, since the origin already had connections from filling
  // the cache. One more shows that the body came from the network and not from a leftover copy.
  EXPECT_EQ(before + 1, origin.ConnectionCount());
}

// Makes one request of each kind, a miss, a hit and a refusal, and then checks the scraped figures
// against what the client received and what lies on disk.
TEST(SelfPages, MetricsCountAHitAMissAndARefusal) {
  ProxyHarness proxy;
  OriginServer origin(Bodies());
  // Denies all URLs under the origin's /denied/ path; the third request falls under it and is
  // answered with 503.
  ASSERT_TRUE(proxy.settings().SetDenyEntry(0, origin.Url("/denied/"), "", 0));
  const ReceivedResponse miss =
      LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/m.txt")));
  const ReceivedResponse hit =
      LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/m.txt")));
  const ReceivedResponse refused =
      LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/denied/x.txt")));
  ASSERT_EQ("200", miss.status);
  ASSERT_EQ("200", hit.status);
  ASSERT_EQ("503", refused.status);
  // The background work must be done before the scrape, because the number of copies and their
  // bytes are compared exactly.
  ASSERT_TRUE(proxy.care().WaitIdle(std::chrono::seconds(10)));

  // Scraping twice: the metrics requests themselves are never counted.
  OwnPage(proxy, "/metrics");
  // The second scrape is the one judged. Had the first been counted as a request, the duration
  // count below would be 4 and not 3.
  const ReceivedResponse got = OwnPage(proxy, "/metrics");
  ASSERT_EQ("200", got.status);
  // rfind with position 0 matches only at the start, so this asks whether the value begins with
  // the text; parameters after it, such as a charset, are allowed.
  EXPECT_EQ(0u, got.Field("Content-Type").rfind("text/plain; version=0.0.4", 0));
  const PrometheusText m = PrometheusText::Parse(got.body);
  ASSERT_EQ("", m.error) << got.body;

  // The byte figures equal the sizes of the hit and the miss as received, so the refusal's bytes
  // belong to neither source. The refusal does count in the durations, which gives 3, and the +Inf
  // bucket equals the count because histogram buckets are cumulative.
  const struct {
    std::string key;
    double want;
  } kSamples[] = {
      {"korvane_requests_total{result=\"hit\"}", 1},
      {"korvane_requests_total{result=\"miss\"}", 1},
      {"korvane_requests_total{result=\"refused\"}", 1},
      {"korvane_requests_total{result=\"error\"}", 0},
      {"korvane_bytes_total{source=\"cache\"}", static_cast<double>(hit.raw.size())},
      {"korvane_bytes_total{source=\"network\"}", static_cast<double>(miss.raw.size())},
      {"korvane_cache_copies", 1},
      // The scrape's own connection is the one open.
      {"korvane_connections_open", 1},
      {"korvane_request_duration_seconds_count", 3},
      {"korvane_request_duration_seconds_bucket{le=\"+Inf\"}", 3},
  };
  for (const auto& c : kSamples) {
    SCOPED_TRACE(c.key);
    // Asserted first because at() throws when the key is missing. The key is the sample's name
    // together with its labels.
    ASSERT_EQ(1u, m.samples.count(c.key)) << got.body;
    EXPECT_EQ(c.want, m.samples.at(c.key));
  }
  // Only /m.txt was stored, so the gauge must equal the size of its body file plus that of its
  // header file.
  const std::uintmax_t stored = std::filesystem::file_size(
                                    proxy.DataFile(HostLevel(origin) + "/m.txt")) +
                                std::filesystem::file_size(
                                    proxy.HeaderFile(HostLevel(origin) + "/m.txt"));
  EXPECT_EQ(static_cast<double>(stored), m.samples.at("korvane_cache_bytes"));
  // Types are looked up by the bare metric name, without the labels that the sample keys carry.
  EXPECT_EQ("counter", m.types.at("korvane_requests_total"));
  EXPECT_EQ("gauge", m.types.at("korvane_cache_bytes"));
  EXPECT_EQ("histogram", m.types.at("korvane_request_duration_seconds"));
}

TEST(SelfPages, TheStatusPageSwitchTakesTheProxyOfflineAndBack) {
  ProxyHarness proxy;
  OriginServer origin(Bodies());
  const std::string token = TokenOnPage(OwnPage(proxy, "/").body);
  ASSERT_EQ(32u, token.size());
  // Without the token the switch is refused, and the setting must still read 0 afterwards.
  EXPECT_EQ("403", OwnPage(proxy, "/offline", "POST", "offline=1").status);
  EXPECT_EQ(0, proxy.settings().GetOfflineMode());
  const ReceivedResponse off = OwnPage(proxy, "/offline", "POST", "offline=1&token=" + token);
  EXPECT_EQ("303", off.status);
  EXPECT_EQ("/", off.Field("Location"));
  EXPECT_EQ(1, proxy.settings().GetOfflineMode());
  // This URL was never stored, so offline there is nothing to answer with. The same URL is asked
  // for again once the proxy is online, and then it succeeds.
  EXPECT_EQ("503", LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/new.txt"))).status);
  EXPECT_TRUE(Contains(OwnPage(proxy, "/").body, "Go online"));
  EXPECT_EQ("303", OwnPage(proxy, "/offline", "POST", "offline=0&token=" + token).status);
  EXPECT_EQ("200", LoopbackClient::Exchange(proxy.port(), GetRequest(origin.Url("/new.txt"))).status);
  // Two requests named the origin but only the online one reached it, so the 503 was given without
  // a connection.
  EXPECT_EQ(1, origin.ConnectionCount());
}

// The page's own buttons, with the fields a browser sends for them: under a
// "no-referrer" policy a form's POST carries "Origin: null" even to its own
// site (the Fetch standard's request origin), so that policy would refuse
// every button of the page.
TEST(SelfPages, ThePagesButtonsWorkWithTheOriginABrowserSendsUnderTheirPolicy) {
  ProxyHarness proxy;
  const std::string page = OwnPage(proxy, "/").body;
  const std::string token = TokenOnPage(page);
  ASSERT_EQ(32u, token.size());
  const std::string marker = "<meta name=\"referrer\" content=\"";
  const std::size_t at = page.find(marker);
  // A page without the meta element falls under the browsers' default policy. Otherwise the policy
  // is the text between the marker and the next quote; the length is the quote's position less the
  // position where the value starts.
  const std::string policy =
      at == std::string::npos
          ? "strict-origin-when-cross-origin"
          : page.substr(at + marker.size(), page.find('"', at + marker.size()) - at - marker.size());
  // The Origin field follows from the policy found on the page, so changing the page's policy to
  // "no-referrer" makes this test send "null" and fail at the 303.
  const std::string origin = policy == "no-referrer" ? "null" : "http://korvane";
  const std::string fields = "Origin: " + origin + "\r\nSec-Fetch-Site: same-origin\r\n";
  EXPECT_EQ("303", OwnPage(proxy, "/offline", "POST", "offline=1&token=" + token, fields).status)
      << policy;
  EXPECT_EQ(1, proxy.settings().GetOfflineMode());
}

}  // namespace
}  // namespace korvane::ktest
