#include "http/ContentRange.h"

#include "base/BlankTrim.h"
#include "base/AsciiCase.h"
#include "http/PeerNumber.h"

namespace korvane {

std::optional<ContentRange> ContentRange::Parse(std::string_view value) {
  value = TrimBlanks(value);
  constexpr std::string_view kUnit = "bytes";
  if (value.size() <= kUnit.size() || !ascii::StartsWithIgnoreCase(value, kUnit) ||
      !IsSpaceOrTab(value[kUnit.size()])) {
    return std::nullopt;
  }
  value = TrimBlanks(value.substr(kUnit.size()));
  const std::size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = value.substr(0, slash);
  const std::string_view total = value.substr(slash + 1);

  ContentRange out;
  if (total != "*") {
    const auto length = ParsePeerNumber(total);
    if (!length) return std::nullopt;
    out.length = *length;
  }
  if (range == "*") {
    // An unsatisfied range names the length it could not serve.
    if (out.length == kUnknownLength) return std::nullopt;
    return out;
  }
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = ParsePeerNumber(range.substr(0, dash));
  const auto last = ParsePeerNumber(range.substr(dash + 1));
  // No body holds more than INT64_MAX bytes, so its last index is below
  // that (which also keeps size() within range).
  if (!first || !last || *first > *last || *last == INT64_MAX) return std::nullopt;
  if (out.length != kUnknownLength && *last >= out.length) return std::nullopt;
  out.first = *first;
  out.last = *last;
  return out;
}

}  // namespace korvane
