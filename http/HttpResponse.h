#pragma once
// A response header block: version, status code (as text) and reason phrase
// of the status line, the response's rules for the flags, the freshness
// judgement of a stored copy and the Age rule of a served copy.
//
//   mayUseCache    never
//   mayBeStored    status code beginning with '2'; no Cache-Control with
//                  "no-store", "no-cache" or "private"; no Range; no
//                  Content-Range; no Authorization; no "Vary: *"
//   rangesPossible status code beginning with '2'; with an Accept-Ranges
//                  field its value contains "bytes", without one there is a
//                  Content-Range field

#include <ctime>
#include <string_view>

#include "http/HttpMessage.h"

namespace korvane {

class HttpRequest;

// What a status line allows (see HttpResponse::CheckStatusLine).
enum class StatusLineKind {
  kValid,       // "HTTP/<digit>.<digit> <three digits>", a reason or none
  kUnstorable,  // a version token ("<letters>/<digits>.<digits>", or a bare
                // name before a three-digit code: "ICY 200 OK"), but not the
                // form above: relayed, never stored
  kDefective,   // no version token at all: an unreadable answer
};

class HttpResponse : public HttpMessage {
 public:
  HttpResponse() = default;
  ~HttpResponse() override;

  // The generic rules, then the same fallback as HttpRequest.
  [[nodiscard]] int FindHeaderEnd(const char* bytes, int count) const override;
  // As HttpRequest, with the version token as the status line's first word:
  // a server that closes after a header without a blank line.
  [[nodiscard]] int FindUnendedBlock(const char* bytes, int count) const override;

  // "%s %s %s" of version, status code and reason; `target` is ignored.
  int FormatStartLine(char* out, int capacity, const char* target) const override;

  // Sets the three status-line parts; the code is written in decimal. A code
  // without a reason gives a status line that ends with a space. true, or
  // false when the texts do not fit.
  bool SetStatusLine(std::string_view version, int statusCode, std::string_view reason);

  // Whether this stored response may still be served for `request`, judged
  // at time `now` (seconds since the epoch, UTC). `defaultDate` stands in
  // for a missing Date field; `ratePercent` scales the Last-Modified
  // heuristic. In order, the first rule that decides ends the judgement:
  //  1. a request max-age M: stale when now >= date + M;
  //  2. a response max-age M: stale when now >= date + M;
  //  3. an Expires at or before now is stale unless the response's max-age
  //     held;
  //  4. both max-ages held: fresh;
  //  5. no Last-Modified, or Last-Modified after Date: stale;
  //  6. fresh while now < date + (date - lastModified) * rate / 100.
  // A date field that cannot be parsed counts as time 0 (see HttpDate.h).
  [[nodiscard]] bool IsFresh(const HttpRequest& request, std::time_t defaultDate,
                             int ratePercent, std::time_t now) const;
  // The same, judged at Clock::Now().
  [[nodiscard]] bool IsFresh(const HttpRequest& request, std::time_t defaultDate,
                             int ratePercent) const;

  // The Age rule for a served copy whose stored header is `copyAge` seconds
  // old: an existing Age field's value (read like atoi) is raised by
  // copyAge in place; without one, the line "Age: <copyAge>" is appended.
  // true when the header was changed, false when it could not be (storage full).
  bool ApplyCopyAge(long long copyAge);

  // Explicit freshness (a Cache-Control max-age or s-maxage, an Expires) or
  // a validator (ETag, Last-Modified).
  [[nodiscard]] bool SaysFreshnessOrValidator() const;

  // The judgement of the parsed status line's version and status code.
  [[nodiscard]] StatusLineKind CheckStatusLine() const;
  [[nodiscard]] static StatusLineKind CheckStatusLine(std::string_view version,
                                                      std::string_view statusCode);

  [[nodiscard]] std::string_view version() const { return Part(0); }
  [[nodiscard]] std::string_view statusCode() const { return Part(1); }
  // The status code as a number (its leading digits; 0 when it has none),
  // for records and comparisons.
  [[nodiscard]] int statusNumber() const { return StatusNumberOf(statusCode()); }
  [[nodiscard]] static int StatusNumberOf(std::string_view code);
  [[nodiscard]] std::string_view reasonPhrase() const { return Part(2); }

 protected:
  [[nodiscard]] bool MayUseCacheRule() const override { return false; }
  [[nodiscard]] bool MayBeStoredRule() const override;
  [[nodiscard]] bool RangesPossibleRule() const override;
};

}  // namespace korvane
