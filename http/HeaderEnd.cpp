// The fallbacks of requests and responses for blocks the generic rules of
// HttpMessage::FindHeaderEndGeneric cannot end.

#include <string_view>

#include "http/HttpMessage.h"

namespace korvane {

namespace {

// "HTTP/" digits "." digits.
bool IsVersionToken(std::string_view t) {
  if (t.size() < 8 || t.substr(0, 5) != "HTTP/") return false;
  std::size_t i = 5;
  const std::size_t majorStart = i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  if (i == majorStart || i >= t.size() || t[i] != '.') return false;
  const std::size_t minorStart = ++i;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
  return i > minorStart && i == t.size();
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The line's first (versionFirst) or last word is a version token.
bool FirstLineHasVersion(std::string_view line, bool versionFirst) {
  std::size_t b = 0;
  std::size_t e = line.size();
  while (b < e && IsBlank(line[b])) ++b;
  while (e > b && IsBlank(line[e - 1])) --e;
  line = line.substr(b, e - b);
  if (line.empty()) return false;
  if (versionFirst) {
    std::size_t w = 0;
    while (w < line.size() && !IsBlank(line[w])) ++w;
    return IsVersionToken(line.substr(0, w));
  }
  std::size_t w = line.size();
  while (w > 0 && !IsBlank(line[w - 1])) --w;
  // A request line has three words; a line of one word is no request line.
  return w > 0 && IsVersionToken(line.substr(w));
}

int HeaderEndFallback(const char* bytes, int count) {
  if (bytes == nullptr || count < 2) return -1;
  for (int i = 0; i + 1 < count; ++i) {
    if (bytes[i] == '\n' && bytes[i + 1] == '\r') {
      // Lines end with LF or LF CR. The blank line is the first LF CR LF from
      // here (LF lines and a CR LF blank line), taken with one more CR when
      // it follows (LF CR lines and their LF CR blank line).
      for (int j = i; j + 2 < count; ++j) {
        if (bytes[j] == '\n' && bytes[j + 1] == '\r' && bytes[j + 2] == '\n') {
          return (j + 3 < count && bytes[j + 3] == '\r') ? j + 4 : j + 3;
        }
      }
      if (bytes[count - 1] == '\r' || bytes[count - 1] == '\n') return -1;  // what follows decides
      return count;  // LF CR line ends and no blank line: everything received
    }
    if (bytes[i] == '\r') return -1;  // CR line ends whose blank line is still to come
  }
  return -1;  // no CR at all: LF line ends whose blank line has not come
}

int UnendedBlockEnd(const char* bytes, int count, bool versionFirst) {
  if (bytes == nullptr || count < 12) return -1;
  const char last = bytes[count - 1];
  if (last != '\n' && last != '\r') return -1;  // the last line was cut off
  std::string_view text(bytes, static_cast<std::size_t>(count));
  return FirstLineHasVersion(text.substr(0, text.find_first_of("\r\n")), versionFirst) ? count : -1;
}

}  // namespace

int HttpMessage::FindHeaderEndWithFallback(const char* bytes, int count) {
  const int end = FindHeaderEndGeneric(bytes, count);
  if (end > 0 || count < 12) return end;
  return HeaderEndFallback(bytes, count);
}

int HttpMessage::FindUnendedBlockOf(const char* bytes, int count, bool versionFirst) {
  if (FindHeaderEndGeneric(bytes, count) > 0) return -1;
  return UnendedBlockEnd(bytes, count, versionFirst);
}

}  // namespace korvane
