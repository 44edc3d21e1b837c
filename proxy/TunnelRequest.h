#pragma once
// What a worker does with a CONNECT request (and with an https URL asked for
// without one): the refusals, the connection to the server or through the
// upstream proxy, the "200 Connection established" answer, and the hand-over
// of both sockets to the service's tunnel relay. The worker is free again as
// soon as the tunnel is open; the relay writes the closing lines.
//
// The request's record is filled here: a refusal's result, status and
// bytes; for an open tunnel the record is handed over (RequestRecorder::
// HandOver) and finished when the relay ends the tunnel, as kTunnel with
// the bytes the browser got, counted as an open tunnel meanwhile.
//
// Runs on the worker's thread after admission, after the request header has
// been read and shown, like every other request.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

class BrowserAnswer;
class DenyEntry;

class HttpRequest;
class HttpResponse;
class ProxyService;
class ProxySettings;
class ProxyStats;
class ProxyWorker;
class RequestRecorder;

// The host and port a CONNECT request names ("host:443", "[::1]:8443").
struct TunnelTarget {
  std::string host;  // without the brackets of an IPv6 literal
  std::uint16_t port = 0;
};

// The name an intercepted connection's leaf carries: the server name the
// browser asked for when it names the tunnel's host (letter case aside),
// else the tunnel's host itself; a leaf never names another host than the
// one whose server answers.
std::string LeafName(std::string_view serverName, std::string_view tunnelHost);

// Splits a CONNECT request target. false when it is not host:port with a
// port 1..65535.
bool ParseTunnelTarget(std::string_view authority, TunnelTarget& out);

// Whether the deny list entry `entryUrl` refuses a tunnel to `host`: the
// entry names the host, with any scheme or none, with no path beyond "/"
// (a port in the entry must be `port`).
bool DenyEntryNamesHost(std::string_view entryUrl, std::string_view host, std::uint16_t port);

// What a deny list entry naming the tunnel's host decides: a tunnel carries
// data without an extension, so the entry's own rule is applied to an empty
// one. No extension list: refused; passListed 1: refused (nothing listed
// passes); passListed 0 with a list: passes (only listed ones are refused).
bool DenyEntryRefusesTunnel(const DenyEntry& entry);

// The URL the deny list's refusal names for a tunnel: "https://host/", or
// "https://host:port/" when the port is not 443.
std::string TunnelDenyUrl(const TunnelTarget& target);

class TunnelRequest {
 public:
  // `stats` counts the tunnel; `answer` is the browser's side of the
  // request (its refusal pages go through it); `recorder` is the request's.
  TunnelRequest(ProxyWorker& worker, ProxyService& service, ProxyStats& stats,
                BrowserAnswer& answer, RequestRecorder& recorder);
  TunnelRequest(const TunnelRequest&) = delete;
  TunnelRequest& operator=(const TunnelRequest&) = delete;

  // True when this class answers `request`: method CONNECT, or an absolute
  // https URL (which is refused rather than sent in plain text).
  static bool Applies(const HttpRequest& request);

  // Answers the request: a refusal page, or an open tunnel.
  void Serve(const HttpRequest& request);

  // After Serve: the browser got its "200 Connection established" and its
  // first bytes are a TLS ClientHello, so the tunnel is not opened: the
  // caller serves the requests inside it (with [Https] Intercept on, for a
  // host that is no PassHost). The tunnel's place is given back; a server
  // connection made through the upstream proxy stays open for the first TLS
  // session inside (directly, none was made).
  [[nodiscard]] bool intercepting() const { return intercepting_; }
  [[nodiscard]] const TunnelTarget& target() const { return target_; }

 private:
  bool IsHostDenied(const TunnelTarget& target) const;
  // Reads the upstream proxy's answer to CONNECT into ioBuffer. false when
  // it did not come whole (the page and line are done) or the browser left.
  bool ReadUpstreamAnswer(HttpResponse& answer);
  // The port list, the deny list and offline mode: true when one of them
  // refused the tunnel (its page and line are done). `offlineAllowed`:
  // offline mode refuses nothing (an intercepted tunnel is answered from
  // the cache).
  bool RefusedByRules(const TunnelTarget& target, const std::string& url, bool offlineAllowed);
  // Connects the server (not offline) and tells the browser the tunnel
  // stands. false when it does not (the browser has had its answer). A
  // tunnel that `mayIntercept` directly stands without its server: the
  // requests inside reach it when they need it.
  bool Establish(const HttpRequest& request, const TunnelTarget& target, bool offline,
                 bool mayIntercept, std::string& status);
  // Leaves the tunnel to the caller's interception (see intercepting()).
  void Intercept(const TunnelTarget& target, const std::string& shown);
  // Connects serverSocket to the server, or to the upstream proxy and asks
  // it for the same tunnel (its answer goes to the browser as it came). true
  // open (going direct, the browser still waits for its answer), false
  // refused (the browser has had its page or the upstream proxy's refusal).
  bool ConnectServer(const HttpRequest& request, const TunnelTarget& target,
                    std::string& status);
  // Connects serverSocket straight to the server and notes it in the
  // record; false (nothing said) when it cannot be reached.
  bool ConnectDirect(const TunnelTarget& target, std::string& status);
  // Gives both connections to the relay; the record is finished at the
  // tunnel's end. `shown` is the URL as the log view shows it.
  void OpenTunnel(const std::string& url, const std::string& shown, const std::string& status);
  // Whether interception is ready and a leaf for `target` can be made (the
  // settings allowed it already).
  bool MayIntercept(const TunnelTarget& target);
  // Waits for the browser's first bytes (or the server's, which end the
  // wait too): true when they start a TLS ClientHello. Nothing is taken.
  bool FirstBytesAreClientHello();

  ProxyWorker& worker_;
  ProxyService& service_;
  ProxySettings& settings_;
  ProxyStats& stats_;
  BrowserAnswer& answer_;
  RequestRecorder& recorder_;
  bool intercepting_ = false;
  TunnelTarget target_;
};

}  // namespace korvane
