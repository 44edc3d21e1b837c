/*
 * Turns one access-log line into a NativeLogEntry, or into nullopt plus a reason. The line is cut
 * at blanks, then its ten fields are checked and converted from left to right, so the first bad
 * field decides the error. Small predicates judge the digits, tags, hierarchy codes and media
 * types against fixed lists and shapes. No state outlives a call.
 */
#include "support/NativeLogParser.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace korvane::ktest {

namespace {

constexpr std::string_view kResultTags[] = {
    "TCP_HIT", "TCP_MISS", "TCP_REFRESH_HIT", "TCP_REF_FAIL_HIT", "TCP_REFRESH_UNMODIFIED",
    "TCP_REFRESH_MODIFIED", "TCP_REFRESH_FAIL_OLD", "TCP_REFRESH_FAIL_ERR", "TCP_CLIENT_REFRESH_MISS",
    "TCP_IMS_HIT", "TCP_INM_HIT", "TCP_SWAPFAIL_MISS", "TCP_NEGATIVE_HIT", "TCP_MEM_HIT",
    "TCP_DENIED", "TCP_DENIED_REPLY", "TCP_OFFLINE_HIT", "TCP_REDIRECT", "TCP_TUNNEL",
    "TCP_CF_MISS", "TCP_CF_HIT", "NONE", "NONE_NONE",
};
constexpr std::string_view kResultEndings[] = {"_ABORTED", "_TIMEDOUT", "_IGNORED"};

constexpr std::string_view kHierarchyCodes[] = {
    "HIER_NONE", "HIER_DIRECT", "SIBLING_HIT", "PARENT_HIT", "DEFAULT_PARENT", "SINGLE_PARENT",
    "FIRSTUP_PARENT", "FIRST_PARENT_MISS", "CLOSEST_PARENT_MISS", "CLOSEST_PARENT",
    "CLOSEST_DIRECT", "NO_DIRECT_FAIL", "SOURCE_FASTEST", "ROUNDROBIN_PARENT",
    "CACHE_DIGEST_HIT", "CD_PARENT_HIT", "CD_SIBLING_HIT", "NO_CACHE_DIGEST_DIRECT", "CARP",
    "ANY_OLD_PARENT", "USERHASH_PARENT", "SOURCEHASH_PARENT", "PINNED", "ORIGINAL_DST",
    "STANDBY_POOL",
};

// Empty text and signs are refused, so the number conversions below get at least one digit. The
// unsigned char parameter keeps std::isdigit defined for bytes above 127.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

template <std::size_t N>
bool OneOf(std::string_view word, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// At most one ending is cut: TCP_MISS_ABORTED is looked up as TCP_MISS, while
// TCP_MISS_ABORTED_TIMEDOUT becomes TCP_MISS_ABORTED and is refused.
bool IsResultTag(std::string_view tag) {
  for (std::string_view ending : kResultEndings) {
    if (tag.size() > ending.size() && tag.substr(tag.size() - ending.size()) == ending) {
      tag.remove_suffix(ending.size());
      break;
    }
  }
  return OneOf(tag, kResultTags);
}

bool IsHierarchyCode(std::string_view code) {
  if (code.substr(0, 8) == "TIMEOUT_") code.remove_prefix(8);
  return OneOf(code, kHierarchyCodes);
}

bool IsMediaType(std::string_view type) {
  if (type == "-") return true;
  const std::size_t slash = type.find('/');
  return slash != std::string_view::npos && slash > 0 && slash + 1 < type.size() &&
         type.find_first_of(";, ") == std::string_view::npos;
}

std::vector<std::string> Fields(std::string_view line) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    // The last field has no blank after it, so find gives npos and min clamps that to the line's
    // length.
    const std::size_t end = std::min(line.find(' ', start), line.size());
    out.emplace_back(line.substr(start, end - start));
    at = end;
  }
  return out;
}

// "code/rest" split at its first '/'.
bool SplitPair(const std::string& field, std::string& first, std::string& second) {
  const std::size_t slash = field.find('/');
  if (slash == std::string::npos) return false;
  first = field.substr(0, slash);
  second = field.substr(slash + 1);
  return !first.empty() && !second.empty();
}

// The size test wants the dot plus three characters: in "12.345" the dot is at 2 and 6 - 2 is 4,
// which gives 12 * 1000 + 345 = 12345.
bool ParseTime(const std::string& field, std::int64_t& millis) {
  const std::size_t dot = field.find('.');
  if (dot == std::string::npos || field.size() - dot != 4) return false;
  const std::string seconds = field.substr(0, dot);
  const std::string fraction = field.substr(dot + 1);
  if (!AllDigits(seconds) || !AllDigits(fraction)) return false;
  millis = std::stoll(seconds) * 1000 + std::stoll(fraction);
  return true;
}

}  // namespace

std::optional<NativeLogEntry> ParseNativeLogLine(std::string_view line, std::string& error) {
  const std::vector<std::string> f = Fields(line);
  auto fail = [&error](const std::string& why) {
    error = why;
    return std::nullopt;
  };
  // Fields cuts only at blanks, so a tab would otherwise stay hidden inside a field.
  if (line.find_first_of("\t\r\n") != std::string_view::npos) return fail("a tab or line end inside the line");
  // The exact count makes f[0] to f[9] valid below, and it refuses a line whose URL holds a blank.
  if (f.size() != 10) return fail("10 fields expected, got " + std::to_string(f.size()));
  NativeLogEntry e;
  if (!ParseTime(f[0], e.timeMillis)) return fail("time is not seconds.millis: " + f[0]);
  if (!AllDigits(f[1])) return fail("elapsed is not whole milliseconds: " + f[1]);
  e.elapsedMillis = std::stoll(f[1]);
  e.client = f[2];
  std::string status;
  // IsResultTag shortens only its own view, so e.code keeps an ending such as _ABORTED.
  if (!SplitPair(f[3], e.code, status) || !IsResultTag(e.code)) return fail("unknown result code: " + f[3]);
  // Three digits keep std::stoi within 0 to 999.
  if (status.size() != 3 || !AllDigits(status)) return fail("status is not three digits: " + f[3]);
  e.status = std::stoi(status);
  if (!AllDigits(f[4])) return fail("bytes is not a whole number: " + f[4]);
  e.bytes = std::stoll(f[4]);
  e.method = f[5];
  e.url = f[6];
  e.ident = f[7];
  // "HIER_NONE/-" gives the peer "-", and a TIMEOUT_ prefix stays in e.hierarchy.
  if (!SplitPair(f[8], e.hierarchy, e.peer) || !IsHierarchyCode(e.hierarchy))
    return fail("unknown hierarchy code: " + f[8]);
  if (!IsMediaType(f[9])) return fail("type is no media type: " + f[9]);
  e.type = f[9];
  return e;
}

}  // namespace korvane::ktest
