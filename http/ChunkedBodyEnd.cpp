#include "http/ChunkedBodyEnd.h"

namespace korvane {

namespace {
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::size_t ChunkedBodyEnd::Feed(const char* bytes, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    if (state_ == State::kDone) return i;
    if (state_ == State::kInvalid) return n;
    if (state_ == State::kData) {
      const std::uint64_t take = remaining_ < n - i ? remaining_ : n - i;
      remaining_ -= take;
      i += static_cast<std::size_t>(take);
      if (remaining_ == 0) state_ = State::kDataCr;
      continue;
    }
    TakeFramingByte(bytes[i]);
    ++i;
    // The body ends after the byte that completed it.
    if (state_ == State::kDone) return i;
    if (state_ == State::kInvalid) return n;
  }
  return n;
}

void ChunkedBodyEnd::TakeSizeByte(char c) {
  const int v = HexValue(c);
  if (v >= 0) {
    sizeSeen_ = true;
    // Leading zeros are part of the number's text, not of its size; more
    // than 15 digits after them cannot be a real chunk size.
    if (remaining_ == 0 && v == 0) return;
    if (++valueDigits_ > 15) {
      state_ = State::kInvalid;
      return;
    }
    remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(v);
  } else if (!sizeSeen_) {
    state_ = State::kInvalid;
  } else if (c == '\n') {
    state_ = remaining_ == 0 ? State::kTrailerLineStart : State::kData;
  } else {
    state_ = State::kExtension;  // ';' extensions, blanks, the CR
  }
}

void ChunkedBodyEnd::TakeFramingByte(char c) {
  switch (state_) {
    case State::kSize:
      TakeSizeByte(c);
      break;
    case State::kExtension:
      if (c == '\n') state_ = remaining_ == 0 ? State::kTrailerLineStart : State::kData;
      break;
    case State::kDataCr:
      if (c == '\r') {
        state_ = State::kDataLf;
      } else {
        state_ = c == '\n' ? State::kSize : State::kInvalid;
        sizeSeen_ = false;
        valueDigits_ = 0;
      }
      break;
    case State::kDataLf:
      state_ = c == '\n' ? State::kSize : State::kInvalid;
      sizeSeen_ = false;
      valueDigits_ = 0;
      break;
    case State::kTrailerLineStart:
      if (c == '\r') {
        state_ = State::kFinalLf;
      } else {
        state_ = c == '\n' ? State::kDone : State::kTrailerLine;
      }
      break;
    case State::kTrailerLine:
      if (c == '\n') state_ = State::kTrailerLineStart;
      break;
    case State::kFinalLf:
      state_ = c == '\n' ? State::kDone : State::kInvalid;
      break;
    case State::kData:
    case State::kDone:
    case State::kInvalid:
      break;  // not framing bytes: Feed handles these states itself
  }
}

}  // namespace korvane
