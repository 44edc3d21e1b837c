#include "proxy/TunnelRequest.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "base/AsciiCase.h"
#include "base/Clock.h"
#include "config/DenyEntry.h"
#include "config/ExtensionListMatch.h"
#include "config/ProxySettings.h"
#include "net/NetSocket.h"
#include "core/ProxyService.h"
#include "core/ProxyWorker.h"
#include "http/ErrorResponse.h"
#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "http/UrlComponents.h"
#include "log/AccessLog.h"
#include "log/LogMask.h"
#include "log/LogView.h"
#include "proxy/BrowserAnswer.h"
#include "proxy/ProxyStats.h"
#include "proxy/RequestRecorder.h"

namespace korvane {

namespace {

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

struct Authority {
  std::string host;  // without the brackets of an IPv6 literal
  std::uint16_t port = 0;
  bool portGiven = false;
};

// Cracks "host[:port]" (an IPv6 literal in brackets) as the authority of a
// URL; nothing may follow it.
bool CrackAuthority(std::string_view authority, Authority& out) {
  if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
  const std::string url = "https://" + std::string(authority);
  UrlComponents parts;
  if (!CrackUrl(url, parts) || !parts.path.empty() || !parts.extra.empty()) return false;
  out.host = std::string(UnbracketedHost(parts.host));
  out.port = parts.port;
  out.portGiven = parts.portGiven;
  return !out.host.empty();
}

bool IsHttpsUrl(std::string_view url) { return ascii::StartsWithIgnoreCase(url, "https://"); }

}  // namespace

bool ParseTunnelTarget(std::string_view authority, TunnelTarget& out) {
  Authority parts;
  if (!CrackAuthority(authority, parts) || !parts.portGiven) return false;
  out.host = std::move(parts.host);
  out.port = parts.port;
  return true;
}

bool DenyEntryNamesHost(std::string_view entryUrl, std::string_view host, std::uint16_t port) {
  std::string_view rest = entryUrl;
  const std::size_t scheme = rest.find("://");
  if (scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  const std::size_t slash = rest.find('/');
  if (slash != std::string_view::npos && rest.substr(slash) != "/") return false;
  const std::string_view authority = rest.substr(0, slash);
  Authority parts;
  if (!CrackAuthority(authority, parts)) return false;
  if (parts.portGiven && parts.port != port) return false;
  return ascii::EqualsIgnoreCase(parts.host, host);
}

bool DenyEntryRefusesTunnel(const DenyEntry& entry) {
  if (entry.extensions.empty()) return true;
  const bool listed = ExtensionListMatch("", entry.extensions);
  return entry.passListed != 0 ? !listed : listed;
}

std::string TunnelDenyUrl(const TunnelTarget& target) {
  std::string url = "https://" + BracketedHost(target.host);
  if (target.port != 443) url += ":" + std::to_string(target.port);
  return url + "/";
}

TunnelRequest::TunnelRequest(ProxyWorker& worker, ProxyService& service, ProxyStats& stats,
                             BrowserAnswer& answer, RequestRecorder& recorder)
    : worker_(worker),
      service_(service),
      settings_(service.settings()),
      stats_(stats),
      answer_(answer),
      recorder_(recorder) {}

bool TunnelRequest::Applies(const HttpRequest& request) {
  return ascii::EqualsIgnoreCase(request.method(), "CONNECT") || IsHttpsUrl(request.url());
}

bool TunnelRequest::IsHostDenied(const TunnelTarget& target) const {
  const int count = settings_.DenyEntryCount();
  for (int i = 0; i < count; ++i) {
    DenyEntry entry;
    // The first entry naming the host decides, as for a URL.
    if (settings_.GetDenyEntry(i, entry) && DenyEntryNamesHost(entry.url, target.host, target.port))
      return DenyEntryRefusesTunnel(entry);
  }
  return false;
}

bool TunnelRequest::ConnectServer(const HttpRequest& request, const TunnelTarget& target,
                                 std::string& status) {
  NetSocket& server = worker_.serverSocket;
  if (settings_.GetUseProxy() == 0) {
    if (!server.Connect(target.host, target.port)) {
      answer_.Fail(FailureKind::kConnectFailed, {target.host, target.host, {}});
      return false;
    }
    status = "200";
    recorder_.record.hierarchy = AccessHierarchy::kDirect;
    recorder_.record.peer = target.host;
    return true;
  }
  const std::string proxyAddr = settings_.GetProxyAddr();
  const int proxyPort = std::atoi(settings_.GetProxyPort().c_str());
  if (!server.Connect(proxyAddr, static_cast<std::uint16_t>(proxyPort))) {
    answer_.Fail(FailureKind::kUpstreamConnectFailed, {proxyAddr, proxyAddr, {}});
    return false;
  }
  recorder_.record.hierarchy = AccessHierarchy::kParent;
  recorder_.record.peer = proxyAddr;
  // The same request goes to the upstream proxy; its answer is the
  // browser's.
  char block[ProxyWorker::kBufferSize];
  const int length = request.Serialize(block, sizeof block, nullptr);
  if (length <= 0 || worker_.origin().Send(block, length, 0, &worker_.browser()) != length) {
    answer_.Fail(FailureKind::kHeaderNotSent);
    return false;
  }
  HttpResponse answer;
  char* const buffer = worker_.ioBuffer.data();
  if (!ReadUpstreamAnswer(answer)) return false;
  DumpHeader("-- Original response header. [%ld Bytes]\r\n", buffer, answer.headerLength());
  status = std::string(answer.statusCode());
  // The upstream proxy's answer is the browser's, as it came.
  if (worker_.browser().Send(buffer, answer.headerLength()) != answer.headerLength()) return false;
  recorder_.record.status = std::atoi(status.c_str());
  recorder_.record.bytes = answer.headerLength();
  if (!status.empty() && status[0] == '2') return true;
  // A refusal: whatever body follows, until the upstream proxy closes.
  for (;;) {
    const int n = worker_.origin().Receive(buffer, ProxyWorker::kBufferSize, 0, &worker_.browser());
    if (n <= 0 || worker_.browser().Send(buffer, n) != n) break;
    recorder_.record.bytes += n;
  }
  ShowLine("-- Tunnel to [%s] refused by upper proxy server (%s)\r\n",
           LogMask::EscapeControls(request.url()).c_str(),
           LogMask::EscapeControls(status).c_str());
  return false;
}

bool TunnelRequest::ReadUpstreamAnswer(HttpResponse& answer) {
  // Bounded like a server's answer: within Timeout of the request, and not
  // past the browser's leaving.
  const HeaderWait wait{Clock::Now() + settings_.GetTimeout(), 0, &worker_.browser()};
  const HeaderOutcome read = answer.ReadHeaderWithin(
      worker_.origin(), worker_.ioBuffer.data(), ProxyWorker::kBufferSize, wait);
  if (read == HeaderOutcome::kComplete) return true;
  answer_.Fail(read == HeaderOutcome::kBrowserGone ? FailureKind::kBrowserGone
                                                  : FailureKind::kAnswerDefective);
  return false;
}

bool TunnelRequest::RefusedByRules(const TunnelTarget& target, const std::string& url) {
  if (!settings_.IsTunnelPortAllowed(target.port)) {
    answer_.Fail(FailureKind::kTunnelPortRefused, {std::to_string(target.port), url, {}});
    return true;
  }
  if (IsHostDenied(target)) {
    const std::string denied = TunnelDenyUrl(target);
    answer_.Fail(FailureKind::kDeniedUrl, {denied, denied, {}});
    return true;
  }
  if (settings_.GetOfflineMode()) {
    answer_.Fail(FailureKind::kOffline, {url, {}, {}});
    return true;
  }
  return false;
}

void TunnelRequest::Serve(const HttpRequest& request) {
  const std::string url(request.url());
  // The URL as the log view shows it: nothing in it can start a line.
  const std::string shown = LogMask::EscapeControls(url);
  if (!ascii::EqualsIgnoreCase(request.method(), "CONNECT")) {
    answer_.Fail(FailureKind::kHttpsWithoutConnect, {url, url, {}});
    return;
  }

  TunnelTarget target;
  if (!ParseTunnelTarget(url, target)) {
    answer_.Fail(FailureKind::kUrlUnconvertible);
    return;
  }
  if (RefusedByRules(target, url)) return;
  TunnelRelay& relay = service_.tunnels();
  if (!relay.Reserve(settings_.GetMaxTunnels())) {
    answer_.Fail(FailureKind::kTooManyTunnels, {{}, url, {}});
    return;
  }
  std::string status;
  if (!ConnectServer(request, target, status) ||
      (settings_.GetUseProxy() == 0 &&
       worker_.browser().Send(kEstablished.data(), static_cast<int>(kEstablished.size())) !=
           static_cast<int>(kEstablished.size()))) {
    relay.Unreserve();
    return;
  }
  OpenTunnel(url, shown, status);
}

void TunnelRequest::OpenTunnel(const std::string& url, const std::string& shown,
                               const std::string& status) {
  AccessRecord& record = recorder_.record;
  record.result = AccessResult::kTunnel;
  if (settings_.GetUseProxy() == 0) {
    record.status = 200;
    record.bytes = static_cast<std::int64_t>(kEstablished.size());
  }
  std::shared_ptr<RequestRecorder> open = recorder_.HandOver();
  // Counted first: whoever sees the view's line finds the tunnel counted.
  stats_.TunnelOpened();
  ShowLine("-- Tunnel to [%s] opened\r\n", shown.c_str());
  // The relay owns both connections from here on: the worker's close at the
  // end of the request must not end the tunnel.
  const SocketHandle browser = worker_.browser().Release();
  const SocketHandle server = worker_.origin().Release();
  ProxyService& service = service_;
  ProxyStats& stats = stats_;
  service_.tunnels().Open(browser, server, [&service, &stats, open, url, shown,
                                            status](const TunnelTotals& totals) {
    // The file lines first: whoever sees the view's line finds them written.
    service.LogTransfer("CONNECT", url, status, 0);
    open->record.bytes += totals.received;
    stats.TunnelClosed();
    open->Finish(&stats, &service.accessLog());
    ShowLine("-- Tunnel to [%s] closed, %lld bytes sent, %lld bytes received\r\n", shown.c_str(),
             static_cast<long long>(totals.sent), static_cast<long long>(totals.received));
  });
}

}  // namespace korvane
