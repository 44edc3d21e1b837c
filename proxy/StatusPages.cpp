#include "proxy/StatusPages.h"

#include <cinttypes>
#include <cstdio>

#include "cache/CacheCare.h"
#include "http/HtmlEscape.h"

namespace korvane {

namespace {

constexpr std::string_view kPageHead =
    "<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\">"
    "<meta name=\"referrer\" content=\"no-referrer\">"
    "<style>body{font-family:sans-serif;margin:1em 2em}table{border-collapse:collapse}"
    "th,td{border:1px solid #bbb;padding:2px 6px;text-align:left}"
    "td.n{text-align:right}</style>";

std::string Number(std::uint64_t n) { return std::to_string(n); }

void Row(std::string& out, std::string_view name, std::string_view value) {
  out.append("<tr><th>").append(name).append("</th><td>").append(value).append("</td></tr>\n");
}

std::string Escaped(std::string_view text) { return HtmlEscape(text); }

std::string LocalClock(std::int64_t millis) {
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm local{};
  char text[32] = "-";
  if (::localtime_r(&seconds, &local) != nullptr) {
    std::strftime(text, sizeof text, "%m/%d %H:%M:%S", &local);
  }
  return text;
}

std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

std::string FormatBytes(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes < 0 ? 0 : bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string FormatDuration(std::int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[48];
  const std::int64_t days = seconds / 86400;
  const int h = static_cast<int>(seconds / 3600 % 24);
  const int m = static_cast<int>(seconds / 60 % 60);
  const int s = static_cast<int>(seconds % 60);
  if (days > 0) {
    std::snprintf(text, sizeof text, "%" PRId64 "日 %02d:%02d:%02d", days, h, m, s);
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", h, m, s);
  }
  return text;
}

std::string RenderStatusPage(const StatusFacts& f) {
  const ProxyStats::Snapshot& s = f.stats;
  auto count = [&s](RequestKind k) { return Number(s.requests[static_cast<std::size_t>(k)]); };
  std::string out(kPageHead);
  out += "<title>Korvane の状況</title></head><body>\n<h1>Korvane の状況</h1>\n";

  if (f.searchBox) {
    out += "<form method=\"get\" action=\"/search\">保存したページを検索: "
           "<input type=\"search\" name=\"q\" size=\"30\"> <button type=\"submit\">検索</button>"
           "</form>\n";
  }
  out += "<h2>設定</h2>\n<table>\n";
  Row(out, "バージョン", Escaped(f.version));
  Row(out, "稼働時間", FormatDuration(f.uptimeSeconds));
  Row(out, "待ち受けポート", Escaped(f.listenPort));
  Row(out, "メインキャッシュディレクトリ", f.cacheDir.empty() ? "(なし)" : Escaped(f.cacheDir));
  Row(out, "キャッシュの上限",
      f.cacheLimitMB > 0 ? std::to_string(f.cacheLimitMB) + " MB" : std::string("なし"));
  Row(out, "オフラインモード", f.offline ? "オン" : "オフ");
  Row(out, "上位プロキシ", f.upstream.empty() ? "使用しない" : Escaped(f.upstream));
  out += "</table>\n";

  out += "<h2>開始からの集計</h2>\n<table>\n";
  Row(out, "リクエスト", Number(s.Requests()));
  Row(out, "キャッシュから", count(RequestKind::kHit));
  Row(out, "ネットワークから", count(RequestKind::kMiss));
  Row(out, "拒否", count(RequestKind::kRefused));
  Row(out, "エラー", count(RequestKind::kError));
  Row(out, "トンネル", count(RequestKind::kTunnel));
  Row(out, "キャッシュから送ったバイト数", Number(s.bytesFromCache));
  Row(out, "ネットワークから送ったバイト数", Number(s.bytesFromNetwork));
  out += "</table>\n";

  out += "<h2>キャッシュと接続</h2>\n<table>\n";
  Row(out, "キャッシュのサイズ",
      FormatBytes(f.cacheBytes) + " (" + std::to_string(f.cacheBytes) + " バイト)");
  Row(out, "保存されたコピー", std::to_string(f.cacheCopies) +
                                   " 件 (<a href=\"/cache?prefix=http%3A%2F%2F\">一覧</a>)");
  Row(out, "開いている接続", std::to_string(s.connectionsOpen));
  Row(out, "開いているトンネル", std::to_string(s.tunnelsOpen));
  out += "</table>\n";

  out += "<h2>最近のリクエスト (新しい順に最大100件)</h2>\n<table>\n"
         "<tr><th>時刻</th><th>判定</th><th>状態</th><th>サイズ</th><th>所要時間(ms)</th>"
         "<th>URL</th></tr>\n";
  for (const AccessRecord& r : f.recent) {
    char status[16];
    std::snprintf(status, sizeof status, "%03d", r.status < 0 ? 0 : r.status);
    out.append("<tr><td>").append(LocalClock(r.startMillis));
    out.append("</td><td>").append(AccessResultName(r.result));
    out.append("</td><td class=\"n\">").append(status);
    out.append("</td><td class=\"n\">").append(std::to_string(r.bytes));
    out.append("</td><td class=\"n\">").append(std::to_string(r.elapsedMillis));
    out.append("</td><td>").append(Escaped(r.url)).append("</td></tr>\n");
  }
  out += "</table>\n<p><a href=\"/metrics\">メトリクス</a></p>\n</body></html>\n";
  return out;
}

std::string RenderCachePage(const CacheListing& l) {
  std::string out(kPageHead);
  out += "<title>Korvane 保存されたコピー</title></head><body>\n<h1>保存されたコピー</h1>\n";
  out += "<form method=\"get\" action=\"/cache\">URLの先頭: <input name=\"prefix\" size=\"60\" "
         "value=\"" + Escaped(l.prefix) + "\"> <button type=\"submit\">表示</button></form>\n";
  out += "<p>" + std::to_string(l.matched) + " 件中 " + std::to_string(l.copies.size()) +
         " 件を表示 (<a href=\"/\">状況ページへ</a>)</p>\n";
  out += "<table>\n<tr><th>URL</th><th>サイズ</th><th>経過時間</th><th></th></tr>\n";
  for (const CacheIndex::Copy& copy : l.copies) {
    const std::string url = CacheCare::UrlOfKey(copy.key);
    const std::int64_t age = l.now > copy.stored ? static_cast<std::int64_t>(l.now - copy.stored) : 0;
    out.append("<tr><td>").append(Escaped(url));
    out.append("</td><td class=\"n\">").append(FormatBytes(copy.bytes));
    out.append("</td><td class=\"n\">").append(FormatDuration(age));
    out.append("</td><td><form method=\"post\" action=\"/cache/remove\">");
    out.append("<input type=\"hidden\" name=\"url\" value=\"").append(Escaped(url)).append("\">");
    out.append("<input type=\"hidden\" name=\"prefix\" value=\"").append(Escaped(l.prefix)).append("\">");
    out.append("<input type=\"hidden\" name=\"token\" value=\"").append(Escaped(l.token)).append("\">");
    out.append("<button type=\"submit\">削除</button></form></td></tr>\n");
  }
  out += "</table>\n</body></html>\n";
  return out;
}

std::string RenderMetrics(const ProxyStats::Snapshot& s, std::int64_t cacheBytes,
                          std::size_t cacheCopies) {
  std::string out;
  out += "# HELP korvane_requests_total Requests since start by result.\n"
         "# TYPE korvane_requests_total counter\n";
  for (std::size_t k = 0; k < s.requests.size(); ++k) {
    out += "korvane_requests_total{result=\"";
    out += RequestKindName(static_cast<RequestKind>(k));
    out += "\"} " + Number(s.requests[k]) + "\n";
  }
  out += "# HELP korvane_bytes_total Bytes sent to browsers since start by source.\n"
         "# TYPE korvane_bytes_total counter\n"
         "korvane_bytes_total{source=\"cache\"} " + Number(s.bytesFromCache) + "\n"
         "korvane_bytes_total{source=\"network\"} " + Number(s.bytesFromNetwork) + "\n";
  out += "# HELP korvane_cache_bytes Size of the stored copies in the main cache directory.\n"
         "# TYPE korvane_cache_bytes gauge\n"
         "korvane_cache_bytes " + std::to_string(cacheBytes) + "\n";
  out += "# HELP korvane_cache_copies Stored copies in the main cache directory.\n"
         "# TYPE korvane_cache_copies gauge\n"
         "korvane_cache_copies " + std::to_string(cacheCopies) + "\n";
  out += "# HELP korvane_connections_open Browser connections open now.\n"
         "# TYPE korvane_connections_open gauge\n"
         "korvane_connections_open " + std::to_string(s.connectionsOpen) + "\n";
  out += "# HELP korvane_tunnels_open Tunnels open now.\n"
         "# TYPE korvane_tunnels_open gauge\n"
         "korvane_tunnels_open " + std::to_string(s.tunnelsOpen) + "\n";
  out += "# HELP korvane_request_duration_seconds Time from taking a request to its end.\n"
         "# TYPE korvane_request_duration_seconds histogram\n";
  std::uint64_t cumulative = 0;
  for (std::size_t b = 0; b < ProxyStats::kDurationBounds.size(); ++b) {
    cumulative += s.durationBuckets[b];
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", ProxyStats::kDurationBounds[b]);
    out += "korvane_request_duration_seconds_bucket{le=\"" + std::string(bound) + "\"} " +
           Number(cumulative) + "\n";
  }
  cumulative += s.durationBuckets.back();
  out += "korvane_request_duration_seconds_bucket{le=\"+Inf\"} " + Number(cumulative) + "\n";
  out += "korvane_request_duration_seconds_sum " + Seconds(s.durationSumSeconds) + "\n";
  out += "korvane_request_duration_seconds_count " + Number(s.durationCount) + "\n";
  return out;
}

}  // namespace korvane
