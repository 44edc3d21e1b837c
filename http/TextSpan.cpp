/*
 * Implements a pointer-and-length view and the searches header parsing runs on it. The Assign
 * overloads and ScanLine set the view, and the searches return indexes into it or -1. ExtractValue
 * builds on FindString and FindChar and hands back a second view into the same buffer, so its
 * result lives no longer than that buffer; ExtractValueText copies the bytes instead. Lengths are
 * kept as 32-bit values, which is why longer inputs are cut at INT_MAX.
 */
#include "http/TextSpan.h"

#include <climits>
#include <cstring>

#include "base/AsciiCase.h"

namespace korvane {

namespace {

// ASCII-only folding, the same in every locale.
inline unsigned char Fold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// TAB, LF, CR, space and the double quotation mark.
inline bool IsBlank(char c) {
  // Since the quotation mark counts as a blank, a quoted value such as max-age="60" is read as 60.
  return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '"';
}

}  // namespace

bool TextSpan::EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return ascii::EqualsIgnoreCase(a, b);
}

void TextSpan::Assign(const char* text, int count) {
  if (text == nullptr) {
    Clear();
  } else if (count > 0) {
    data_ = text;
    length_ = count;
  } else {
    // With NUL as both stop bytes the scan runs to the terminator, so the text must have one.
    ScanLine(text, '\0', '\0', INT_MAX);
  }
}

void TextSpan::Assign(std::string_view text) {
  if (text.data() == nullptr) {
    Clear();
    return;
  }
  data_ = text.data();
  length_ = text.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                            : static_cast<std::int32_t>(text.size());
}

void TextSpan::ScanLine(const char* text, char stopA, char stopB, int limit) {
  if (text == nullptr) {
    Clear();
    return;
  }
  data_ = text;
  length_ = 0;
  // The first byte is taken before any stop byte is tested, so a blank line
  // (a text that begins with CR or LF) gives a span of that one byte.
  while (text[length_] != '\0' && length_ < limit) {
    ++length_;
    // For "abc" and limit 2 the loop ends here with length 2, before text[2] is read.
    if (length_ >= limit) break;  // never look at a byte beyond the limit
    const char c = text[length_];
    if (c == stopA || c == stopB) break;
  }
}

char TextSpan::CharAt(int index) const {
  if (empty() || index < 0 || index >= length_) return '\0';
  return data_[index];
}

int TextSpan::CopyTo(char* dst, int size) const {
  if (empty() || dst == nullptr || size < 1) return 0;
  // One byte is kept for the NUL: a size of 4 and a span of 10 bytes copy 3.
  const int n = size - 1 < length_ ? size - 1 : length_;
  std::memcpy(dst, data_, static_cast<std::size_t>(n));
  dst[n] = '\0';
  return n;
}

int TextSpan::FindString(std::string_view needle, int start, bool ignoreCase) const {
  const int m = needle.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX
                                                                 : static_cast<int>(needle.size());
  if (empty() || m < 1 || m > length_ || start >= length_) return -1;
  if (start < 0) start = 0;
  const auto* hay = reinterpret_cast<const unsigned char*>(data_);
  const auto* pat = reinterpret_cast<const unsigned char*>(needle.data());
  if (!ignoreCase) {
    for (int p = start; p <= length_ - m; ++p) {
      // The window covers just the positions where the whole needle still fits: with length 10, m
      // 3 and p 0 it is 8 bytes, positions 0 to 7. This keeps the memcmp below inside the span.
      const void* hit = std::memchr(hay + p, pat[0], static_cast<std::size_t>(length_ - m - p + 1));
      if (hit == nullptr) return -1;
      // Jumps to the candidate; if the comparison fails, the loop's own increment moves one byte
      // past it.
      p = static_cast<int>(static_cast<const unsigned char*>(hit) - hay);
      if (std::memcmp(hay + p, pat, static_cast<std::size_t>(m)) == 0) return p;
    }
    return -1;
  }
  const unsigned char first = Fold(pat[0]);
  for (int p = start; p <= length_ - m; ++p) {
    if (Fold(hay[p]) != first) continue;
    int k = 1;
    while (k < m && Fold(hay[p + k]) == Fold(pat[k])) ++k;
    if (k == m) return p;
  }
  return -1;
}

int TextSpan::FindChar(char c, int start, bool ignoreCase) const {
  if (empty() || start >= length_) return -1;
  if (start < 0) start = 0;
  const auto* hay = reinterpret_cast<const unsigned char*>(data_);
  if (!ignoreCase) {
    const void* hit =
        std::memchr(hay + start, static_cast<unsigned char>(c), static_cast<std::size_t>(length_ - start));
    return hit == nullptr ? -1 : static_cast<int>(static_cast<const unsigned char*>(hit) - hay);
  }
  const unsigned char want = Fold(static_cast<unsigned char>(c));
  for (int i = start; i < length_; ++i) {
    if (Fold(hay[i]) == want) return i;
  }
  return -1;
}

bool TextSpan::ExtractValue(TextSpan& out, std::string_view name, char sep, char stop,
                            bool ignoreCase) const {
  if (empty()) return false;
  // Only the first occurrence of the name is tried. In "max-ages=5, max-age=60" the "s" before the
  // separator ends the search with false.
  const int p = FindString(name, 0, ignoreCase);
  if (p < 0) return false;
  const int nameEnd = p + static_cast<int>(name.size());
  // In "private, max-age = 60, x" the name is at 9, nameEnd is 16 and the separator is at 17; the
  // blank at 18 is skipped and the value "60" starts at 19.
  const int q = FindChar(sep, nameEnd, false);
  if (q < 0) return false;
  for (int i = nameEnd; i < q; ++i) {
    if (!IsBlank(data_[i])) return false;
  }
  for (int k = q + 1; k < length_ && data_[k] != '\0'; ++k) {
    if (IsBlank(data_[k])) continue;
    int j = 0;
    while (j < length_ - k) {
      const char c = data_[k + j];
      // A space does not end the value, so inner and trailing spaces stay in it: "60 ," gives "60
      // " with the space.
      if (c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == '"' || c == stop) break;
      ++j;
    }
    // Reached with j at 0 when the first non-blank byte is the stop byte, as in "max-age=,": an
    // empty value counts as a failure.
    if (j < 1) return false;
    out.data_ = data_ + k;
    out.length_ = j;
    return true;
  }
  return false;
}

bool TextSpan::ExtractValueText(std::string& out, std::string_view name, char sep, char stop,
                                 bool ignoreCase) const {
  TextSpan value;
  if (!ExtractValue(value, name, sep, stop, ignoreCase)) return false;
  out.assign(value.data_, static_cast<std::size_t>(value.length_));
  return true;
}

}  // namespace korvane
