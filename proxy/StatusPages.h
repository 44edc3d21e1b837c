#pragma once
// The proxy's own pages, rendered from values: the status page (HTML,
// UTF-8, in the browser's language, readable without scripts, fitting a
// window 1000 px wide), the list of stored copies with their view links and
// remove buttons, and the metrics in the Prometheus text format. No function
// here reads a socket, the disk or the clock.
//
// Texts are the Japanese sources of the StatusPages context of the
// translation file (PageText); every value that came from outside (a URL, a
// path, a host) is escaped. A URL longer than kUrlShown characters is cut,
// the whole of it in the cell's title.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/Version.h"
#include "cache/CacheIndex.h"
#include "log/AccessLog.h"
#include "proxy/MinuteHistory.h"
#include "proxy/PageText.h"
#include "proxy/ProxyStats.h"

namespace korvane {

struct StatusFacts {
  PageLanguage language = PageLanguage::kJapanese;
  std::string version = kKorvaneVersion;
  std::int64_t uptimeSeconds = 0;
  std::string listenPort;
  std::string cacheDir;
  int cacheLimitMB = 0;  // 0: none
  bool offline = false;
  bool httpsTunnelled = true;  // HTTPS passes through tunnels, uncached (no interception)
  // The local authority's SHA-256 fingerprint while interception is on and
  // the authority exists (a link to /ca.pem goes with it); else empty.
  std::string authorityFingerprint;
  std::string upstream;  // "host:port", empty: none
  ProxyStats::Snapshot stats;
  std::vector<MinuteHistory::Minute> lastHour;  // the oldest first
  std::int64_t cacheBytes = 0;
  std::size_t cacheCopies = 0;
  std::vector<AccessRecord> recent;  // the newest first
  std::string token;                 // the run's token for the forms
  bool searchBox = false;            // the search index is kept: a form for /search
  long long fetchQueueLength = -1;   // URLs waiting in the fetch queue; -1: no queue is kept
};

struct CacheListing {
  PageLanguage language = PageLanguage::kJapanese;
  std::string prefix;                  // as typed (a URL prefix)
  std::vector<CacheIndex::Copy> copies;
  std::size_t matched = 0;             // how many matched in all
  std::string token;                   // the run's token for the forms
  std::time_t now = 0;
};

inline constexpr std::size_t kUrlShown = 100;

std::string RenderStatusPage(const StatusFacts& facts);
std::string RenderCachePage(const CacheListing& listing);
std::string RenderMetrics(const ProxyStats::Snapshot& stats, std::int64_t cacheBytes,
                          std::size_t cacheCopies);

// The share of answers from the cache among those from the cache or the
// network ("42.5 %"), "-" before the first of them.
std::string FormatHitRatio(const ProxyStats::Snapshot& stats);
// "1.5 MiB" style sizes and "3日 04:05:06" (English "3 d 04:05:06") style
// durations for the pages.
std::string FormatBytes(std::int64_t bytes);
std::string FormatDuration(std::int64_t seconds, PageLanguage language = PageLanguage::kJapanese);

// The head of every HTML page of the proxy up to and including <body>:
// charset, language, the style sheet, and `title` (already escaped).
std::string PageHead(PageLanguage language, std::string_view title);
// A table cell with a URL: escaped, cut after kUrlShown characters with the
// whole URL in its title.
std::string UrlCell(std::string_view url);
// `text` form-encoded for a query or a form value.
std::string FormEncoded(std::string_view text);

}  // namespace korvane
