/*
 * Supplies the request side of message parsing: where a block ends, how the request line is judged
 * and rewritten, and which requests may use a cached copy, be stored or be cut into ranges. The
 * base Parse stores the lines and then runs the rule overrides through JudgeFlags, so the three
 * flags are snapshots of that moment. The methods that rewrite the URL judge the flags again,
 * because cache use depends on whether the URL holds a '?'. Other questions, such as IsPageLoad,
 * are answered from the stored lines at each call.
 */
#include "http/HttpRequest.h"

#include <cstring>
#include <string>

#include "base/BlankTrim.h"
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
  // strchr also finds the NUL that ends its list, so '\0' is ruled out first or it would pass as a
  // token character.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Counts the words of the whole line, since the three parts cannot show a surplus: "GET /a b
// HTTP/1.1" splits into "GET", "/a" and "b HTTP/1.1", yet has four words and is refused.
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
  // method() and version() are views into the line that SetStartLine replaces, so both are copied
  // before the call.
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

namespace {

// Whether one member of an Accept list is text/html with a weight above 0.
bool NamesHtml(std::string_view member) {
  const std::size_t semicolon = member.find(';');
  if (!TextSpan::EqualsIgnoreCase(TrimBlanks(member.substr(0, semicolon)), "text/html"))
    return false;
  std::string_view params = semicolon == std::string_view::npos ? "" : member.substr(semicolon);
  while (!params.empty()) {
    params.remove_prefix(1);  // the ';'
    const std::size_t next = params.find(';');
    const std::string_view param = TrimBlanks(params.substr(0, next));
    // A bare "q=" fails the size test and is passed over like an unknown parameter, so it does not
    // rule the member out.
    if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
      const std::string_view weight = TrimBlanks(param.substr(2));
      // One character other than '0' and '.' is enough for a weight above zero: "0.000" gives
      // false, "0.5" gives true.
      return weight.find_first_not_of("0.") != std::string_view::npos;
    }
    params = next == std::string_view::npos ? "" : params.substr(next);
  }
  return true;
}

}  // namespace

bool HttpRequest::IsPageLoad() const {
  std::string_view value;
  if (FindFieldValue("sec-fetch-dest", value) >= 0)
    return TextSpan::EqualsIgnoreCase(TrimBlanks(value), "document");
  // Accept may be split over several field lines, so the walk goes on through them; a refused
  // member such as "text/html;q=0" does not end the search.
  for (int i = NextField("accept", 0, value); i >= 0; i = NextField("accept", i, value)) {
    while (!value.empty()) {
      const std::size_t comma = value.find(',');
      if (NamesHtml(value.substr(0, comma))) return true;
      value = comma == std::string_view::npos ? "" : value.substr(comma + 1);
    }
  }
  return false;
}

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

// "no-cache" is not tested here: such a request may not be answered from a copy, but this rule
// still lets its answer be stored.
bool HttpRequest::MayBeStoredRule() const {
  return TextSpan::EqualsIgnoreCase(method(), "GET") && !FieldContains("cache-control", {"no-store"}) &&
         !HasField("authorization");
}

bool HttpRequest::RangesPossibleRule() const {
  return TextSpan::EqualsIgnoreCase(method(), "GET") && !HasField("authorization") && !HasField("range");
}

}  // namespace korvane
