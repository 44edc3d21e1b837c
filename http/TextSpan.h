#pragma once
// A non-owning view of bytes that live in somebody else's buffer, with the
// scanning operations header parsing needs: cut one line out of a block, find
// a word or a byte with or without regard to letter case, pull out the value
// of a "name, separator, value" text, copy the view into a fixed buffer.
//
// A span never allocates and never writes into the bytes it views. It is
// valid only while the viewed buffer lives and is not changed; callers keep
// spans on the stack for the duration of one operation.
//
// Letter case is folded byte by byte for the ASCII letters only; there is no
// multi-byte awareness.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

class TextSpan {
 public:
  TextSpan() = default;
  // As Assign(text, count).
  TextSpan(const char* text, int count) { Assign(text, count); }
  explicit TextSpan(std::string_view text) { Assign(text); }

  // The span becomes empty: no data, length 0.
  void Clear() {
    data_ = nullptr;
    length_ = 0;
  }

  // text null: empty. count > 0: views `count` bytes without looking at them.
  // count <= 0: views the NUL-terminated text.
  void Assign(const char* text, int count);
  // Views `text` (a span with length 0 when `text` is empty).
  void Assign(std::string_view text);

  // Views one line of `text`: the first byte is always taken, then bytes up
  // to (not including) the first `stopA`, `stopB` or NUL, or until `limit`
  // bytes are viewed. A text that begins with a stop byte gives a span of
  // exactly that byte; a text that begins with NUL gives length 0.
  void ScanLine(const char* text, char stopA, char stopB, int limit);

  // The byte at `index`, or 0 outside the span.
  [[nodiscard]] char CharAt(int index) const;

  // Copies min(size - 1, length) bytes and a terminating NUL into `dst` and
  // returns the count copied. An empty span (or size < 1) leaves `dst`
  // untouched and returns 0. A longer span is cut.
  int CopyTo(char* dst, int size) const;

  // Index of the first match of `needle` at or after `start`, or -1. An
  // empty needle, a needle longer than the span or a start at or beyond the
  // end gives -1.
  [[nodiscard]] int FindString(std::string_view needle, int start, bool ignoreCase) const;
  // Index of the first byte equal to `c` at or after `start`, or -1.
  [[nodiscard]] int FindChar(char c, int start, bool ignoreCase) const;
  // True when `a` and `b` hold the same bytes, ASCII letter case aside.
  [[nodiscard]] static bool EqualsIgnoreCase(std::string_view a, std::string_view b);

  // Finds the first occurrence of `name` anywhere in the span, then `sep`
  // after it with only blanks (TAB, LF, CR, space, '"') between them, skips
  // blanks after `sep`, and takes the value up to the next TAB, CR, LF, NUL,
  // '"' or `stop`. true with `out` viewing the value, or false (out
  // unchanged) when any step fails or only blanks follow the separator.
  bool ExtractValue(TextSpan& out, std::string_view name, char sep, char stop,
                   bool ignoreCase) const;
  // As ExtractValue; on success `out` is replaced by the value's bytes, on
  // failure it is left unchanged.
  bool ExtractValueText(std::string& out, std::string_view name, char sep, char stop,
                       bool ignoreCase) const;

  [[nodiscard]] const char* data() const { return data_; }
  [[nodiscard]] int length() const { return length_; }
  [[nodiscard]] bool empty() const { return data_ == nullptr || length_ <= 0; }
  // The viewed bytes; valid as long as the span is.
  [[nodiscard]] std::string_view view() const {
    return empty() ? std::string_view() : std::string_view(data_, static_cast<std::size_t>(length_));
  }

 private:
  const char* data_ = nullptr;  // first viewed byte, not owned; may be null
  std::int32_t length_ = 0;     // number of viewed bytes
};

}  // namespace korvane
