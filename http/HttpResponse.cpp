/*
 * Judges responses for the cache: whether one may be stored, whether a stored one is still fresh,
 * and whether its status line is well formed. The storing and range rules feed the flags that the
 * base class computes on parsing, while IsFresh and SaysFreshnessOrValidator read the stored lines
 * when asked. IsFresh weighs limits from the request and the response against one base date.
 * SetStatusLine and ApplyCopyAge edit the message, so views taken before them may no longer be
 * used.
 */
#include "http/HttpResponse.h"

#include <cstdio>

#include "base/Clock.h"
#include "http/HeaderText.h"
#include "http/HttpDate.h"
#include "http/HttpRequest.h"
#include "http/TextSpan.h"
#include "http/VaryRecord.h"

namespace korvane {

namespace {

// The max-age number of the first `name` field that carries one: the text
// after "max-age" (any case) and '=' up to the next ',', tab, CR, LF or '"',
// read like atoi. False when no such field has a max-age.
bool MaxAge(const HttpMessage& message, std::int64_t& seconds) {
  std::string_view value;
  for (int i = message.NextField("cache-control", 0, value); i >= 0;
       i = message.NextField("cache-control", i, value)) {
    TextSpan found;
    if (!TextSpan(value).ExtractValue(found, "max-age", '=', ',', true)) continue;
    const std::string_view digits = found.view();
    std::size_t k = 0;
    while (k < digits.size() && digits[k] == ' ') ++k;
    std::int64_t n = 0;
    for (; k < digits.size() && digits[k] >= '0' && digits[k] <= '9'; ++k) {
      // The test comes before the multiplication, so n ends at about 2.3e18 at most, a quarter of
      // INT64_MAX, and IsFresh can add it to a date without overflow.
      if (n > (INT64_MAX - 9) / 10 / 4) break;  // far beyond any date arithmetic
      n = n * 10 + (digits[k] - '0');
    }
    seconds = n;
    return true;
  }
  return false;
}

}  // namespace

HttpResponse::~HttpResponse() = default;

int HttpResponse::FindHeaderEnd(const char* bytes, int count) const {
  return FindHeaderEndWithFallback(bytes, count);
}

int HttpResponse::FindUnendedBlock(const char* bytes, int count) const {
  return FindUnendedBlockOf(bytes, count, true);
}

int HttpResponse::FormatStartLine(char* out, int capacity, const char* /*target*/) const {
  return FormatParts(out, capacity, version(), statusCode(), reasonPhrase());
}

bool HttpResponse::SetStatusLine(std::string_view version, int statusCode, std::string_view reason) {
  char code[16];
  // An int takes at most 11 characters, so the text fits and n is its true length. JudgeFlags is
  // not called afterwards, so the flags keep their earlier values.
  const int n = std::snprintf(code, sizeof code, "%d", statusCode);
  return SetStartLine(version, std::string_view(code, static_cast<std::size_t>(n)), reason);
}

bool HttpResponse::MayBeStoredRule() const {
  const std::string_view code = statusCode();
  // A "206" passes this first-digit test too; its Content-Range is what keeps a partial body from
  // being stored.
  return !code.empty() && code[0] == '2' &&
         !FieldContains("cache-control", {"no-store", "no-cache", "private"}) && !HasField("range") &&
         !HasField("content-range") && !HasField("authorization") &&
         // No later request can be shown to match an answer that varies on everything.
         !(HasField("vary") && VaryRecord::Classify(HeaderText(*this)) == VaryRecord::Kind::kAny);
}

bool HttpResponse::RangesPossibleRule() const {
  const std::string_view code = statusCode();
  if (code.empty() || code[0] != '2') return false;
  // When present, Accept-Ranges decides alone: "none" gives false even beside a Content-Range.
  if (HasField("accept-ranges")) return FieldContains("accept-ranges", {"bytes"});
  return HasField("content-range");
}

bool HttpResponse::IsFresh(const HttpRequest& request, std::time_t defaultDate, int ratePercent,
                           std::time_t now) const {
  std::string_view value;
  // Both max-age limits count from this date, and the end itself is already too late: date 1000
  // with max-age=60 holds at 1059 and fails at 1060.
  const std::int64_t date = FindFieldValue("date", value) >= 0 ? HttpDateToTime(value) : defaultDate;

  std::int64_t maxAge = 0;
  bool requestAgeHolds = false;
  if (MaxAge(request, maxAge)) {
    if (now >= date + maxAge) return false;
    requestAgeHolds = true;
  }
  bool responseAgeHolds = false;
  if (MaxAge(*this, maxAge)) {
    if (now >= date + maxAge) return false;
    responseAgeHolds = true;
  }
  if (FindFieldValue("expires", value) >= 0) {
    // A past Expires is overruled by a response max-age that still holds, but not by one from the
    // request.
    if (now >= HttpDateToTime(value) && !responseAgeHolds) return false;
  }
  if (requestAgeHolds && responseAgeHolds) return true;
  if (FindFieldValue("last-modified", value) < 0) return false;
  const std::int64_t lastModified = HttpDateToTime(value);
  if (date < lastModified) return false;
  if (ratePercent < 0) ratePercent = 0;
  // 128-bit: a hand-edited rate times a long interval must not overflow.
  const __int128 lifetime = static_cast<__int128>(date - lastModified) * ratePercent / 100;
  return static_cast<__int128>(now) < static_cast<__int128>(date) + lifetime;
}

bool HttpResponse::IsFresh(const HttpRequest& request, std::time_t defaultDate, int ratePercent) const {
  return IsFresh(request, defaultDate, ratePercent, Clock::Now());
}

bool HttpResponse::ApplyCopyAge(long long copyAge) {
  // An age that could not be read (-1) is not written: the stored Age stays.
  if (copyAge < 0) return false;
  char text[48];
  std::string_view value;
  const int index = FindFieldValue("age", value);
  // The copy's age is added to the Age it was stored with: 30 and a copyAge of 100 give 130. A
  // value without leading digits counts as 0.
  if (index >= 0) {
    long long old = 0;
    std::size_t k = 0;
    while (k < value.size() && (value[k] == ' ' || value[k] == '\t')) ++k;
    bool negative = false;
    if (k < value.size() && (value[k] == '-' || value[k] == '+')) negative = value[k++] == '-';
    for (; k < value.size() && value[k] >= '0' && value[k] <= '9'; ++k) {
      if (old > 100000000000LL) break;  // beyond any real age; stop before overflowing
      old = old * 10 + (value[k] - '0');
    }
    if (negative) old = -old;
    const int n = std::snprintf(text, sizeof text, "%lld", old + copyAge);
    return SetFieldValue(index, std::string_view(text, static_cast<std::size_t>(n)));
  }
  const int n = std::snprintf(text, sizeof text, "Age: %lld", copyAge);
  return AddField(std::string_view(text, static_cast<std::size_t>(n))) >= 0;
}

namespace {

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsThreeDigits(std::string_view t) {
  return t.size() == 3 && IsDigit(t[0]) && IsDigit(t[1]) && IsDigit(t[2]);
}

// "<letters>/<digits>.<digits>" whatever the protocol name, or a bare
// protocol name before a three-digit status ("ICY 200 OK"): what a
// version token looks like.
bool LooksLikeVersion(std::string_view t, std::string_view statusCode) {
  // For "HTTP/1.1" the letters end at index 4, major is 5, minor is 7 and i stops at 8, the size.
  // "HTTP/1." fails because i never moves past minor.
  std::size_t i = 0;
  while (i < t.size() && IsLetter(t[i])) ++i;
  if (i == 0) return false;
  if (i == t.size()) return IsThreeDigits(statusCode);
  if (t[i] != '/') return false;
  const std::size_t major = ++i;
  while (i < t.size() && IsDigit(t[i])) ++i;
  if (i == major || i >= t.size() || t[i] != '.') return false;
  const std::size_t minor = ++i;
  while (i < t.size() && IsDigit(t[i])) ++i;
  return i > minor && i == t.size();
}

}  // namespace

StatusLineKind HttpResponse::CheckStatusLine(std::string_view version, std::string_view statusCode) {
  if (!LooksLikeVersion(version, statusCode)) return StatusLineKind::kDefective;
  // Stricter than LooksLikeVersion, with exact case and single digits: "HTTP/1.1" with "200" is
  // valid, while "ICY", "http/1.1" or "HTTP/1.10" with "200" is unstorable.
  const bool plainVersion = version.size() == 8 && version.substr(0, 5) == "HTTP/" &&
                            IsDigit(version[5]) && version[6] == '.' && IsDigit(version[7]);
  return plainVersion && IsThreeDigits(statusCode) ? StatusLineKind::kValid : StatusLineKind::kUnstorable;
}

StatusLineKind HttpResponse::CheckStatusLine() const {
  return CheckStatusLine(version(), statusCode());
}

bool HttpResponse::SaysFreshnessOrValidator() const {
  // "s-maxage" needs its own entry because it does not contain "max-age". The number is not read,
  // so max-age=0 counts too.
  return FieldContains("cache-control", {"max-age", "s-maxage"}) || HasField("expires") ||
         HasField("etag") || HasField("last-modified");
}

int HttpResponse::StatusNumberOf(std::string_view code) {
  // Stopping after nine digits keeps the result within int (999999999 at most). Text without a
  // leading digit gives 0.
  int number = 0;
  // A status code has three digits; more are never read.
  for (std::size_t i = 0; i < code.size() && i < 9 && code[i] >= '0' && code[i] <= '9'; ++i)
    number = number * 10 + (code[i] - '0');
  return number;
}

}  // namespace korvane
