#pragma once
// A browser's own conditional request on a stored copy the cache would
// send: whether the copy is "not modified" for it, and the 304 built from
// the stored header. Pure functions.

#include <optional>
#include <string>

namespace korvane {

class HeaderText;

class BrowserConditional {
 public:
  // For GET and HEAD only. With If-None-Match: true when it is "*" or one
  // of its tags matches the stored ETag by weak comparison (If-Modified-Since
  // is then ignored). Otherwise with a valid If-Modified-Since date: true
  // when the stored Last-Modified is a valid date not later than it. False
  // in every other case (no conditional, unusable dates, no validator).
  [[nodiscard]] static bool AnswersNotModified(const HeaderText& request, const HeaderText& stored);

  // "HTTP/1.1 304 Not Modified" with the stored Cache-Control,
  // Content-Location, Date, ETag, Expires, Last-Modified and Vary fields and
  // an Age field (see ServedAge), ended by the blank line; nullopt when it
  // would not fit a header block.
  [[nodiscard]] static std::optional<std::string> BuildNotModified(const HeaderText& stored,
                                                                   long long copyAge);

  // The Age a served copy carries: the stored Age (read with range checks,
  // 0 when missing or not a number) plus `copyAge`, the seconds since the
  // copy was stored. With a negative copyAge (its time unknown) the stored
  // Age alone; nullopt when there is then none either.
  [[nodiscard]] static std::optional<long long> ServedAge(const HeaderText& stored, long long copyAge);
};

}  // namespace korvane
