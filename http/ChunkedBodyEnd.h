#pragma once
// Finds where a body in chunked transfer coding ends, while the bytes pass
// through unchanged. The relay feeds it every block it forwards; once the
// last chunk (size 0) and the trailer lines up to the blank line have gone
// by, the body is complete and the relay stops waiting for the server, which
// may keep its connection open after the body.
//
// Only the framing is read: chunk sizes in hexadecimal (any number of
// leading zeros, at most 15 digits after them), chunk extensions
// (ignored up to the line end), the CR LF after each chunk's data and the
// trailer section. Bytes that do not fit the framing make it Invalid; the
// relay then falls back to waiting for the server to close.
//
// One object per transfer, on the worker's stack; not thread safe.

#include <cstddef>
#include <cstdint>

namespace korvane {

class ChunkedBodyEnd {
 public:
  enum class State {
    kSize,        // reading hex digits of a chunk size
    kExtension,   // after the size, up to LF
    kData,        // inside chunk data
    kDataCr,      // expecting the CR after chunk data
    kDataLf,      // expecting the LF after chunk data
    kTrailerLineStart,  // at the start of a trailer line (or the final blank line)
    kTrailerLine,       // inside a trailer line, up to LF
    kFinalLf,           // saw CR of the final blank line, expecting LF
    kDone,
    kInvalid,
  };

  // Feeds `n` bytes. Returns the count of them that belong to the body: `n`
  // while the body goes on (or the framing is invalid), fewer when the body
  // ended inside this block.
  std::size_t Feed(const char* bytes, std::size_t n);

  [[nodiscard]] bool done() const { return state_ == State::kDone; }
  [[nodiscard]] bool invalid() const { return state_ == State::kInvalid; }
  // The last chunk (size 0) has gone by; only its trailer, or the blank
  // line, may still be missing. A close from here on loses no body bytes.
  [[nodiscard]] bool lastChunkSeen() const {
    return state_ == State::kTrailerLineStart || state_ == State::kTrailerLine ||
           state_ == State::kFinalLf || state_ == State::kDone;
  }

 private:
  // One byte of the framing (every state but kData, kDone and kInvalid).
  void TakeFramingByte(char c);
  void TakeSizeByte(char c);

  State state_ = State::kSize;
  std::uint64_t remaining_ = 0;  // data bytes left in the current chunk
  int sizeSeen_ = false;   // hex digits of the current size line
  int valueDigits_ = 0;  // the same after its leading zeros
};

}  // namespace korvane
