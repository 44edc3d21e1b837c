#include "proxy/StatusAnswers.h"

#include "proxy/AuthorityPage.h"

#include <chrono>
#include <limits>

#include "cache/CacheCare.h"
#include "config/ProxySettings.h"
#include "http/PercentDecode.h"
#include "proxy/ProxyStats.h"
#include "proxy/StatusPages.h"

namespace korvane {

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

SelfAnswer Html(const SelfRequest& request, std::string body) {
  SelfAnswer a;
  a.contentType = kHtml;
  a.contentLanguage = PageText::Code(request.language);
  a.body = std::move(body);
  return a;
}

SelfAnswer SeeOther(std::string location) {
  SelfAnswer a;
  a.status = 303;
  a.contentType = kHtml;
  a.location = std::move(location);
  return a;
}

std::string CachePageOf(std::string_view prefix) { return "/cache?prefix=" + FormEncoded(prefix); }

}  // namespace

std::string FormValue(std::string_view form, std::string_view name) {
  while (!form.empty()) {
    const std::size_t amp = form.find('&');
    const std::string_view pair = form.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (PercentDecoded(pair.substr(0, eq), true) == name) {
      return eq == std::string_view::npos ? std::string() : PercentDecoded(pair.substr(eq + 1), true);
    }
    if (amp == std::string_view::npos) break;
    form.remove_prefix(amp + 1);
  }
  return {};
}

SelfAnswer AnswerStatusPage(const SelfRequest& r) {
  StatusFacts facts;
  facts.language = r.language;
  facts.uptimeSeconds = r.now > r.startTime ? static_cast<std::int64_t>(r.now - r.startTime) : 0;
  facts.listenPort = r.listeningPort != 0 ? std::to_string(r.listeningPort) : r.settings.GetListenPort();
  facts.cacheDir = r.settings.GetCacheDir();
  facts.cacheLimitMB = r.settings.GetCacheLimitMB();
  facts.offline = r.settings.GetOfflineMode() != 0;
  facts.httpsTunnelled = r.settings.GetIntercept() == 0;
  if (!facts.httpsTunnelled) facts.authorityFingerprint = AuthorityFingerprint(r.settings);
  if (r.settings.GetUseProxy() != 0) {
    facts.upstream = r.settings.GetProxyAddr() + ":" + r.settings.GetProxyPort();
  }
  facts.stats = r.stats.TakeSnapshot();
  facts.lastHour = r.stats.LastHour(static_cast<std::int64_t>(r.now) * 1000);
  facts.cacheBytes = r.care.index().TotalBytes();
  facts.cacheCopies = r.care.index().CopyCount();
  facts.recent = r.stats.RecentRequests();
  facts.token = std::string(r.token);
  facts.searchBox = r.care.SearchActive();
  if (r.settings.GetFetchQueue() != 0 && r.care.fetchQueue().IsOpen()) {
    facts.fetchQueueLength = static_cast<long long>(r.care.fetchQueue().Count());
  }
  return Html(r, RenderStatusPage(facts));
}

SelfAnswer AnswerMetrics(const SelfRequest& r) {
  SelfAnswer a;
  a.contentType = kMetricsType;
  a.body = RenderMetrics(r.stats.TakeSnapshot(), r.care.index().TotalBytes(), r.care.index().CopyCount());
  if (r.settings.GetFetchQueue() != 0 && r.care.fetchQueue().IsOpen()) {
    a.body += "# HELP korvane_fetch_queue_length URLs waiting to be fetched when online.\n"
              "# TYPE korvane_fetch_queue_length gauge\n"
              "korvane_fetch_queue_length " +
              std::to_string(r.care.fetchQueue().Count()) + "\n";
  }
  return a;
}

SelfAnswer AnswerCachePage(const SelfRequest& r) {
  CacheListing listing;
  listing.language = r.language;
  listing.prefix = FormValue(r.query, "prefix");
  listing.copies = r.care.Listing(CacheCare::KeyPrefixOfUrl(listing.prefix), kListingLimit,
                                  listing.matched);
  listing.token = std::string(r.token);
  listing.now = r.now;
  return Html(r, RenderCachePage(listing));
}

SelfAnswer AnswerStoredCopy(const SelfRequest& r) {
  SelfAnswer a;
  a.storedCopyUrl = FormValue(r.query, "url");
  if (a.storedCopyUrl.empty()) a.status = 404;
  return a;
}

SelfAnswer AnswerRemoveCopy(const SelfRequest& r) {
  const std::string url = FormValue(r.body, "url");
  if (!url.empty()) r.care.RemoveUrl(url);
  return SeeOther(CachePageOf(FormValue(r.body, "prefix")));
}

SelfAnswer AnswerRemovePrefix(const SelfRequest& r) {
  const std::string prefix = FormValue(r.body, "prefix");
  std::size_t matched = 0;
  const std::vector<CacheIndex::Copy> copies = r.care.Listing(
      CacheCare::KeyPrefixOfUrl(prefix), std::numeric_limits<std::size_t>::max(), matched);
  // A copy a reader holds open stays (RemoveUrl leaves it alone).
  for (const CacheIndex::Copy& copy : copies) r.care.RemoveUrl(CacheCare::UrlOfKey(copy.key));
  return SeeOther(CachePageOf(prefix));
}

SelfAnswer AnswerOfflineSwitch(const SelfRequest& r) {
  const std::string wanted = FormValue(r.body, "offline");
  if (wanted == "1" || wanted == "0") r.settings.SetOfflineMode(wanted == "1" ? 1 : 0);
  return SeeOther("/");
}

}  // namespace korvane
