#pragma once
// A reader of the native access-log format of caching proxies, written from
// the format's published field layout and kept apart from the writer in
// log/, so that a test holds the writer to what analysers expect:
//
//   time elapsed client code/status bytes method URL ident hierarchy/peer type
//
// Fields are separated by runs of blanks. time: seconds since 1970 with three
// decimals; elapsed: whole milliseconds; code: a result tag (TCP_..., NONE;
// optionally with an _ABORTED, _TIMEDOUT or _IGNORED ending) and a three-digit
// status; bytes: a whole number; ident: "-" or a user name; hierarchy: one
// of the hierarchy codes (HIER_NONE, HIER_DIRECT, FIRSTUP_PARENT, ... with an
// optional TIMEOUT_ in front) and the peer's host or "-"; type: a media type
// "type/subtype" or "-".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::ktest {

struct NativeLogEntry {
  std::int64_t timeMillis = 0;
  std::int64_t elapsedMillis = 0;
  std::string client;
  std::string code;
  int status = 0;
  std::int64_t bytes = 0;
  std::string method;
  std::string url;
  std::string ident;
  std::string hierarchy;
  std::string peer;
  std::string type;
};

// The entry of one line (without its line end), or nullopt with the reason in `error`.
std::optional<NativeLogEntry> ParseNativeLogLine(std::string_view line, std::string& error);

}  // namespace korvane::ktest
