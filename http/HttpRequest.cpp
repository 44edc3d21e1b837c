/*
 * Supplies the request-specific parts of HttpMessage: block end detection, start-line output and
 * the rules behind the cache and range flags. The base Parse calls those rules while it runs, so
 * they can use the parsed lines and Content-Length but not contentBase_, which is filled
 * afterwards.
 */
#include "http/HttpRequest.h"

#include "http/TextSpan.h"

namespace korvane {

HttpRequest::~HttpRequest() = default;

int HttpRequest::FindHeaderEnd(const char* bytes, int count) const {
  return FindHeaderEndWithFallback(bytes, count);
}

int HttpRequest::FindUnendedBlock(const char* bytes, int count) const {
  // false because a request line such as "GET /a HTTP/1.0" carries its version last.
  return FindUnendedBlockOf(bytes, count, false);
}

bool HttpRequest::Parse(const char* block, int length) {
  if (!HttpMessage::Parse(block, length)) return false;
  std::string_view base;
  if (FindFieldValue("content-base", base) >= 0) contentBase_.assign(base);
  return true;
}

int HttpRequest::FormatStartLine(char* out, int capacity, const char* target) const {
  return FormatParts(out, capacity, method(), target != nullptr ? std::string_view(target) : url(),
                     version());
}

int HttpRequest::CheckBodyLength() const {
  // An absent or negative length is held as 0, so a POST with either yields -1.
  return (method() == "POST" && contentLength() == 0) ? -1 : 0;
}

bool HttpRequest::IsOnlyIfCached() const { return FieldContains("cache-control", {"only-if-cached"}); }

bool HttpRequest::MayUseCacheRule() const { return MayUseCacheIgnoringRange() && !HasField("range"); }

bool HttpRequest::MayUseCacheIgnoringRange() const {
  return TextSpan::EqualsIgnoreCase(method(), "GET") && url().find('?') == std::string_view::npos &&
         !FieldContains("pragma", {"no-cache"}) &&
         !FieldContains("cache-control", {"no-cache", "must-revalidate"}) &&
         !HasField("authorization");
}

// Neither a query nor a Range field counts here: "GET /a?x=1" may be stored although
// MayUseCacheRule refuses it.
bool HttpRequest::MayBeStoredRule() const {
  return TextSpan::EqualsIgnoreCase(method(), "GET") && !FieldContains("cache-control", {"no-store"}) &&
         !HasField("authorization");
}

bool HttpRequest::RangesPossibleRule() const {
  return TextSpan::EqualsIgnoreCase(method(), "GET") && !HasField("authorization") && !HasField("range");
}

}  // namespace korvane
