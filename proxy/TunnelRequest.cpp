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
#include "net/ClientHello.h"
#include "proxy/BrowserAnswer.h"
#include "proxy/ProxyStats.h"
#include "proxy/RequestRecorder.h"

namespace korvane {

namespace {

// The empty line ends the answer, so the next byte the browser gets already belongs to the tunnel.
// Its 39 bytes are counted in the record when the connection is direct.
constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

struct Authority {
  std::string host;  // without the brackets of an IPv6 literal
  std::uint16_t port = 0;
  // Keeps a port that was written apart from one the URL parser filled in: a CONNECT target must
  // have one, while a deny entry without one covers every port.
  bool portGiven = false;
};

// Cracks "host[:port]" (an IPv6 literal in brackets) as the authority of a
// URL; nothing may follow it.
bool CrackAuthority(std::string_view authority, Authority& out) {
  // These characters would end the authority or start user information once the scheme is put in
  // front, so "host:443/x" and "user@host:443" fail here before CrackUrl sees them.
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

std::string LeafName(std::string_view serverName, std::string_view tunnelHost) {
  return std::string(!serverName.empty() && ascii::EqualsIgnoreCase(serverName, tunnelHost)
                         ? serverName
                         : tunnelHost);
}

// The port must be written out: "host:443" passes, a bare "host" is refused. `out` is left
// untouched on failure.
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
  // With no slash the position is npos, and the substr below then takes the whole rest as the
  // authority.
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

// Port 443 is left out as the https default; port 8443 is appended as ":8443". The host gets its
// brackets back, without which the colons of an IPv6 address would run into the port.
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

bool TunnelRequest::ConnectDirect(const TunnelTarget& target, std::string& status) {
  if (!worker_.serverSocket.Connect(target.host, target.port)) return false;
  status = "200";
  recorder_.record.hierarchy = AccessHierarchy::kDirect;
  recorder_.record.peer = target.host;
  return true;
}

bool TunnelRequest::ConnectServer(const HttpRequest& request, const TunnelTarget& target,
                                 std::string& status) {
  NetSocket& server = worker_.serverSocket;
  if (settings_.GetUseProxy() == 0) {
    if (ConnectDirect(target, status)) return true;
    answer_.Fail(FailureKind::kConnectFailed, {target.host, target.host, {}});
    return false;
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
  recorder_.record.status = answer.statusNumber();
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
  // A stop aborts both connections; the browser did not leave: the answer
  // never came, as when the upstream proxy closes without one.
  const bool stopping = worker_.serverSocket.IsAborted() || worker_.clientSocket.IsAborted();
  answer_.Fail(read == HeaderOutcome::kBrowserGone && !stopping ? FailureKind::kBrowserGone
                                                                : FailureKind::kAnswerDefective);
  return false;
}

bool TunnelRequest::RefusedByRules(const TunnelTarget& target, const std::string& url,
                                   bool offlineAllowed) {
  if (!settings_.IsTunnelPortAllowed(target.port)) {
    answer_.Fail(FailureKind::kTunnelPortRefused, {std::to_string(target.port), url, {}});
    return true;
  }
  if (IsHostDenied(target)) {
    const std::string denied = TunnelDenyUrl(target);
    answer_.Fail(FailureKind::kDeniedUrl, {denied, denied, {}});
    return true;
  }
  if (settings_.GetOfflineMode() && !offlineAllowed) {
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
  // An https tunnel that would be intercepted is served from the cache
  // even offline; only its server is never contacted.
  const bool interceptable = settings_.GetIntercept() != 0 && !settings_.IsPassHost(target.host);
  const bool offline = settings_.GetOfflineMode() != 0;
  if (RefusedByRules(target, url, interceptable && offline)) return;
  TunnelRelay& relay = service_.tunnels();
  if (!relay.Reserve(settings_.GetMaxTunnels())) {
    answer_.Fail(FailureKind::kTooManyTunnels, {{}, url, {}});
    return;
  }
  const bool mayIntercept = interceptable && MayIntercept(target);
  if (offline && !mayIntercept) {
    RefusedByRules(target, url, false);
    relay.Unreserve();
    return;
  }
  std::string status;
  if (!Establish(request, target, offline, mayIntercept, status)) {
    relay.Unreserve();
    return;
  }
  if (mayIntercept && FirstBytesAreClientHello()) {
    relay.Unreserve();
    Intercept(target, shown);
    return;
  }
  // Not TLS after all: the tunnel that was not connected yet is now.
  if (!offline && !worker_.serverSocket.IsOpen() && !ConnectDirect(target, status)) {
    ShowLine("-- Can not connect to server [%s]\r\n", LogMask::EscapeControls(target.host).c_str());
  }
  if (offline || !worker_.serverSocket.IsOpen()) {
    // After the 200 no page can say so: the tunnel just ends.
    relay.Unreserve();
    if (offline) ShowLine("-- Can not connect to server (Offline mode)\r\n");
    return;
  }
  OpenTunnel(url, shown, status);
}

bool TunnelRequest::Establish(const HttpRequest& request, const TunnelTarget& target,
                              bool offline, bool mayIntercept, std::string& status) {
  // A tunnel that may be intercepted goes directly to its server only when
  // a request inside needs the server (its pages may be in the cache), or
  // when it turns out not to carry TLS. Through the upstream proxy, whose
  // answer to the CONNECT is the browser's, it is asked first.
  const bool direct = settings_.GetUseProxy() == 0;
  const bool connectNow = !offline && !(mayIntercept && direct);
  if (connectNow && !ConnectServer(request, target, status)) return false;
  // Through the upstream proxy its own answer went to the browser already.
  if (connectNow && !direct) return true;
  const int length = static_cast<int>(kEstablished.size());
  return worker_.browser().Send(kEstablished.data(), length) == length;
}

void TunnelRequest::Intercept(const TunnelTarget& target, const std::string& shown) {
  // A server connection made through the upstream proxy stays open: the
  // first TLS session inside is made on it, verified like every other.
  intercepting_ = true;
  target_ = target;
  AccessRecord& record = recorder_.record;
  record.result = AccessResult::kTunnel;
  record.status = 200;
  record.bytes = static_cast<std::int64_t>(kEstablished.size());
  ShowLine("-- Tunnel to [%s] intercepted\r\n", shown.c_str());
}

bool TunnelRequest::MayIntercept(const TunnelTarget& target) {
  const bool firstLook = !service_.interception().opened();
  if (!service_.OpenInterception()) {
    if (firstLook) {
      ShowLine("-- HTTPS interception is off: %s\r\n",
               LogMask::EscapeControls(service_.interception().problem()).c_str());
    }
    return false;
  }
  // A host no leaf may name (a wildcard, odd characters) is tunnelled.
  return service_.interception().LeafFor(target.host, Clock::Now()) != nullptr;
}

bool TunnelRequest::FirstBytesAreClientHello() {
  char head[8];
  int seen = 0;
  // Each round waits for more than was seen; six bytes always decide.
  for (int round = 0; round < 8; ++round) {
    StreamWaitTerms terms;
    terms.moreThan = seen;
    if (worker_.serverSocket.IsOpen()) {
      terms.peer = &worker_.serverSocket;
      terms.peerSpeaks = true;  // a server that speaks first is no TLS server
    }
    if (worker_.clientSocket.Wait(terms) != StreamWait::kReady) return false;
    const int n = worker_.clientSocket.Receive(head, sizeof head, kReceivePeek);
    if (n <= seen) return false;
    seen = n;
    const HelloSniff sniff = SniffClientHello(std::string_view(head, static_cast<std::size_t>(n)));
    if (sniff != HelloSniff::kNeedMore) return sniff == HelloSniff::kClientHello;
  }
  return false;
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
    service.LogTransfer("CONNECT", url, status, TransferSource::kNetwork);
    open->record.bytes += totals.received;
    stats.TunnelClosed();
    open->Finish(&stats, &service.accessLog());
    ShowLine("-- Tunnel to [%s] closed, %lld bytes sent, %lld bytes received\r\n", shown.c_str(),
             static_cast<long long>(totals.sent), static_cast<long long>(totals.received));
  });
}

}  // namespace korvane
