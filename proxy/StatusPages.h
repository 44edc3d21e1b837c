#pragma once
// The proxy's own pages, rendered from values: the status page (HTML,
// UTF-8, Japanese, readable without scripts), the list of stored copies with
// their remove buttons, and the metrics in the Prometheus text format. No
// function here reads a socket, the disk or the clock.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/Version.h"
#include "cache/CacheIndex.h"
#include "log/AccessLog.h"
#include "proxy/ProxyStats.h"

namespace korvane {

struct StatusFacts {
  std::string version = kKorvaneVersion;
  std::int64_t uptimeSeconds = 0;
  std::string listenPort;
  std::string cacheDir;
  int cacheLimitMB = 0;  // 0: none
  bool offline = false;
  std::string upstream;  // "host:port", empty: none
  ProxyStats::Snapshot stats;
  std::int64_t cacheBytes = 0;
  std::size_t cacheCopies = 0;
  std::vector<AccessRecord> recent;  // the newest first
  bool searchBox = false;  // the search index is kept: a form for /search
};

struct CacheListing {
  std::string prefix;                  // as typed (a URL prefix)
  std::vector<CacheIndex::Copy> copies;
  std::size_t matched = 0;             // how many matched in all
  std::string token;                   // the run's remove token
  std::time_t now = 0;
};

std::string RenderStatusPage(const StatusFacts& facts);
std::string RenderCachePage(const CacheListing& listing);
std::string RenderMetrics(const ProxyStats::Snapshot& stats, std::int64_t cacheBytes,
                          std::size_t cacheCopies);

// "1.5 MiB" style sizes and "3日 04:05:06" style durations for the pages.
std::string FormatBytes(std::int64_t bytes);
std::string FormatDuration(std::int64_t seconds);

}  // namespace korvane
