/*
 * Serves the proxy's own pages, from the browser's request to the bytes sent back. Serve reads a
 * POST's body, gathers the header fields that matter and hands them to Respond, which finds the
 * route, checks the form token and calls the page function. The result leaves in one of three
 * ways: as a stored copy, as an error page, or as text built by Serialize. Respond and Serialize
 * do not touch the connection; reading and sending stay in Serve and its helpers. The token and
 * start time belong to the process, and the handler receives its own through the constructor.
 */
#include "proxy/SelfRequestHandler.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "base/BlankTrim.h"
#include "base/AsciiCase.h"
#include "base/Clock.h"
#include "base/Version.h"
#include "config/ProxySettings.h"
#include "core/ProxyWorker.h"
#include "net/SendWhole.h"
#include "http/ErrorResponse.h"
#include "http/HeaderText.h"
#include "http/HttpDate.h"
#include "http/HttpRequest.h"
#include "proxy/SelfAddress.h"
#include "proxy/SelfRoute.h"
#include "proxy/StatusAnswers.h"
#include "proxy/StoredCopyView.h"

namespace korvane {

namespace {

// Read once while the program's static objects are set up, so it does not depend on when a page is
// first requested.
const std::time_t kStartTime = Clock::Now();

// Compares without stopping at the first difference, so the time taken says
// nothing about how much of a guessed token was right.
bool SameToken(std::string_view a, std::string_view b) {
  // An empty token matches nothing, not even another empty one, so a form without the field is
  // refused.
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differing bits accumulate, and a single one anywhere leaves `diff` nonzero to the end.
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// Returns the number of bytes written, which may be less than `size`. Both sources may deliver in
// pieces, so each loop goes on behind what it already has, and a call interrupted by a signal is
// repeated.
std::size_t FillRandom(unsigned char* bytes, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(bytes + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Only the remainder is read from the device; bytes already delivered are kept.
  if (got < size) {  // no getrandom: the device
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      while (got < size) {
        const ssize_t n = ::read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }
  }
  return got;
}

std::string MakeToken() {
  unsigned char bytes[16] = {};
  FillRandom(bytes, sizeof bytes);
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // The high half comes first, so 0x3F becomes "3f" and 16 bytes make 32 characters, none of
    // which needs escaping in a form or in HTML.
    token += kHexDigits[b >> 4];
    token += kHexDigits[b & 0xF];
  }
  return token;
}

SelfAnswer Refusal(int status) {
  SelfAnswer a;
  a.status = status;
  return a;
}

int SendRefusal(ProxyWorker& worker, int status, long long& bytes) {
  const char* message = status == 403
                            ? "The form's token is missing or wrong. Reload the page and try again."
                            : "There is no such page on this proxy.";
  return SendErrorResponse(worker.browser(), worker.ioBuffer.data(), ProxyWorker::kBufferSize,
                           status, message, &bytes)
             ? 1
             : 0;
}

// Reads a POST's form body; false when the browser side failed.
bool ReadFormBody(ProxyWorker& worker, const HttpRequest& request, std::string& body) {
  const std::int64_t length = request.contentLength();
  // A missing or oversized body is left unread and counts as empty, not as a failure. A route that
  // needs a token then finds none and answers 403. Testing for zero and below first keeps a
  // negative length from turning into a huge unsigned one.
  if (length <= 0 || static_cast<std::size_t>(length) > SelfRequestHandler::kBodyLimit) return true;
  body.resize(static_cast<std::size_t>(length));
  std::size_t got = 0;
  while (got < body.size()) {
    // One call may bring just part of the body, so the loop runs until the announced length is
    // there. A connection that ends earlier is a failure.
    const int n = worker.browser().Receive(body.data() + got, static_cast<int>(body.size() - got));
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

const std::string& RunToken() {
  // Made at the first call and kept until the process ends. The language guarantees that threads
  // calling at the same time see one single initialisation.
  static const std::string token = MakeToken();
  return token;
}

std::time_t ProcessStartTime() { return kStartTime; }

SelfRequestHandler::SelfRequestHandler(ProxySettings& settings, ProxyStats& stats,
                                       CacheCare& care, std::time_t startTime, std::string token)
    : settings_(settings), stats_(stats), care_(care), startTime_(startTime),
      token_(std::move(token)) {}

bool ComesFromAnotherSite(std::string_view origin, std::string_view fetchSite,
                          std::uint16_t proxyPort) {
  // Other values of the field do not settle the matter; the origin is examined next.
  if (ascii::EqualsIgnoreCase(TrimBlanks(fetchSite), "cross-site")) return true;
  origin = TrimBlanks(origin);
  // With no origin given there is nothing to hold against the request here, and the decision is
  // left to the token.
  if (origin.empty()) return false;
  // An origin is "scheme://host[:port]" and nothing more.
  if (!ascii::StartsWithIgnoreCase(origin, "http://") ||
      origin.find_first_of("/?#@", 7) != std::string_view::npos)
    return true;
  return !IsAddressedToThisProxy(std::string(origin) + "/", {}, proxyPort);
}

SelfRequestHandler::Answer SelfRequestHandler::Respond(std::string_view method,
                                                       std::string_view path,
                                                       std::string_view body, std::time_t now,
                                                       std::string_view acceptLanguage,
                                                       bool fromAnotherSite) const {
  const std::size_t question = path.find('?');
  const std::string_view where = path.substr(0, question);
  const SelfRoute* route = FindSelfRoute(method, where);
  // An unknown page is refused before the token is looked at, so it gives 404 whether or not the
  // token is right.
  if (route == nullptr) return Refusal(404);
  // The values are matched to the fields of SelfRequest by position. Several neighbours are string
  // views, so reordering them there would swap values here without a compile error.
  SelfRequest request{method, where,
                      question == std::string_view::npos ? std::string_view() : path.substr(question + 1),
                      body, PageText::LanguageFor(acceptLanguage), now, settings_, stats_, care_,
                      startTime_, token_, listeningPort_};
  // Checked before the page function runs, so a refused form changes nothing. The token is taken
  // from the body alone; one in the query does not count.
  if (route->needsToken && (fromAnotherSite || !SameToken(FormValue(body, "token"), token_)))
    return Refusal(403);
  return route->answer(request);
}

std::string SelfRequestHandler::Serialize(const Answer& answer, bool headOnly, std::time_t now) {
  // Two status lines suffice, because Serve sends 403 and 404 by another way before it gets here.
  std::string out = answer.status == 303 ? "HTTP/1.0 303 See Other\r\n" : "HTTP/1.0 200 OK\r\n";
  char date[64] = {};
  FormatHttpDate(now, date, sizeof date);
  out.append("Date: ").append(date).append("\r\n");
  if (!answer.location.empty()) out.append("Location: ").append(answer.location).append("\r\n");
  if (!answer.contentType.empty()) {
    out.append("Content-Type: ").append(answer.contentType).append("\r\n");
  }
  if (!answer.contentLanguage.empty()) {
    // The same URL gives different text depending on Accept-Language, and Vary tells caches so.
    out.append("Content-Language: ").append(answer.contentLanguage).append("\r\nVary: Accept-Language\r\n");
  }
  // The length of the full body also stands in the answer to a HEAD request, which leaves out just
  // the body itself.
  out.append("Content-Length: ").append(std::to_string(answer.body.size())).append("\r\n");
  // The pages show current values, so a browser must not keep them; they may not be framed by
  // another page, and the connection ends after the answer.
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
  // On this way out the status and byte count remain 0, as no answer was sent.
  if (request.method() == "POST" && !ReadFormBody(worker, request, body)) return 0;
  std::string_view acceptLanguage;
  request.FindFieldValue("accept-language", acceptLanguage);
  const std::time_t now = Clock::Now();
  const std::string path = SelfPath(request.url());
  std::string_view origin, fetchSite;
  request.FindFieldValue("origin", origin);
  request.FindFieldValue("sec-fetch-site", fetchSite);
  // The comparison of origins needs the actual port. The configured one stands in while the
  // listening port is not known.
  const std::uint16_t port =
      listeningPort_ != 0 ? listeningPort_
                          : static_cast<std::uint16_t>(std::atoi(settings_.GetListenPort().c_str()));
  const Answer answer = Respond(request.method(), path, body, now, acceptLanguage,
                                ComesFromAnotherSite(origin, fetchSite, port));
  const bool headOnly = request.method() == "HEAD";
  // Tested before the status, which is still 200 by default for such an answer. StoredCopyView
  // receives `status` and `bytes` to fill in for the copy.
  if (!answer.storedCopyUrl.empty()) {
    return StoredCopyView::Send(worker, settings_, answer.storedCopyUrl, headOnly, now, status, bytes);
  }
  status = answer.status;
  if (answer.status == 403 || answer.status == 404)
    return SendRefusal(worker, answer.status, bytes);
  const std::string bytesOut = Serialize(answer, headOnly, now);
  // Counts the header and the body together, so a HEAD request records the header's size.
  bytes = static_cast<long long>(bytesOut.size());
  return SendWhole(worker.browser(), bytesOut.data(), static_cast<int>(bytesOut.size())) ? 1 : 0;
}

}  // namespace korvane
