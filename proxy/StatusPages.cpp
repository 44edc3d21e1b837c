#include "proxy/StatusPages.h"

#include <cinttypes>
#include <cstdio>

#include "cache/CacheCare.h"
#include "core/MessageLanguage.h"
#include "http/HtmlEscape.h"
#include "proxy/ActivityChart.h"

namespace korvane {

namespace {

// Tables take the window's width and break long values (URLs, paths)
// anywhere, so nothing makes the page wider than the window.
constexpr std::string_view kStyle =
    "<style>body{font-family:sans-serif;margin:1em 1.5em}"
    "table{border-collapse:collapse;max-width:100%}"
    "table.list{width:100%;table-layout:fixed}"
    "th,td{border:1px solid #bbb;padding:2px 6px;text-align:left;overflow-wrap:anywhere}"
    "td.n{text-align:right;white-space:nowrap}td.u{word-break:break-all}"
    ".chart{max-width:100%;height:auto}.note{background:#fff6d5;padding:4px 8px}"
    "form.inline{display:inline;margin:0}div.line{margin:1em 0}</style>";

std::string Number(std::uint64_t n) { return std::to_string(n); }

std::string Escaped(std::string_view text) { return HtmlEscape(text); }

// Both strings go in as markup, unescaped: callers escape outside text, and the row of stored
// copies passes a link.
void Row(std::string& out, std::string_view name, std::string_view value) {
  out.append("<tr><th>").append(name).append("</th><td>").append(value).append("</td></tr>\n");
}

// localtime_r fills the caller's own struct, so threads rendering at once do not disturb each
// other. If it fails, the "-" stays.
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

std::string HiddenField(std::string_view name, std::string_view value) {
  return "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" + Escaped(value) + "\">";
}

// A POST form of one button that carries the run's token.
std::string TokenForm(std::string_view action, std::string_view fields, std::string_view token,
                      std::string_view button) {
  std::string out = "<form class=\"inline\" method=\"post\" action=\"";
  out.append(action).append("\">").append(fields).append(HiddenField("token", token));
  out.append("<button type=\"submit\">").append(button).append("</button></form>");
  return out;
}

void AppendSummary(std::string& out, const StatusFacts& f) {
  const PageLanguage lang = f.language;
  const ProxyStats::Snapshot& s = f.stats;
  out += "<p>";
  out += PageText::Filled(lang, MESSAGE_TEXT("StatusPages", "ヒット率 <b>%s</b>"), {FormatHitRatio(s)});
  out += " &middot; ";
  out += PageText::Filled(lang, MESSAGE_TEXT("StatusPages", "キャッシュから送って節約した量 <b>%s</b>"),
                          {FormatBytes(static_cast<std::int64_t>(s.bytesFromCache))});
  // A line with a form is a div: a form cannot stand inside a paragraph.
  out += "</p>\n<div class=\"line\">";
  out += PageText::Of(lang, f.offline ? MESSAGE_TEXT("StatusPages", "オフラインモードです。キャッシュだけが答えます。")
                                      : MESSAGE_TEXT("StatusPages", "オンラインです。"));
  out += ' ';
  const std::string_view button = f.offline ? PageText::Of(lang, MESSAGE_TEXT("StatusPages", "オンラインにする"))
                                            : PageText::Of(lang, MESSAGE_TEXT("StatusPages", "オフラインにする"));
  out += TokenForm("/offline", HiddenField("offline", f.offline ? "0" : "1"), f.token, button);
  out += "</div>\n";
  if (f.httpsTunnelled) {
    out += "<p class=\"note\">";
    out += PageText::Of(lang, MESSAGE_TEXT("StatusPages",
        "HTTPS のページはトンネルで中継されるため、キャッシュされません。キャッシュするには、"
        "プロファイルの [Https] セクションで Intercept=1 にして傍受を有効にし、"
        "このプロキシの証明書をブラウザに信頼させてください。"));
    out += "</p>\n";
  }
}

void AppendSettings(std::string& out, const StatusFacts& f) {
  const PageLanguage lang = f.language;
  auto t = [lang](std::string_view source) { return std::string(PageText::Of(lang, source)); };
  out += "<h2>" + t(MESSAGE_TEXT("StatusPages", "設定")) + "</h2>\n<table>\n";
  Row(out, t(MESSAGE_TEXT("StatusPages", "バージョン")), Escaped(f.version));
  Row(out, t(MESSAGE_TEXT("StatusPages", "稼働時間")), FormatDuration(f.uptimeSeconds, lang));
  Row(out, t(MESSAGE_TEXT("StatusPages", "待ち受けポート")), Escaped(f.listenPort));
  Row(out, t(MESSAGE_TEXT("StatusPages", "メインキャッシュディレクトリ")),
      f.cacheDir.empty() ? t(MESSAGE_TEXT("StatusPages", "(なし)")) : Escaped(f.cacheDir));
  Row(out, t(MESSAGE_TEXT("StatusPages", "キャッシュの上限")),
      f.cacheLimitMB > 0 ? std::to_string(f.cacheLimitMB) + " MB" : t(MESSAGE_TEXT("StatusPages", "なし")));
  Row(out, t(MESSAGE_TEXT("StatusPages", "オフラインモード")),
      f.offline ? t(MESSAGE_TEXT("StatusPages", "オン")) : t(MESSAGE_TEXT("StatusPages", "オフ")));
  Row(out, t(MESSAGE_TEXT("StatusPages", "上位プロキシ")),
      f.upstream.empty() ? t(MESSAGE_TEXT("StatusPages", "使用しない")) : Escaped(f.upstream));
  if (!f.authorityFingerprint.empty()) {
    Row(out, t(MESSAGE_TEXT("StatusPages", "HTTPS の認証局")),
        "<a href=\"/ca.pem\">korvane-ca.pem</a> SHA-256 <code>" +
            Escaped(f.authorityFingerprint) + "</code>");
  }
  out += "</table>\n";
}

void AppendTotals(std::string& out, const StatusFacts& f) {
  const PageLanguage lang = f.language;
  const ProxyStats::Snapshot& s = f.stats;
  auto t = [lang](std::string_view source) { return std::string(PageText::Of(lang, source)); };
  auto count = [&s](RequestKind k) { return Number(s.requests[static_cast<std::size_t>(k)]); };
  out += "<h2>" + t(MESSAGE_TEXT("StatusPages", "開始からの集計")) + "</h2>\n<table>\n";
  Row(out, t(MESSAGE_TEXT("StatusPages", "リクエスト")), Number(s.Requests()));
  Row(out, t(MESSAGE_TEXT("StatusPages", "キャッシュから")), count(RequestKind::kHit));
  Row(out, t(MESSAGE_TEXT("StatusPages", "ネットワークから")), count(RequestKind::kMiss));
  Row(out, t(MESSAGE_TEXT("StatusPages", "拒否")), count(RequestKind::kRefused));
  Row(out, t(MESSAGE_TEXT("StatusPages", "エラー")), count(RequestKind::kError));
  Row(out, t(MESSAGE_TEXT("StatusPages", "トンネル")), count(RequestKind::kTunnel));
  Row(out, t(MESSAGE_TEXT("StatusPages", "ヒット率")), FormatHitRatio(s));
  Row(out, t(MESSAGE_TEXT("StatusPages", "キャッシュから送ったバイト数")), Number(s.bytesFromCache));
  Row(out, t(MESSAGE_TEXT("StatusPages", "ネットワークから送ったバイト数")), Number(s.bytesFromNetwork));
  out += "</table>\n";
}

void AppendCacheAndConnections(std::string& out, const StatusFacts& f) {
  const PageLanguage lang = f.language;
  auto t = [lang](std::string_view source) { return std::string(PageText::Of(lang, source)); };
  out += "<h2>" + t(MESSAGE_TEXT("StatusPages", "キャッシュと接続")) + "</h2>\n<table>\n";
  Row(out, t(MESSAGE_TEXT("StatusPages", "キャッシュのサイズ")),
      PageText::Filled(lang, MESSAGE_TEXT("StatusPages", "%s (%s バイト)"),
                       {FormatBytes(f.cacheBytes), std::to_string(f.cacheBytes)}));
  Row(out, t(MESSAGE_TEXT("StatusPages", "保存されたコピー")),
      PageText::Filled(lang, MESSAGE_TEXT("StatusPages", "%s 件 (<a href=\"%s\">一覧</a>)"),
                       {std::to_string(f.cacheCopies), "/cache?prefix=http%3A%2F%2F"}));
  if (f.fetchQueueLength >= 0) {
    Row(out, t(MESSAGE_TEXT("StatusPages", "取得待ち")),
        PageText::Filled(lang, MESSAGE_TEXT("StatusPages", "%s 件 (<a href=\"%s\">一覧</a>)"),
                         {std::to_string(f.fetchQueueLength), "/queue"}));
  }
  Row(out, t(MESSAGE_TEXT("StatusPages", "開いている接続")), std::to_string(f.stats.connectionsOpen));
  Row(out, t(MESSAGE_TEXT("StatusPages", "開いているトンネル")), std::to_string(f.stats.tunnelsOpen));
  out += "</table>\n";
}

void AppendRecent(std::string& out, const StatusFacts& f) {
  const PageLanguage lang = f.language;
  auto t = [lang](std::string_view source) { return std::string(PageText::Of(lang, source)); };
  out += "<h2>" + t(MESSAGE_TEXT("StatusPages", "最近のリクエスト (新しい順に最大100件)")) + "</h2>\n";
  out += "<table class=\"list\"><colgroup><col style=\"width:9.5em\"><col style=\"width:13em\">"
         "<col style=\"width:4.5em\"><col style=\"width:6em\"><col style=\"width:6em\"><col>"
         "</colgroup>\n<tr><th>" + t(MESSAGE_TEXT("StatusPages", "時刻")) + "</th><th>" +
         t(MESSAGE_TEXT("StatusPages", "判定")) + "</th><th>" + t(MESSAGE_TEXT("StatusPages", "状態")) +
         "</th><th>" + t(MESSAGE_TEXT("StatusPages", "サイズ")) + "</th><th>" +
         t(MESSAGE_TEXT("StatusPages", "所要時間(ms)")) + "</th><th>URL</th></tr>\n";
  for (const AccessRecord& r : f.recent) {
    char status[16];
    std::snprintf(status, sizeof status, "%03d", r.status < 0 ? 0 : r.status);
    out.append("<tr><td class=\"n\">").append(LocalClock(r.startMillis));
    out.append("</td><td>").append(AccessResultName(r.result));
    out.append("</td><td class=\"n\">").append(status);
    out.append("</td><td class=\"n\">").append(std::to_string(r.bytes));
    out.append("</td><td class=\"n\">").append(std::to_string(r.elapsedMillis));
    out.append("</td>").append(UrlCell(r.url)).append("</tr>\n");
  }
  out += "</table>\n";
}

}  // namespace

std::string FormatHitRatio(const ProxyStats::Snapshot& s) {
  const std::uint64_t hits = s.requests[static_cast<std::size_t>(RequestKind::kHit)];
  const std::uint64_t answered = hits + s.requests[static_cast<std::size_t>(RequestKind::kMiss)];
  if (answered == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %%", 100.0 * static_cast<double>(hits) / static_cast<double>(answered));
  return text;
}

// Steps of 1024 with one decimal: 1536 gives "1.5 KiB", 1023 gives "1023 B", and a negative count
// shows as "0 B".
std::string FormatBytes(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes < 0 ? 0 : bytes) + " B";
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  // Stops at the last unit, so 5 PiB shows as 5120.0 TiB and units is not read past its end.
  while (value >= 1024.0 && unit < 3) {
    value /= 1024.0;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
  return text;
}

std::string FormatDuration(std::int64_t seconds, PageLanguage language) {
  if (seconds < 0) seconds = 0;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", static_cast<int>(seconds / 3600 % 24),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  const std::int64_t days = seconds / 86400;
  if (days == 0) return clock;
  return PageText::Filled(language, MESSAGE_TEXT("StatusPages", "%s日 %s"),
                          {std::to_string(days), clock});
}

std::string PageHead(PageLanguage language, std::string_view title) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"";
  out.append(PageText::Code(language));
  out += "\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         // No address of these pages reaches another site, but their own
         // forms keep their origin: under "no-referrer" a browser posts them
         // with "Origin: null", which the check against other sites refuses.
         "<meta name=\"referrer\" content=\"same-origin\">";
  out += kStyle;
  out.append("<title>").append(title).append("</title></head><body>\n");
  return out;
}

std::string UrlCell(std::string_view url) {
  if (url.size() <= kUrlShown) return "<td class=\"u\">" + Escaped(url) + "</td>";
  std::size_t cut = kUrlShown;
  // Not inside a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(url[cut]) & 0xC0) == 0x80) --cut;
  return "<td class=\"u\" title=\"" + Escaped(url) + "\">" + Escaped(url.substr(0, cut)) + "&hellip;</td>";
}

std::string FormEncoded(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    }
  }
  return out;
}

std::string RenderStatusPage(const StatusFacts& f) {
  const std::string title(PageText::Of(f.language, MESSAGE_TEXT("StatusPages", "Korvane の状況")));
  std::string out = PageHead(f.language, title);
  out += "<h1>" + title + "</h1>\n";
  if (f.searchBox) {
    out += "<form method=\"get\" action=\"/search\">";
    out += PageText::Of(f.language, MESSAGE_TEXT("StatusPages", "保存したページの検索"));
    out += " <input type=\"search\" name=\"q\" size=\"30\"> <button type=\"submit\">";
    out += PageText::Of(f.language, MESSAGE_TEXT("StatusPages", "検索"));
    out += "</button></form>\n";
  }
  AppendSummary(out, f);
  out += "<h2>";
  out += PageText::Of(f.language, MESSAGE_TEXT("StatusPages", "この1時間の毎分のリクエスト"));
  out += "</h2>\n";
  out += RenderActivityChart(f.lastHour, f.language);
  AppendSettings(out, f);
  AppendTotals(out, f);
  AppendCacheAndConnections(out, f);
  AppendRecent(out, f);
  out += "<p><a href=\"/metrics\">";
  out += PageText::Of(f.language, MESSAGE_TEXT("StatusPages", "メトリクス"));
  out += "</a></p>\n</body></html>\n";
  return out;
}

namespace {

void AppendCopyRow(std::string& out, const CacheListing& l, const CacheIndex::Copy& copy) {
  const PageLanguage lang = l.language;
  const std::string url = CacheCare::UrlOfKey(copy.key);
  const std::int64_t age = l.now > copy.stored ? static_cast<std::int64_t>(l.now - copy.stored) : 0;
  out.append("<tr>").append(UrlCell(url));
  out.append("<td class=\"n\">").append(FormatBytes(copy.bytes));
  out.append("</td><td class=\"n\">").append(FormatDuration(age, lang));
  out.append("</td><td><a href=\"/cache/view?url=").append(FormEncoded(url));
  out.append("\" target=\"_blank\" rel=\"noopener noreferrer\">");
  out.append(PageText::Of(lang, MESSAGE_TEXT("StatusPages", "表示"))).append("</a> ");
  out.append(TokenForm("/cache/remove", HiddenField("url", url) + HiddenField("prefix", l.prefix),
                       l.token, PageText::Of(lang, MESSAGE_TEXT("StatusPages", "削除"))));
  out.append("</td></tr>\n");
}

}  // namespace

std::string RenderCachePage(const CacheListing& l) {
  const PageLanguage lang = l.language;
  auto t = [lang](std::string_view source) { return std::string(PageText::Of(lang, source)); };
  std::string out = PageHead(lang, "Korvane " + t(MESSAGE_TEXT("StatusPages", "保存されたコピー")));
  out += "<h1>" + t(MESSAGE_TEXT("StatusPages", "保存されたコピー")) + "</h1>\n";
  out += "<form method=\"get\" action=\"/cache\">" + t(MESSAGE_TEXT("StatusPages", "URLの先頭:")) +
         " <input name=\"prefix\" size=\"50\" style=\"max-width:70%\" value=\"" + Escaped(l.prefix) +
         "\"> <button type=\"submit\">" + t(MESSAGE_TEXT("StatusPages", "一覧表示")) + "</button></form>\n";
  out += "<p>" +
         PageText::Filled(lang, MESSAGE_TEXT("StatusPages", "%s 件中 %s 件を表示"),
                          {std::to_string(l.matched), std::to_string(l.copies.size())}) +
         " (<a href=\"/\">" + t(MESSAGE_TEXT("StatusPages", "状況ページへ")) + "</a>)</p>\n";
  if (l.matched > 0) {
    out += "<div class=\"line\">" +
           TokenForm("/cache/remove-prefix", HiddenField("prefix", l.prefix), l.token,
                     PageText::Filled(lang, MESSAGE_TEXT("StatusPages", "この先頭で始まる %s 件をすべて削除"),
                                      {std::to_string(l.matched)})) +
           "</div>\n";
  }
  out += "<table class=\"list\"><colgroup><col><col style=\"width:6em\"><col style=\"width:9em\">"
         "<col style=\"width:9em\"></colgroup>\n<tr><th>URL</th><th>" +
         t(MESSAGE_TEXT("StatusPages", "サイズ")) + "</th><th>" + t(MESSAGE_TEXT("StatusPages", "経過時間")) +
         "</th><th></th></tr>\n";
  for (const CacheIndex::Copy& copy : l.copies) AppendCopyRow(out, l, copy);
  out += "</table>\n</body></html>\n";
  return out;
}

std::string RenderMetrics(const ProxyStats::Snapshot& s, std::int64_t cacheBytes,
                          std::size_t cacheCopies) {
  std::string out;
  out += "# HELP korvane_requests_total Requests since start by result.\n"
         "# TYPE korvane_requests_total counter\n";
  // Kinds with a count of 0 are written too, so each series exists from the first scrape.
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
  // The snapshot's buckets each hold their own range, but Prometheus wants each le line to include
  // all lower ones: 3, 2 and 1 become 3, 5 and 6.
  std::uint64_t cumulative = 0;
  for (std::size_t b = 0; b < ProxyStats::kDurationBounds.size(); ++b) {
    cumulative += s.durationBuckets[b];
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", ProxyStats::kDurationBounds[b]);
    out += "korvane_request_duration_seconds_bucket{le=\"" + std::string(bound) + "\"} " +
           Number(cumulative) + "\n";
  }
  // The last bucket takes what lies above the highest bound, so durationBuckets must have one
  // entry more than kDurationBounds; with equal sizes the last would be added twice.
  cumulative += s.durationBuckets.back();
  out += "korvane_request_duration_seconds_bucket{le=\"+Inf\"} " + Number(cumulative) + "\n";
  out += "korvane_request_duration_seconds_sum " + Seconds(s.durationSumSeconds) + "\n";
  // Prometheus expects this to equal the +Inf bucket, so a duration must be counted in exactly one
  // bucket.
  out += "korvane_request_duration_seconds_count " + Number(s.durationCount) + "\n";
  return out;
}

}  // namespace korvane
