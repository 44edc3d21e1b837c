#pragma once
// The answers to requests addressed to the proxy itself (see SelfAddress.h).
// Which page answers which path is the table in SelfRoute.cpp; anything not
// in it gets the proxy's 404 page, and a POST of a route that needs the token
// without this run's random token gets 403, so that another web page cannot
// make a browser change or remove anything. HEAD is answered like GET
// without the body. Pages in a language follow the browser's
// Accept-Language (PageText).
//
// Respond is a function of the request and the counters, cache index and
// settings it reads; Serve reads a POST body from the browser and sends the
// answer on the worker's client socket. Threads: any; one handler may serve
// several workers at once.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "proxy/SelfAnswer.h"

namespace korvane {

class CacheCare;
class HttpRequest;
class ProxySettings;
class ProxyStats;
class ProxyWorker;

// This run's form token: 32 hexadecimal digits from the system's random
// source, made on first use.
const std::string& RunToken();
// When this process started (its first use of the proxy's clock).
std::time_t ProcessStartTime();

// Whether the browser says a request comes from another site than the
// proxy's own pages: Sec-Fetch-Site "cross-site", or an Origin that is not
// an http origin of this proxy (one IsAddressedToThisProxy accepts with
// `proxyPort`; "null" names none). A request with neither field (an older
// browser, a script) is left to the token.
bool ComesFromAnotherSite(std::string_view origin, std::string_view fetchSite,
                          std::uint16_t proxyPort);

class SelfRequestHandler {
 public:
  static constexpr std::size_t kBodyLimit = 16384;  // a form of the pages is far smaller

  SelfRequestHandler(ProxySettings& settings, ProxyStats& stats, CacheCare& care,
                     std::time_t startTime, std::string token);

  using Answer = SelfAnswer;
  // The port the listener really has, shown on the status page instead of
  // ListenPort (0 there lets the system pick; a changed ListenPort waits for
  // the next start). 0: ListenPort is shown.
  void SetListeningPort(std::uint16_t port) { listeningPort_ = port; }

  // `path` is the path and query of the request (SelfPath). A POST that
  // changes something is refused with 403 without this run's token, and
  // when `fromAnotherSite` (ComesFromAnotherSite) whatever its token.
  Answer Respond(std::string_view method, std::string_view path, std::string_view body,
                 std::time_t now, std::string_view acceptLanguage = {},
                 bool fromAnotherSite = false) const;

  // The header block (and body, unless `headOnly`) of a 200 or 303 answer.
  static std::string Serialize(const Answer& answer, bool headOnly, std::time_t now);

  // Reads the body of a POST (Content-Length, at most kBodyLimit), answers
  // `request` and sends the answer. 1 sent, 0 the browser side failed.
  // `status` and `bytes` receive what was sent, for the request's records.
  int Serve(ProxyWorker& worker, const HttpRequest& request, int& status, long long& bytes) const;

 private:
  ProxySettings& settings_;
  ProxyStats& stats_;
  CacheCare& care_;
  std::time_t startTime_;
  std::string token_;
  std::uint16_t listeningPort_ = 0;
};

}  // namespace korvane
