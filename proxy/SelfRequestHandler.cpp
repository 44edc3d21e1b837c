#include "proxy/SelfRequestHandler.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "base/Clock.h"
#include "cache/CacheCare.h"
#include "config/ProxySettings.h"
#include "core/ProxyWorker.h"
#include "core/SendWhole.h"
#include "http/ErrorResponse.h"
#include "http/HttpDate.h"
#include "http/HttpRequest.h"
#include "http/PercentDecode.h"
#include "proxy/ProxyStats.h"
#include "proxy/SearchPage.h"
#include "proxy/SelfAddress.h"
#include "proxy/StatusPages.h"

namespace korvane {

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

const std::time_t kStartTime = Clock::Now();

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

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a guessed token was right.
bool SameToken(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

std::string MakeToken() {
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {  // no getrandom: the device
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      while (got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  }
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHexDigits[b >> 4];
    token += kHexDigits[b & 0xF];
  }
  return token;
}

SelfRequestHandler::Answer Page(int status, std::string_view type = {}, std::string body = {}) {
  SelfRequestHandler::Answer a;
  a.status = status;
  a.contentType = type;
  a.body = std::move(body);
  return a;
}

}  // namespace

const std::string& RunToken() {
  static const std::string token = MakeToken();
  return token;
}

std::time_t ProcessStartTime() { return kStartTime; }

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

SelfRequestHandler::SelfRequestHandler(ProxySettings& settings, ProxyStats& stats,
                                       CacheCare& care, std::time_t startTime, std::string token)
    : settings_(settings), stats_(stats), care_(care), startTime_(startTime),
      token_(std::move(token)) {}

SelfRequestHandler::Answer SelfRequestHandler::Respond(std::string_view method,
                                                       std::string_view path,
                                                       std::string_view body,
                                                       std::time_t now) const {
  const std::size_t question = path.find('?');
  const std::string_view where = path.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : path.substr(question + 1);
  const bool get = method == "GET" || method == "HEAD";

  if (method == "POST" && where == "/cache/remove") {
    if (!SameToken(FormValue(body, "token"), token_)) return Page(403);
    const std::string url = FormValue(body, "url");
    if (!url.empty()) care_.RemoveUrl(url);
    Answer a = Page(303, kHtml, "");
    a.location = "/cache?prefix=" + FormEncoded(FormValue(body, "prefix"));
    return a;
  }
  if (get && where == "/") {
    StatusFacts facts;
    facts.uptimeSeconds = now > startTime_ ? static_cast<std::int64_t>(now - startTime_) : 0;
    facts.listenPort =
        listeningPort_ != 0 ? std::to_string(listeningPort_) : settings_.GetListenPort();
    facts.cacheDir = settings_.GetCacheDir();
    facts.cacheLimitMB = settings_.GetCacheLimitMB();
    facts.offline = settings_.GetOfflineMode() != 0;
    if (settings_.GetUseProxy() != 0) {
      facts.upstream = settings_.GetProxyAddr() + ":" + settings_.GetProxyPort();
    }
    facts.stats = stats_.TakeSnapshot();
    facts.cacheBytes = care_.index().TotalBytes();
    facts.cacheCopies = care_.index().CopyCount();
    facts.recent = stats_.RecentRequests();
    facts.searchBox = care_.SearchActive();
    return Page(200, kHtml, RenderStatusPage(facts));
  }
  if (get && where == "/cache") {
    CacheListing listing;
    listing.prefix = FormValue(query, "prefix");
    listing.copies = care_.index().Listing(CacheCare::KeyPrefixOfUrl(listing.prefix), kListingLimit,
                                           listing.matched);
    listing.token = token_;
    listing.now = now;
    return Page(200, kHtml, RenderCachePage(listing));
  }
  if (get && where == "/search" && care_.SearchActive()) {
    std::size_t number = 0;  // the page, 0-based; anything but up to 4 digits is the first
    const std::string page = FormValue(query, "p");
    const bool digits = page.size() <= 4 && page.find_first_not_of("0123456789") == std::string::npos;
    for (char c : digits ? page : std::string()) number = number * 10 + static_cast<std::size_t>(c - '0');
    return Page(200, kHtml, RenderSearchPage(FindPages(care_, FormValue(query, "q"), number)));
  }
  if (get && where == "/metrics") {
    return Page(200, kMetricsType,
                RenderMetrics(stats_.TakeSnapshot(), care_.index().TotalBytes(),
                              care_.index().CopyCount()));
  }
  return Page(404);
}

std::string SelfRequestHandler::Serialize(const Answer& answer, bool headOnly, std::time_t now) {
  std::string out = answer.status == 303 ? "HTTP/1.0 303 See Other\r\n" : "HTTP/1.0 200 OK\r\n";
  char date[64] = {};
  FormatHttpDate(now, date, sizeof date);
  out.append("Date: ").append(date).append("\r\n");
  if (!answer.location.empty()) out.append("Location: ").append(answer.location).append("\r\n");
  if (!answer.contentType.empty()) {
    out.append("Content-Type: ").append(answer.contentType).append("\r\n");
  }
  out.append("Content-Length: ").append(std::to_string(answer.body.size())).append("\r\n");
  out += "Cache-Control: no-store\r\nX-Frame-Options: DENY\r\nConnection: close\r\n";
  out.append("Server: Korvane ").append(kKorvaneVersion).append("\r\n\r\n");
  if (!headOnly) out += answer.body;
  return out;
}

int SelfRequestHandler::Serve(ProxyWorker& worker, const HttpRequest& request, int& status,
                              long long& bytes) const {
  status = 0;
  bytes = 0;
  std::string body;
  if (request.method() == "POST") {
    const std::int64_t length = request.contentLength();
    if (length > 0 && static_cast<std::size_t>(length) <= kBodyLimit) {
      body.resize(static_cast<std::size_t>(length));
      std::size_t got = 0;
      while (got < body.size()) {
        const int n = worker.clientSocket.Receive(body.data() + got,
                                                  static_cast<int>(body.size() - got));
        if (n <= 0) return 0;
        got += static_cast<std::size_t>(n);
      }
    }
  }
  const std::time_t now = Clock::Now();
  const std::string path = SelfPath(request.url());
  const Answer answer = Respond(request.method(), path, body, now);
  status = answer.status;
  if (answer.status == 403 || answer.status == 404) {
    const char* message = answer.status == 403
                              ? "The remove token is missing or wrong. Reload the cache page."
                              : "There is no such page on this proxy.";
    return SendErrorResponse(worker.clientSocket, worker.ioBuffer.data(), ProxyWorker::kBufferSize,
                             answer.status, message)
               ? 1
               : 0;
  }
  const std::string bytesOut = Serialize(answer, request.method() == "HEAD", now);
  bytes = static_cast<long long>(bytesOut.size());
  return SendWhole(worker.clientSocket, bytesOut.data(), static_cast<int>(bytesOut.size())) ? 1 : 0;
}

}  // namespace korvane
