#pragma once
// Taking one header block off a stream: the stream waits (within the
// bounds of a HeaderWait), this reader looks at the bytes that came (a peek,
// so that what follows the block stays queued), takes exactly the block and
// leaves the parsing to its message (HttpMessage::ReadHeaderWithin).

#include <ctime>

namespace korvane {

class ByteStream;
class HttpMessage;

// Size of a header block on the wire, and of every caller's read buffer.
inline constexpr int kHeaderBlockCapacity = 8192;

// How one read of a header block ended.
enum class HeaderOutcome {
  kComplete,          // a whole block was taken off the connection and parsed
  kPeerClosed,        // the peer closed before the block was complete
  kSocketError,       // a receive failed
  kTimedOut,          // no new byte arrived for the socket's Timeout
  kDeadlinePassed,    // the overall deadline of HeaderWait passed
  kAborted,           // the socket was aborted (the owner is shutting down)
  kTooLarge,          // the block filled the buffer without an end
  kDefective,         // Parse refused the block (begins with a blank line,
                      // does not fit the storage)
  kInvalidCharacter,  // a NUL, or a CR that ends no line, in the block
  kBrowserGone,       // the watched browser connection was reset or failed
};

// Bounds of one ReadHeader beyond the socket's per-byte Timeout. The default
// bounds nothing: the read waits as long as bytes keep coming.
struct HeaderWait {
  // Give up at this time (Clock::Now() seconds); 0: no deadline. For an
  // answer: the time the request was sent plus Timeout.
  std::time_t deadline = 0;
  // Give up this many seconds after the first byte arrived; 0: no limit.
  // For a request: Timeout.
  int secondsFromFirstByte = 0;
  // Watched while waiting (the browser while the server is awaited): when
  // it is reset or fails, the read ends with kBrowserGone. An orderly close
  // counts only when the socket does not allow half-closes (see
  // NetSocket::SetPeerMayHalfClose).
  ByteStream* browser = nullptr;
  // The first `previewed` bytes of the buffer are what a look (a peek) at
  // the stream has just found waiting there, still on the connection: the
  // read takes them as its first look instead of waiting and looking again.
  int previewed = 0;

  [[nodiscard]] bool bounded() const {
    return deadline != 0 || secondsFromFirstByte > 0 || browser != nullptr;
  }
};

class HeaderReader {
 public:
  // Reads from `stream` into `buffer` (`capacity` bytes) within `wait`.
  HeaderReader(ByteStream& stream, char* buffer, int capacity, const HeaderWait& wait);
  HeaderReader(const HeaderReader&) = delete;
  HeaderReader& operator=(const HeaderReader&) = delete;

  // Takes one block off the stream, its end as `message` finds it
  // (FindHeaderEnd, or FindUnendedBlock once the peer closed): kComplete
  // with the block's bytes at the start of the buffer (blockLength()), or
  // how the read ended otherwise. Nothing is parsed.
  HeaderOutcome TakeBlock(const HttpMessage& message);
  [[nodiscard]] int blockLength() const { return blockLength_; }
  // Whether any byte at all came: a connection that closed or timed out
  // before one is no request.
  [[nodiscard]] bool sawAnyByte() const { return anyByte_; }

 private:
  // Looks at the bytes waiting beyond those taken (the preview first, then
  // a peek, after a wait when `bounded`): kComplete with their count in
  // `got`, or how the read ended; kComplete with `got` 0 when the peer
  // closed after a block the buffer holds whole (blockLength_ set).
  HeaderOutcome Look(const HttpMessage& message, bool bounded, int& got);
  // Takes bytes that a peek showed until `taken_` reaches `end`.
  HeaderOutcome TakeUpTo(int end);
  // Whether the bounds ended the read after a peek without the block's end.
  HeaderOutcome CheckBounds(int seen) const;

  ByteStream& stream_;
  char* const buffer_;
  const int capacity_;
  const HeaderWait wait_;
  std::time_t deadline_;
  int taken_ = 0;   // bytes taken off the connection; all belong to the block
  int queued_ = 0;  // bytes seen but left on the connection
  int preview_ = 0;  // bytes of the buffer a look found before the read began
  int blockLength_ = 0;
  bool anyByte_ = false;
};

}  // namespace korvane
