#include "proxy/StatusPages.h"

#include <gtest/gtest.h>

#include "PrometheusText.h"
#include "proxy/ProxyStats.h"
#include "support/FormInParagraph.h"

using namespace korvane;

namespace {

// The status is 200 whatever the result, so the tests below show that a request's kind follows
// from the result alone.
AccessRecord Request(AccessResult result, std::int64_t bytes, std::int64_t millis,
                     const std::string& url = "http://h.test/") {
  AccessRecord r;
  r.result = result;
  r.bytes = bytes;
  r.elapsedMillis = millis;
  r.status = 200;
  r.url = url;
  return r;
}

TEST(ProxyStats, CountsBytesDurationsAndKeepsTheLastHundred) {
  ProxyStats stats;
  stats.RecordRequest(Request(AccessResult::kHit, 100, 3));
  stats.RecordRequest(Request(AccessResult::kOfflineHit, 10, 5));       // le 0.005
  stats.RecordRequest(Request(AccessResult::kRefreshUnmodified, 1, 6));  // le 0.01
  stats.RecordRequest(Request(AccessResult::kMiss, 1000, 40000));        // +Inf
  stats.RecordRequest(Request(AccessResult::kRefreshModified, 7, 100));
  stats.RecordRequest(Request(AccessResult::kDenied, 500, 0));
  stats.RecordRequest(Request(AccessResult::kNone, 400, 0));
  stats.RecordRequest(Request(AccessResult::kTunnel, 3000, 1000));
  stats.ConnectionOpened();
  stats.ConnectionOpened();
  stats.ConnectionClosed();
  stats.TunnelOpened();

  const ProxyStats::Snapshot s = stats.TakeSnapshot();
  EXPECT_EQ(8u, s.Requests());
  // Hit, offline hit and unmodified refresh count as hits, with 100 + 10 + 1 = 111 bytes from the
  // cache. Miss and modified refresh count as misses; their 1000 + 7 bytes and the tunnel's 3000
  // make up the 4007 from the network.
  EXPECT_EQ(3u, s.requests[static_cast<std::size_t>(RequestKind::kHit)]);
  EXPECT_EQ(2u, s.requests[static_cast<std::size_t>(RequestKind::kMiss)]);
  EXPECT_EQ(1u, s.requests[static_cast<std::size_t>(RequestKind::kRefused)]);
  EXPECT_EQ(1u, s.requests[static_cast<std::size_t>(RequestKind::kError)]);
  EXPECT_EQ(1u, s.requests[static_cast<std::size_t>(RequestKind::kTunnel)]);
  EXPECT_EQ(111u, s.bytesFromCache);
  EXPECT_EQ(4007u, s.bytesFromNetwork);  // refusal and error pages are neither
  // A bucket includes its upper bound, so 5 ms belongs to the first. Snapshot buckets are not
  // cumulative: the second holds only the 6 ms request, and the last only the 40 s one.
  EXPECT_EQ(4u, s.durationBuckets[0]);   // 0, 0, 3 and 5 ms
  EXPECT_EQ(1u, s.durationBuckets[1]);
  EXPECT_EQ(1u, s.durationBuckets.back());
  EXPECT_EQ(8u, s.durationCount);
  // 3 + 5 + 6 + 40000 + 100 + 0 + 0 + 1000 = 41114 ms.
  EXPECT_DOUBLE_EQ(41.114, s.durationSumSeconds);
  EXPECT_EQ(1, s.connectionsOpen);
  EXPECT_EQ(1, s.tunnelsOpen);

  // Numbers 0 to 149 push out the eight records above and then 0 to 49. The list is newest first,
  // so it runs from 149 down to 50.
  for (int i = 0; i < 150; ++i) {
    stats.RecordRequest(Request(AccessResult::kMiss, 1, 1, "http://h.test/" + std::to_string(i)));
  }
  const std::vector<AccessRecord> recent = stats.RecentRequests();
  ASSERT_EQ(100u, recent.size());
  EXPECT_EQ("http://h.test/149", recent.front().url);
  EXPECT_EQ("http://h.test/50", recent.back().url);
}

TEST(StatusPages, MetricsAreValidPrometheusTextWithACumulativeHistogram) {
  ProxyStats stats;
  stats.RecordRequest(Request(AccessResult::kHit, 100, 3));
  stats.RecordRequest(Request(AccessResult::kMiss, 1000, 300));
  stats.RecordRequest(Request(AccessResult::kMiss, 1000, 90000));
  stats.TunnelOpened();
  const PrometheusText m = PrometheusText::Parse(RenderMetrics(stats.TakeSnapshot(), 12345, 7));
  ASSERT_EQ("", m.error);
  EXPECT_EQ("counter", m.types.at("korvane_requests_total"));
  EXPECT_EQ("histogram", m.types.at("korvane_request_duration_seconds"));
  EXPECT_EQ("gauge", m.types.at("korvane_cache_bytes"));
  EXPECT_EQ(1, m.samples.at("korvane_requests_total{result=\"hit\"}"));
  EXPECT_EQ(2, m.samples.at("korvane_requests_total{result=\"miss\"}"));
  // Kinds without any request are still written, with 0. The tunnel counter stays 0 although a
  // tunnel is open, because TunnelOpened moves only the gauge and the counter needs a recorded
  // request.
  EXPECT_EQ(0, m.samples.at("korvane_requests_total{result=\"refused\"}"));
  EXPECT_EQ(0, m.samples.at("korvane_requests_total{result=\"error\"}"));
  EXPECT_EQ(0, m.samples.at("korvane_requests_total{result=\"tunnel\"}"));
  EXPECT_EQ(100, m.samples.at("korvane_bytes_total{source=\"cache\"}"));
  EXPECT_EQ(2000, m.samples.at("korvane_bytes_total{source=\"network\"}"));
  EXPECT_EQ(12345, m.samples.at("korvane_cache_bytes"));
  EXPECT_EQ(7, m.samples.at("korvane_cache_copies"));
  EXPECT_EQ(0, m.samples.at("korvane_connections_open"));
  EXPECT_EQ(1, m.samples.at("korvane_tunnels_open"));
  // Unlike in the snapshot, each bucket here includes all smaller ones. The 3 ms request counts
  // from 0.005 on, the 300 ms one from 0.5 on, and the 90 s one is above 30 and shows only in
  // +Inf, which must equal the count.
  EXPECT_EQ(1, m.samples.at("korvane_request_duration_seconds_bucket{le=\"0.005\"}"));
  EXPECT_EQ(1, m.samples.at("korvane_request_duration_seconds_bucket{le=\"0.25\"}"));
  EXPECT_EQ(2, m.samples.at("korvane_request_duration_seconds_bucket{le=\"0.5\"}"));
  EXPECT_EQ(2, m.samples.at("korvane_request_duration_seconds_bucket{le=\"30\"}"));
  EXPECT_EQ(3, m.samples.at("korvane_request_duration_seconds_bucket{le=\"+Inf\"}"));
  EXPECT_EQ(3, m.samples.at("korvane_request_duration_seconds_count"));
  EXPECT_DOUBLE_EQ(90.303, m.samples.at("korvane_request_duration_seconds_sum"));
}

TEST(StatusPages, StatusPageShowsTheFactsAndEscapesWhatCameFromOutside) {
  StatusFacts facts;
  // 90061 = 86400 + 3600 + 60 + 1, shown as one day and 01:01:01.
  facts.uptimeSeconds = 90061;
  facts.listenPort = "8080";
  facts.cacheDir = "/var/cache/korvane";
  facts.cacheLimitMB = 2048;
  facts.offline = true;
  facts.upstream = "parent.test:3128";
  facts.cacheBytes = 3 * 1024 * 1024;
  facts.cacheCopies = 42;
  facts.recent = {Request(AccessResult::kHit, 5120, 12, "http://h.test/<script>")};
  ProxyStats stats;
  stats.RecordRequest(facts.recent[0]);
  // The snapshot is a copy of the figures, so it has to be taken after the request is recorded.
  facts.stats = stats.TakeSnapshot();
  const std::string page = RenderStatusPage(facts);
  for (const char* want : {"<meta charset=\"utf-8\">", "Korvane の状況", "1.20", "1日 01:01:01",
                           "8080", "/var/cache/korvane", "2048 MB", "オン", "parent.test:3128",
                           "3.0 MiB", "42 件", "TCP_HIT", "5120", "http://h.test/&lt;script&gt;"}) {
    EXPECT_NE(std::string::npos, page.find(want)) << want;
  }
  EXPECT_EQ(std::string::npos, page.find("<script>"));
  // Holds only while the page has no script element of its own; adding one would fail this check
  // even with the URL escaped.
  EXPECT_EQ(std::string::npos, page.find("<script"));

  // A limit of 0 and an empty upstream are shown in words, not as "0 MB" or an empty cell.
  facts.cacheLimitMB = 0;
  facts.upstream.clear();
  const std::string plain = RenderStatusPage(facts);
  EXPECT_NE(std::string::npos, plain.find("<th>キャッシュの上限</th><td>なし</td>"));
  EXPECT_NE(std::string::npos, plain.find("使用しない"));
}

TEST(StatusPages, CachePageListsCopiesWithAFormCarryingTheToken) {
  CacheListing listing;
  listing.prefix = "http://h.test/\"x";
  listing.copies = {{"h.test/a.gif", 2048, 1000}, {"h.test/$$Default$$.dat", 10, 1000}};
  listing.matched = 5;
  listing.token = "0123abcd";
  listing.now = 1000 + 3725;
  const std::string page = RenderCachePage(listing);
  for (const char* want :
       {"5 件中 2 件を表示", "http://h.test/a.gif", "2.0 KiB", "01:02:05", "http://h.test/<",
        "action=\"/cache/remove\"", "name=\"token\" value=\"0123abcd\"", "value=\"http://h.test/&quot;x\"",
        "action=\"/cache/remove-prefix\"", "この先頭で始まる 5 件をすべて削除",
        "href=\"/cache/view?url=http%3A%2F%2Fh.test%2Fa.gif\""}) {
    EXPECT_NE(std::string::npos, page.find(want)) << want;
  }
}

// Japanese characters (kana, kanji, full-width forms) left in a page.
std::string JapaneseIn(const std::string& page) {
  std::string found;
  for (std::size_t i = 0; i + 2 < page.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(page[i]);
    // U+3000..U+9FFF and U+FF00..U+FFEF begin with E3..E9 or EF BC..EF BF.
    const bool cjk = (c >= 0xE3 && c <= 0xE9) ||
                     (c == 0xEF && static_cast<unsigned char>(page[i + 1]) >= 0xBC);
    if (cjk) found += page.substr(i, 3) + " ";
  }
  return found;
}

StatusFacts BusyFacts(PageLanguage language) {
  StatusFacts f;
  f.language = language;
  f.uptimeSeconds = 3 * 86400 + 5;
  f.listenPort = "8080";
  f.cacheDir = "/var/cache/korvane";
  f.cacheLimitMB = 100;
  f.upstream = "parent.test:3128";
  f.token = "feedc0de";
  ProxyStats stats;
  for (int i = 0; i < 3; ++i) stats.RecordRequest(Request(AccessResult::kHit, 1000, 1));
  stats.RecordRequest(Request(AccessResult::kMiss, 500, 1));
  stats.RecordRequest(Request(AccessResult::kDenied, 500, 1));  // neither hit nor miss
  f.stats = stats.TakeSnapshot();
  f.lastHour = stats.LastHour(0);
  f.recent = stats.RecentRequests();
  return f;
}

TEST(StatusPages, EveryTextOfTheEnglishPagesIsTranslated) {
  for (const bool offline : {false, true}) {
    StatusFacts f = BusyFacts(PageLanguage::kEnglish);
    f.offline = offline;
    f.cacheDir.clear();
    const std::string page = RenderStatusPage(f);
    EXPECT_EQ("", JapaneseIn(page)) << page;
    EXPECT_NE(std::string::npos, page.find("<html lang=\"en\">"));
    f.cacheLimitMB = 0;
    f.upstream = "parent.test:3128";
    EXPECT_EQ("", JapaneseIn(RenderStatusPage(f)));
  }
  CacheListing listing;
  listing.language = PageLanguage::kEnglish;
  listing.copies = {{"h.test/a.gif", 2048, 1000}};
  listing.matched = 1;
  listing.now = 1000 + 2 * 86400;
  const std::string cache = RenderCachePage(listing);
  EXPECT_EQ("", JapaneseIn(cache)) << cache;
  EXPECT_NE(std::string::npos, cache.find("2 d 00:00:00"));
  // And the Japanese pages are Japanese.
  EXPECT_NE(std::string::npos, RenderStatusPage(BusyFacts(PageLanguage::kJapanese)).find("<html lang=\"ja\">"));
  EXPECT_NE("", JapaneseIn(RenderStatusPage(BusyFacts(PageLanguage::kJapanese))));
}

TEST(StatusPages, ShowsTheHitRatioTheBytesSavedAndTheSwitches) {
  StatusFacts f = BusyFacts(PageLanguage::kEnglish);
  std::string page = RenderStatusPage(f);
  for (const char* want : {"Hit ratio <b>75.0 %</b>", "<b>2.9 KiB</b>",  // 3 hits of 1000 bytes
                           "action=\"/offline\"", "name=\"offline\" value=\"1\"", "Go offline",
                           "name=\"token\" value=\"feedc0de\"", "HTTPS pages are not cached",
                           "Intercept=1", "<svg"}) {
    EXPECT_NE(std::string::npos, page.find(want)) << want;
  }
  f.offline = true;
  f.httpsTunnelled = false;
  page = RenderStatusPage(f);
  EXPECT_NE(std::string::npos, page.find("name=\"offline\" value=\"0\""));
  EXPECT_NE(std::string::npos, page.find("Go online"));
  EXPECT_EQ(std::string::npos, page.find("Intercept=1"));
  // Before any answer from the cache or the network there is no ratio.
  EXPECT_EQ("-", FormatHitRatio(ProxyStats::Snapshot{}));
}

TEST(StatusPages, NoFormIsOpenedInsideAParagraph) {
  // The fixture proves the check: a browser would move this button down.
  EXPECT_TRUE(FormInsideParagraph("<P>Online. <form class=\"inline\"><button></button></form></P>"));
  EXPECT_FALSE(FormInsideParagraph("<p>Online.</p><div><form><button></button></form></div>"));
  for (const bool offline : {false, true}) {
    SCOPED_TRACE(offline ? "offline" : "online");
    StatusFacts f = BusyFacts(PageLanguage::kEnglish);
    f.offline = offline;
    const std::string page = RenderStatusPage(f);
    EXPECT_FALSE(FormInsideParagraph(page)) << page;
  }
  CacheListing listing;
  listing.copies = {{"h.test/a.gif", 2048, 1000}};
  listing.matched = 1;  // with the button that removes the whole prefix
  const std::string cache = RenderCachePage(listing);
  EXPECT_FALSE(FormInsideParagraph(cache)) << cache;
}

TEST(StatusPages, TheChartHasABarWithItsCountsForEveryMinute) {
  StatusFacts f = BusyFacts(PageLanguage::kEnglish);
  const std::string chart = RenderStatusPage(f);
  std::size_t bars = 0;
  for (std::size_t at = chart.find("<g><title>"); at != std::string::npos; at = chart.find("<g><title>", at + 1))
    ++bars;
  EXPECT_EQ(60u, bars);
  // The five requests ended in the minute of time 0 (1970), the chart's last.
  EXPECT_NE(std::string::npos, chart.find(": requests 5, from the cache 3</title>"));
  EXPECT_NE(std::string::npos, chart.find(": requests 0, from the cache 0</title>"));
  EXPECT_EQ(std::string::npos, chart.find("<script"));
}

TEST(StatusPages, LongUrlsAreCutWithTheWholeUrlInTheTitle) {
  const std::string longUrl = "http://h.test/" + std::string(200, 'a') + "?q=<x>";
  const std::string cell = UrlCell(longUrl);
  EXPECT_NE(std::string::npos, cell.find("title=\"http://h.test/" + std::string(200, 'a') + "?q=&lt;x&gt;\""));
  EXPECT_NE(std::string::npos, cell.find(">" + longUrl.substr(0, kUrlShown) + "&hellip;</td>"));
  EXPECT_EQ("<td class=\"u\">http://h.test/</td>", UrlCell("http://h.test/"));
  // A cut never splits a UTF-8 sequence.
  const std::string utf8 = "http://h.test/" + std::string(kUrlShown - 15, 'a') + "\xE6\x97\xA5\xE6\x9C\xAC";
  const std::string cut = UrlCell(utf8);
  EXPECT_NE(std::string::npos, cut.find("a&hellip;</td>")) << cut;
}

}  // namespace
