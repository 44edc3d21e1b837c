#include "http/HttpRequest.h"

#include <cstdio>

namespace {

inline char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

}  // namespace

HttpRequest::~HttpRequest() = default;

int HttpRequest::FindHeaderEnd(const char* bytes, int count) const {
  return FindHeaderEndWithFallback(bytes, count);
}

int HttpRequest::FindUnendedBlock(const char* bytes, int count) const {
  return FindUnendedBlockOf(bytes, count, false);
}

int HttpRequest::Parse(const char* block, int length) {
  if (!HttpMessage::Parse(block, length)) return 0;
  std::string_view base;
  if (FindFieldValue("content-base", base) >= 0) contentBase_.assign(base);
  return 1;
}

int HttpRequest::FormatStartLine(char* out, int capacity, const char* target) const {
  return FormatParts(out, capacity, method(), target != nullptr ? std::string_view(target) : url(),
                     version());
}

int HttpRequest::CheckBodyLength() const {
  return (method() == "POST" && contentLength() == 0) ? -1 : 0;
}

int HttpRequest::IsOnlyIfCached() const { return FieldContains("cache-control", {"only-if-cached"}) ? 1 : 0; }

bool HttpRequest::MayUseCacheRule() const {
  return EqualsIgnoreCase(method(), "GET") && url().find('?') == std::string_view::npos &&
         !FieldContains("pragma", {"no-cache"}) &&
         !FieldContains("cache-control", {"no-cache", "must-revalidate"}) && !HasField("range") &&
         !HasField("authorization");
}

bool HttpRequest::MayBeStoredRule() const {
  return EqualsIgnoreCase(method(), "GET") && !FieldContains("cache-control", {"no-store"}) &&
         !HasField("authorization");
}

bool HttpRequest::RangesPossibleRule() const {
  return EqualsIgnoreCase(method(), "GET") && !HasField("authorization") && !HasField("range");
}
