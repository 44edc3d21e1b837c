/*
 * Checks the request statistics and the three texts rendered from them: the metrics, the status
 * page and the cache listing. Records go into ProxyStats, a snapshot is taken, and the renderers
 * turn it into text together with facts the test fills in by hand. No server, cache directory or
 * clock is involved, so each expected figure can be worked out from the input. The pages are
 * searched for fragments, while the metrics are parsed and compared sample by sample.
 */
#include "proxy/StatusPages.h"

#include <gtest/gtest.h>

#include "PrometheusText.h"
#include "proxy/ProxyStats.h"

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
  // The quote must come out as &quot;, or it would end the value attribute of the input field
  // early.
  listing.prefix = "http://h.test/\"x";
  listing.copies = {{"h.test/a.gif", 2048, 1000}, {"h.test/$$Default$$.dat", 10, 1000}};
  // Larger than the number of copies on purpose: the heading must take its total from here, not
  // from the size of the list.
  listing.matched = 5;
  listing.token = "0123abcd";
  // The copies are dated 1000, so their age is 3725 s = 3600 + 2 * 60 + 5, shown as 01:02:05.
  listing.now = 1000 + 3725;
  const std::string page = RenderCachePage(listing);
  for (const char* want :
       {"5 件中 2 件を表示", "http://h.test/a.gif", "2.0 KiB", "01:02:05", "http://h.test/<",
        "action=\"/cache/remove\"", "name=\"token\" value=\"0123abcd\"", "value=\"http://h.test/&quot;x\""}) {
    EXPECT_NE(std::string::npos, page.find(want)) << want;
  }
}

}  // namespace
