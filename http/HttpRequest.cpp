#include "http/HttpRequest.h"

#include <cstring>
#include <string>

#include "http/TextSpan.h"
#include "http/UrlComponents.h"

namespace korvane {

HttpRequest::~HttpRequest() = default;

int HttpRequest::FindHeaderEnd(const char* bytes, int count) const {
  return FindHeaderEndWithFallback(bytes, count);
}

int HttpRequest::FindUnendedBlock(const char* bytes, int count) const {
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
  return (method() == "POST" && contentLength() == 0) ? -1 : 0;
}

namespace {

bool IsTokenCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool HttpRequest::HasValidRequestLine() const {
  const std::string_view line = Line(0);
  int words = 0;
  for (std::size_t i = 0; i < line.size();) {
    if (IsBlank(line[i])) {
      ++i;
      continue;
    }
    ++words;
    while (i < line.size() && !IsBlank(line[i])) ++i;
  }
  const std::string_view name = method();
  if (words != 3 || name.empty()) return false;
  for (const char c : name) {
    if (!IsTokenCharacter(c)) return false;
  }
  return true;
}

bool HttpRequest::NormaliseTarget() {
  const std::string target = TextSpan::EqualsIgnoreCase(method(), "CONNECT")
                                 ? NormalisedAuthority(url())
                                 : NormalisedRequestUrl(url());
  if (target == url()) return true;
  const std::string name(method());
  const std::string version(this->version());
  if (!SetStartLine(name, target, version)) return false;
  JudgeFlags();  // a '?' in the fragment asked nothing
  return true;
}

bool HttpRequest::AbsoluteTargetUnder(std::string_view origin) {
  if (url().empty() || url().front() != '/') return false;
  const std::string absolute = std::string(origin) + std::string(url());
  const std::string name(method());
  const std::string version(this->version());
  if (!SetStartLine(name, absolute, version)) return false;
  JudgeFlags();
  return NormaliseTarget();
}

bool HttpRequest::IsOnlyIfCached() const { return FieldContains("cache-control", {"only-if-cached"}); }

bool HttpRequest::MayUseCacheRule() const { return MayUseCacheIgnoringRange() && !HasField("range"); }

bool HttpRequest::MayUseCacheIgnoringRange() const {
  return TextSpan::EqualsIgnoreCase(method(), "GET") && url().find('?') == std::string_view::npos &&
         !FieldContains("pragma", {"no-cache"}) &&
         !FieldContains("cache-control", {"no-cache", "must-revalidate"}) &&
         !HasField("authorization");
}

bool HttpRequest::MayUseQueryCopy() const {
  return TextSpan::EqualsIgnoreCase(method(), "GET") && !FieldContains("pragma", {"no-cache"}) &&
         !FieldContains("cache-control", {"no-cache", "must-revalidate"}) &&
         !HasField("authorization") && !HasField("range");
}

bool HttpRequest::MayBeStoredRule() const {
  return TextSpan::EqualsIgnoreCase(method(), "GET") && !FieldContains("cache-control", {"no-store"}) &&
         !HasField("authorization");
}

bool HttpRequest::RangesPossibleRule() const {
  return TextSpan::EqualsIgnoreCase(method(), "GET") && !HasField("authorization") && !HasField("range");
}

}  // namespace korvane
