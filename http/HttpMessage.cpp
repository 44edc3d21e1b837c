#include "http/HttpMessage.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/AsciiCase.h"
#include "net/ByteStream.h"
#include "http/TextSpan.h"

namespace korvane {

namespace {

inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
inline bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }
inline bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}


// First index of `pattern` (2 to 4 bytes) in the `n` bytes, or -1.
int Find(const char* bytes, int n, std::string_view pattern) {
  const int m = static_cast<int>(pattern.size());
  const char* p = bytes;
  const char* const last = bytes + n - m;  // the last place a match may begin
  while (p <= last) {
    p = static_cast<const char*>(std::memchr(p, pattern[0], static_cast<std::size_t>(last - p + 1)));
    if (p == nullptr) return -1;
    int k = 1;
    while (k < m && p[k] == pattern[static_cast<std::size_t>(k)]) ++k;
    if (k == m) return static_cast<int>(p - bytes);
    ++p;
  }
  return -1;
}

// Number read like atol: leading white space, an optional sign, digits.
// False for a value no body can have: negative, or beyond what 64 bits hold.
bool ReadLength(std::string_view text, std::int64_t& length) {
  std::size_t i = 0;
  while (i < text.size() && IsWhite(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    if (value > (INT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (negative && value != 0) return false;
  length = value;
  return true;
}

// A NUL, or a CR that ends no line, in the `n` bytes of a header block (see
// HttpMessage::Parse).
bool HasInvalidCharacter(const char* bytes, int n) {
  int i = 0;
  while (i < n && bytes[i] != '\r' && bytes[i] != '\n' && bytes[i] != '\0') ++i;
  const bool crLineEnds = i < n && bytes[i] == '\r' && (i + 1 >= n || bytes[i + 1] != '\n');
  if (std::memchr(bytes, '\0', static_cast<std::size_t>(n)) != nullptr) return true;
  if (crLineEnds) return false;
  for (const char* p = bytes; (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(bytes + n - p)))) != nullptr; ++p) {
    const bool lfAfter = p + 1 < bytes + n && p[1] == '\n';
    const bool lfBefore = p > bytes && p[-1] == '\n';
    if (!lfAfter && !lfBefore) return true;
  }
  return false;
}

// Length of the line at `p`: its first byte is always taken (a NUL gives 0),
// then bytes up to the first CR, LF or NUL, at most `limit`. The same as
// TextSpan::ScanLine with stops CR and LF, but eight bytes at a time: a word
// without any byte below 0x0E cannot hold a line end.
inline int LineLength(const char* p, int limit) {
  if (limit <= 0 || p[0] == '\0') return 0;
  int i = 1;
  for (;;) {
    while (i + 8 <= limit) {
      std::uint64_t x;
      std::memcpy(&x, p + i, sizeof x);
      if (((x - 0x0E0E0E0E0E0E0E0EULL) & ~x & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    // At most one word (or the tail) byte by byte; a tab sends us back to
    // the fast loop.
    const int stop = i + 8 < limit ? i + 8 : limit;
    for (; i < stop; ++i) {
      const unsigned char c = static_cast<unsigned char>(p[i]);
      if (c == '\r' || c == '\n' || c == '\0') return i;
    }
    if (i >= limit) return limit;
  }
}

}  // namespace

HttpMessage::HttpMessage() = default;

int HttpMessage::FormatParts(char* out, int capacity, std::string_view a, std::string_view b,
                             std::string_view c) {
  const std::size_t n = a.size() + b.size() + c.size() + 2;
  if (out == nullptr || capacity < 1 || n > static_cast<std::size_t>(capacity - 1)) return -1;
  char* p = out;
  if (!a.empty()) std::memcpy(p, a.data(), a.size());
  p += a.size();
  *p++ = ' ';
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  p += b.size();
  *p++ = ' ';
  if (!c.empty()) std::memcpy(p, c.data(), c.size());
  p += c.size();
  *p = '\0';
  return static_cast<int>(n);
}

HttpMessage::~HttpMessage() = default;

int HttpMessage::FindHeaderEndGeneric(const char* bytes, int count) {
  if (bytes == nullptr || count < 12) return -1;
  int i = Find(bytes, count, "\r\n\r\n");
  if (i >= 0) return i + 4;
  i = Find(bytes, count, "\n\n");
  if (i >= 0) return i + 2;
  i = Find(bytes, count, "\r\r");
  if (i >= 0) return i + 2;
  return -1;
}

int HttpMessage::FindHeaderEnd(const char* bytes, int count) const {
  return FindHeaderEndGeneric(bytes, count);
}

bool HttpMessage::ReadHeader(ByteStream& socket, char* buffer, int capacity,
                             const HeaderWait& wait) {
  return ReadHeaderWithin(socket, buffer, capacity, wait) == HeaderOutcome::kComplete;
}

HeaderOutcome HttpMessage::ReadHeaderWithin(ByteStream& socket, char* buffer, int capacity,
                                            const HeaderWait& wait) {
  headerLength_ = 0;
  invalidCharacter_ = false;
  HeaderReader reader(socket, buffer, capacity, wait);
  HeaderOutcome outcome = reader.TakeBlock(*this);
  if (outcome == HeaderOutcome::kComplete && !Parse(buffer, reader.blockLength()))
    outcome = invalidCharacter_ ? HeaderOutcome::kInvalidCharacter : HeaderOutcome::kDefective;
  readOutcome_ = outcome;
  readAnyByte_ = reader.sawAnyByte();
  return outcome;
}

bool HttpMessage::ReadHeaderFromFile(int fd, char* buffer, int capacity) {
  headerLength_ = 0;
  if (fd < 0 || buffer == nullptr || capacity <= 0) return false;
  ssize_t n;
  do {
    n = ::read(fd, buffer, static_cast<std::size_t>(capacity));
  } while (n < 0 && errno == EINTR);
  if (n < 1) return false;
  return ReadHeaderFromBytes(buffer, static_cast<int>(n));
}

bool HttpMessage::ReadHeaderFromBytes(const char* bytes, int count) {
  headerLength_ = 0;
  if (bytes == nullptr || count < 1) return false;
  const int end = FindHeaderEnd(bytes, count);
  if (end < 1) return false;
  return Parse(bytes, end);
}

bool HttpMessage::Parse(const char* block, int length) {
  headerLength_ = length;
  lineCount_ = 0;
  arenaUsed_ = 0;
  liveBytes_ = 0;
  contentLength_ = 0;
  hasContentLength_ = false;
  mayUseCache_ = mayBeStored_ = rangesPossible_ = false;
  invalidCharacter_ = false;
  for (auto& p : partOffset_) p = 0;
  for (auto& p : partLength_) p = 0;
  if (block == nullptr || length <= 0) return false;

  int pos = 0;
  while (pos < length) {
    const int lineLength = LineLength(block + pos, length - pos);
    if (lineLength == 0) {
      // A NUL byte where a line would begin: no line, go on behind it.
      ++pos;
      if (pos < length && IsLineEnd(block[pos])) ++pos;
      continue;
    }
    if (IsLineEnd(block[pos])) {
      if (lineCount_ == 0) return false;  // a block must not begin with a blank line
      break;
    }
    if (lineCount_ >= kMaxLines || lineLength > kArenaSize - arenaUsed_) {
      lineCount_ = arenaUsed_ = 0;  // refused whole: nothing of it stays
      return false;
    }
    std::memcpy(arena_ + arenaUsed_, block + pos, static_cast<std::size_t>(lineLength));
    lines_[lineCount_++] = {static_cast<std::uint16_t>(arenaUsed_), static_cast<std::uint16_t>(lineLength)};
    arenaUsed_ += lineLength;
    // One line end byte ends the line; one more CR or LF directly after it
    // goes with it (CR LF, LF CR).
    pos += lineLength + 1;
    if (pos < length && IsLineEnd(block[pos])) ++pos;
  }
  if (HasInvalidCharacter(block, pos < length ? pos : length)) {
    lineCount_ = arenaUsed_ = 0;
    invalidCharacter_ = true;
    return false;
  }
  if (lineCount_ == 0) return false;
  liveBytes_ = arenaUsed_;

  ParseStartLine(Line(0));
  std::string_view value;
  std::int64_t announced = 0;
  if (FindFieldValue("content-length", value) >= 0 && ReadLength(value, announced)) {
    hasContentLength_ = true;
    contentLength_ = announced;
  }
  JudgeFlags();
  return true;
}

void HttpMessage::ParseStartLine(std::string_view line) {
  std::size_t b = 0;
  std::size_t e = line.size();
  while (b < e && IsWhite(line[b])) ++b;
  while (e > b && IsWhite(line[e - 1])) --e;
  std::size_t pos = b;
  for (int which = 0; which < 3; ++which) {
    const std::size_t start = pos;
    if (which < 2) {
      while (pos < e && !IsSpaceOrTab(line[pos])) ++pos;
    } else {
      pos = e;
    }
    partOffset_[which] = static_cast<std::uint16_t>(start);
    partLength_[which] = static_cast<std::uint16_t>(pos - start);
    while (pos < e && IsSpaceOrTab(line[pos])) ++pos;
  }
}

std::string_view HttpMessage::Line(int index) const {
  if (index < 0 || index >= lineCount_) return {};
  return {arena_ + lines_[index].offset, lines_[index].length};
}

std::string_view HttpMessage::Part(int which) const {
  if (lineCount_ == 0 || which < 0 || which > 2) return {};
  return {arena_ + lines_[0].offset + partOffset_[which], partLength_[which]};
}

int HttpMessage::NextField(std::string_view name, int after, std::string_view& value) const {
  if (name.empty()) return -1;
  // Most lines differ in their first byte: a cheap look at it first (0x20
  // folds letters; what else it folds together the full compare sorts out).
  const unsigned char first = static_cast<unsigned char>(name[0]) | 0x20;
  for (int i = (after < 1 ? 1 : after + 1); i < lineCount_; ++i) {
    const LineRef ref = lines_[i];
    if (ref.length < name.size() || (static_cast<unsigned char>(arena_[ref.offset]) | 0x20) != first) continue;
    const std::string_view line(arena_ + ref.offset, ref.length);
    if (!ascii::StartsWithIgnoreCase(line, name)) continue;
    TextSpan span(line);
    TextSpan found;
    if (span.ExtractValue(found, name, ':', '\r', true)) {
      value = found.view();
      return i;
    }
  }
  return -1;
}

int HttpMessage::FindFieldValue(std::string_view name, std::string_view& out) const {
  return NextField(name, 0, out);
}

int HttpMessage::FindField(std::string_view name, char* out, int size) const {
  std::string_view value;
  const int index = NextField(name, 0, value);
  if (index >= 0 && out != nullptr) TextSpan(value).CopyTo(out, size);
  return index;
}

int HttpMessage::GetField(std::string_view name, std::string& out) const {
  std::string_view value;
  const int index = NextField(name, 0, value);
  if (index >= 0) out.assign(value);
  return index;
}

bool HttpMessage::FieldContains(std::string_view name,
                                std::initializer_list<std::string_view> needles) const {
  std::string_view value;
  for (int i = NextField(name, 0, value); i >= 0; i = NextField(name, i, value)) {
    TextSpan span(value);
    for (std::string_view needle : needles) {
      if (span.FindString(needle, 0, true) >= 0) return true;
    }
  }
  return false;
}

bool HttpMessage::MayBeStoredRule() const { return !HasField("authorization"); }

void HttpMessage::JudgeFlags() {
  mayUseCache_ = MayUseCacheRule();
  mayBeStored_ = MayBeStoredRule();
  rangesPossible_ = RangesPossibleRule();
}

bool HttpMessage::Store(std::string_view text, std::uint16_t& offset) {
  const int n = static_cast<int>(text.size());
  if (n > kArenaSize - liveBytes_) return false;  // would not fit even compacted
  if (n > kArenaSize - arenaUsed_) Compact();
  offset = static_cast<std::uint16_t>(arenaUsed_);
  if (n > 0) std::memcpy(arena_ + offset, text.data(), static_cast<std::size_t>(n));
  arenaUsed_ += n;
  liveBytes_ += n;
  return true;
}

void HttpMessage::Compact() {
  char moved[kArenaSize];
  int used = 0;
  for (int i = 0; i < lineCount_; ++i) {
    std::memcpy(moved + used, arena_ + lines_[i].offset, lines_[i].length);
    lines_[i].offset = static_cast<std::uint16_t>(used);
    used += lines_[i].length;
  }
  std::memcpy(arena_, moved, static_cast<std::size_t>(used));
  arenaUsed_ = used;
  liveBytes_ = used;
}

bool HttpMessage::ReplaceLine(int index, std::string_view text) {
  LineRef& ref = lines_[index];
  if (text.size() <= ref.length) {
    // Fits where the old text was.
    if (!text.empty()) std::memcpy(arena_ + ref.offset, text.data(), text.size());
    liveBytes_ -= ref.length - static_cast<int>(text.size());
    ref.length = static_cast<std::uint16_t>(text.size());
    return true;
  }
  // Does not fit even compacted: the line is kept as it was.
  if (liveBytes_ - ref.length + static_cast<int>(text.size()) > kArenaSize) return false;
  liveBytes_ -= ref.length;
  ref.length = 0;  // the old text is dead from here on
  std::uint16_t offset = 0;
  if (!Store(text, offset)) return false;  // cannot happen after the check above
  lines_[index] = {offset, static_cast<std::uint16_t>(text.size())};
  return true;
}

bool HttpMessage::SetFieldValue(int index, std::string_view value) {
  if (index < 1 || index >= lineCount_) return false;
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
  const std::string_view line = Line(index);
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  char text[kArenaSize];
  if (colon + 2 + value.size() > sizeof text) return false;
  if (!line.empty()) std::memcpy(text, line.data(), colon + 1);
  text[colon + 1] = ' ';
  if (!value.empty()) std::memcpy(text + colon + 2, value.data(), value.size());
  return ReplaceLine(index, std::string_view(text, colon + 2 + value.size()));
}

int HttpMessage::AddField(std::string_view line) {
  if (line.data() == nullptr || lineCount_ < 1 || lineCount_ >= kMaxLines) return -1;
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return -1;
  if (line.empty()) return -1;  // an empty line would end the block
  char text[kArenaSize];
  if (line.size() > sizeof text) return -1;
  if (!line.empty()) std::memcpy(text, line.data(), line.size());
  std::uint16_t offset = 0;
  if (!Store(std::string_view(text, line.size()), offset)) return -1;
  lines_[lineCount_] = {offset, static_cast<std::uint16_t>(line.size())};
  return lineCount_++;
}

std::string_view HttpMessage::FieldName(std::string_view line) {
  if (line.empty() || IsSpaceOrTab(line[0])) return {};
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view name = line.substr(0, colon);
  // The bytes lookups pass over between a name and its colon.
  while (!name.empty() && (IsSpaceOrTab(name.back()) || name.back() == '"')) name.remove_suffix(1);
  return name;
}

int HttpMessage::RemoveField(std::string_view name) {
  int removed = 0;
  int kept = 1;
  bool dropping = false;
  for (int i = 1; i < lineCount_; ++i) {
    const std::string_view line = Line(i);
    const bool continuation = !line.empty() && IsSpaceOrTab(line[0]);
    if (!continuation) {
      dropping = ascii::EqualsIgnoreCase(FieldName(line), name);
      if (dropping) ++removed;
    }
    if (dropping) {
      liveBytes_ -= lines_[i].length;
      continue;
    }
    lines_[kept++] = lines_[i];
  }
  if (lineCount_ > 0) lineCount_ = kept;
  if (removed > 0 && ascii::EqualsIgnoreCase(name, "content-length")) SetContentLength(-1);
  return removed;
}

bool HttpMessage::SetStartLine(std::string_view a, std::string_view b, std::string_view c) {
  const std::size_t n = a.size() + b.size() + c.size() + 2;
  if (n > kHeaderBlockCapacity) return false;
  char text[kArenaSize];  // room for the line and the NUL FormatParts adds
  if (FormatParts(text, sizeof text, a, b, c) < 0) return false;
  const std::string_view line(text, n);
  if (lineCount_ == 0) {
    std::uint16_t offset = 0;
    if (!Store(line, offset)) return false;
    lines_[0] = {offset, static_cast<std::uint16_t>(n)};
    lineCount_ = 1;
  } else if (!ReplaceLine(0, line)) {
    return false;
  }
  partOffset_[0] = 0;
  partLength_[0] = static_cast<std::uint16_t>(a.size());
  partOffset_[1] = static_cast<std::uint16_t>(a.size() + 1);
  partLength_[1] = static_cast<std::uint16_t>(b.size());
  partOffset_[2] = static_cast<std::uint16_t>(a.size() + 2 + b.size());
  partLength_[2] = static_cast<std::uint16_t>(c.size());
  return true;
}

int HttpMessage::Serialize(char* dst, int capacity, const char* target) const {
  if (dst == nullptr || capacity < 3) return -1;
  const int start = FormatStartLine(dst, capacity, target);
  if (start < 0 || start + 2 >= capacity) return -1;
  int used = start;
  if (start > 0) {
    dst[used++] = '\r';
    dst[used++] = '\n';
  }
  for (int i = 1; i < lineCount_; ++i) {
    const int n = lines_[i].length;
    if (used + n + 2 > capacity - 1) return -1;
    std::memcpy(dst + used, arena_ + lines_[i].offset, static_cast<std::size_t>(n));
    used += n;
    dst[used++] = '\r';
    dst[used++] = '\n';
  }
  if (used + 2 > capacity - 1) return -1;
  dst[used++] = '\r';
  dst[used++] = '\n';
  dst[used] = '\0';
  return used;
}

}  // namespace korvane
