#include "proxy/ChunkedBodyEnd.h"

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
    const char c = bytes[i];
    switch (state_) {
      case State::kSize: {
        const int v = HexValue(c);
        if (v >= 0) {
          // More than 15 hex digits cannot be a real chunk size.
          if (++sizeDigits_ > 15) {
            state_ = State::kInvalid;
            return n;
          }
          remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(v);
        } else if (sizeDigits_ == 0) {
          state_ = State::kInvalid;
          return n;
        } else if (c == '\n') {
          state_ = remaining_ == 0 ? State::kTrailerLineStart : State::kData;
        } else {
          state_ = State::kExtension;  // ';' extensions, blanks, the CR
        }
        ++i;
        break;
      }
      case State::kExtension:
        if (c == '\n') state_ = remaining_ == 0 ? State::kTrailerLineStart : State::kData;
        ++i;
        break;
      case State::kData: {
        const std::uint64_t take = remaining_ < n - i ? remaining_ : n - i;
        remaining_ -= take;
        i += static_cast<std::size_t>(take);
        if (remaining_ == 0) state_ = State::kDataCr;
        break;
      }
      case State::kDataCr:
        if (c == '\r') {
          state_ = State::kDataLf;
        } else if (c == '\n') {
          state_ = State::kSize;
          sizeDigits_ = 0;
        } else {
          state_ = State::kInvalid;
          return n;
        }
        ++i;
        break;
      case State::kDataLf:
        if (c != '\n') {
          state_ = State::kInvalid;
          return n;
        }
        state_ = State::kSize;
        sizeDigits_ = 0;
        ++i;
        break;
      case State::kTrailerLineStart:
        ++i;
        if (c == '\r') {
          state_ = State::kFinalLf;
        } else if (c == '\n') {
          state_ = State::kDone;
          return i;
        } else {
          state_ = State::kTrailerLine;
        }
        break;
      case State::kTrailerLine:
        if (c == '\n') state_ = State::kTrailerLineStart;
        ++i;
        break;
      case State::kFinalLf:
        ++i;
        if (c == '\n') {
          state_ = State::kDone;
          return i;
        }
        state_ = State::kInvalid;
        return n;
      case State::kDone:
        return i;
      case State::kInvalid:
        return n;
    }
  }
  return n;
}
