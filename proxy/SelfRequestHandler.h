#pragma once
// The answers to requests addressed to the proxy itself (see SelfAddress.h):
//   GET /                  the status page
//   GET /cache?prefix=URL  the stored copies whose URL starts with URL (at
//                          most 1000), each with a remove button
//   POST /cache/remove     url=...&token=... removes that copy; the token is
//                          this run's random one from the cache page, so
//                          another web page cannot make a browser remove
//                          copies (403 without it)
//   GET /metrics           the counters in the Prometheus text format
//   GET /search?q=WORDS    the stored pages that hold the words (SearchPage.h),
//                          while this run keeps the search index
// Anything else gets the proxy's 404 page. HEAD is answered like GET
// without the body.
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

namespace korvane {

class CacheCare;
class HttpRequest;
class ProxySettings;
class ProxyStats;
class ProxyWorker;

// This run's remove token: 32 hexadecimal digits from the system's random
// source, made on first use.
const std::string& RunToken();
// When this process started (its first use of the proxy's clock).
std::time_t ProcessStartTime();

class SelfRequestHandler {
 public:
  static constexpr std::size_t kListingLimit = 1000;
  static constexpr std::size_t kBodyLimit = 16384;  // a remove form is far smaller

  SelfRequestHandler(ProxySettings& settings, ProxyStats& stats, CacheCare& care,
                     std::time_t startTime, std::string token);

  struct Answer {
    int status = 200;  // 200, 303 (location), 403 or 404 (the proxy's error page)
    std::string contentType;
    std::string body;
    std::string location;
  };
  // The port the listener really has, shown on the status page instead of
  // ListenPort (0 there lets the system pick; a changed ListenPort waits for
  // the next start). 0: ListenPort is shown.
  void SetListeningPort(std::uint16_t port) { listeningPort_ = port; }

  // `path` is the path and query of the request (SelfPath).
  Answer Respond(std::string_view method, std::string_view path, std::string_view body,
                 std::time_t now) const;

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

// "a=1&b=x%20y" -> the decoded value of `name` ('+' is a blank), or empty.
std::string FormValue(std::string_view form, std::string_view name);

}  // namespace korvane
