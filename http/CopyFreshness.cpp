#include "http/CopyFreshness.h"

#include <algorithm>
#include <string>

#include "base/BlankTrim.h"
#include "base/AsciiCase.h"
#include "http/HeaderText.h"
#include "http/HttpDate.h"

namespace korvane {

namespace {

// The largest delta-seconds the judgement works with.
constexpr std::int64_t kMaxDelta = std::int64_t{1} << 31;

// "123" -> 123; anything else 0; beyond kMaxDelta kMaxDelta.
std::int64_t DeltaSeconds(std::string_view text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  if (text.empty()) return 0;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = std::min(kMaxDelta, value * 10 + (c - '0'));
  }
  return value;
}

std::optional<std::time_t> DateField(const HeaderText& header, std::string_view name) {
  const std::optional<std::string> value = header.Value(name);
  if (!value) return std::nullopt;
  return ParseHttpDate(*value);
}

}  // namespace

std::optional<std::int64_t> CopyFreshness::DirectiveSeconds(const HeaderText& header,
                                                            std::string_view directive,
                                                            std::optional<std::int64_t> bare) {
  const std::optional<std::string> value = header.Value("cache-control");
  if (!value) return std::nullopt;
  for (const std::string_view member : HeaderText::ListMembers(*value)) {
    const std::size_t equals = member.find('=');
    const std::string_view name = TrimBlanks(member.substr(0, equals));
    if (!ascii::EqualsIgnoreCase(name, directive)) continue;
    if (equals == std::string_view::npos) return bare;
    return DeltaSeconds(TrimBlanks(member.substr(equals + 1)));
  }
  return std::nullopt;
}

std::int64_t CopyFreshness::Lifetime(const HeaderText& stored, int ratePercent,
                                     std::time_t storedAt) {
  if (const std::optional<std::int64_t> maxAge = DirectiveSeconds(stored, "max-age", 0))
    return *maxAge;
  const std::time_t date = DateField(stored, "date").value_or(storedAt);
  if (stored.Has("expires")) {
    const std::optional<std::time_t> expires = DateField(stored, "expires");
    return expires ? std::max<std::int64_t>(0, *expires - date) : 0;
  }
  const std::optional<std::time_t> lastModified = DateField(stored, "last-modified");
  if (!lastModified || *lastModified > date || ratePercent <= 0) return 0;
  return std::min(kMaxDelta, (date - *lastModified) / 100 * ratePercent +
                                 (date - *lastModified) % 100 * ratePercent / 100);
}

std::int64_t CopyFreshness::CurrentAge(const HeaderText& stored, std::time_t storedAt,
                                       std::time_t now) {
  if (storedAt == 0) storedAt = now;
  const std::time_t date = DateField(stored, "date").value_or(storedAt);
  const std::optional<std::string> age = stored.Value("age");
  const std::int64_t ageValue = age ? DeltaSeconds(TrimBlanks(*age)) : 0;
  const std::int64_t initial = std::max<std::int64_t>({0, storedAt - date, ageValue});
  return initial + std::max<std::int64_t>(0, now - storedAt);
}

bool CopyFreshness::IsFresh(const HeaderText& stored, const HeaderText& request, int ratePercent,
                            std::time_t storedAt, std::time_t now) {
  if (request.HasDirective("cache-control", "no-cache")) return false;
  if (storedAt == 0) storedAt = now;
  const std::int64_t lifetime = Lifetime(stored, ratePercent, storedAt);
  const std::int64_t age = CurrentAge(stored, storedAt, now);
  if (const auto maxAge = DirectiveSeconds(request, "max-age", 0); maxAge && age > *maxAge)
    return false;
  if (const auto minFresh = DirectiveSeconds(request, "min-fresh", 0);
      minFresh && lifetime - age < *minFresh)
    return false;
  if (lifetime > age) return true;
  if (stored.HasDirective("cache-control", "must-revalidate")) return false;
  const std::optional<std::int64_t> maxStale = DirectiveSeconds(request, "max-stale", kMaxDelta);
  return maxStale && age - lifetime <= *maxStale;
}

}  // namespace korvane
