#include "http/HeaderReader.h"

#include "base/Clock.h"
#include "http/HttpMessage.h"
#include "net/ByteStream.h"

namespace korvane {

namespace {

// The longest prefix of `n` received bytes that surely belongs to a header
// block not yet complete: it ends before the first line-end pair (CR CR,
// LF LF, LF CR; a CR LF CR LF contains LF CR) that lies wholly inside the
// bytes. Such a pair can still become part of the block's end once more
// bytes arrive, so it must stay queued on the connection.
int SafePrefix(const char* bytes, int n) {
  for (int i = 0; i + 1 < n; ++i) {
    const char a = bytes[i];
    const char b = bytes[i + 1];
    if ((a == '\r' && b == '\r') || (a == '\n' && b == '\n') || (a == '\n' && b == '\r')) {
      // A CR LF CR LF begins one byte before its LF CR.
      return (i > 0 && a == '\n' && bytes[i - 1] == '\r') ? i - 1 : i;
    }
  }
  return n;
}

// Waits until more than `queued` bytes are waiting on `socket`. kComplete
// when more bytes may be there (the next peek decides); kPeerClosed when the
// peer hung up after only the `queued` bytes; kTimedOut when nothing new came
// for the socket's Timeout; kDeadlinePassed at `deadline` (Clock::Now()
// seconds, 0: none); kBrowserGone when `browser` is given and goes away;
// kAborted; kSocketError.
HeaderOutcome WaitForMoreBytes(ByteStream& socket, int queued, std::time_t deadline,
                               ByteStream* browser) {
  StreamWaitTerms terms;
  terms.moreThan = queued;
  terms.clockDeadline = deadline;
  terms.peer = browser;
  switch (socket.Wait(terms)) {
    case StreamWait::kReady: return HeaderOutcome::kComplete;
    // Nothing looked at yet: the next peek sees the close.
    case StreamWait::kHungUp: return queued > 0 ? HeaderOutcome::kPeerClosed : HeaderOutcome::kComplete;
    case StreamWait::kPeerGone: return HeaderOutcome::kBrowserGone;
    case StreamWait::kTimedOut: return HeaderOutcome::kTimedOut;
    case StreamWait::kDeadlinePassed: return HeaderOutcome::kDeadlinePassed;
    case StreamWait::kAborted: return HeaderOutcome::kAborted;
    case StreamWait::kPeerReady:
    case StreamWait::kFailed: break;
  }
  return HeaderOutcome::kSocketError;
}

HeaderOutcome FromTransfer(int result) {
  switch (result) {
    case kPeerClosed: return HeaderOutcome::kPeerClosed;
    case kTimedOut: return HeaderOutcome::kTimedOut;
    case kAborted: return HeaderOutcome::kAborted;
    default: return HeaderOutcome::kSocketError;
  }
}

}  // namespace

HeaderReader::HeaderReader(ByteStream& stream, char* buffer, int capacity, const HeaderWait& wait)
    : stream_(stream),
      buffer_(buffer),
      capacity_(capacity),
      wait_(wait),
      deadline_(wait.deadline),
      preview_(wait.previewed < 0 ? 0 : wait.previewed < capacity ? wait.previewed : capacity) {}

HeaderOutcome HeaderReader::Look(const HttpMessage& message, bool bounded, int& got) {
  got = 0;
  if (preview_ > 0) {
    got = preview_;
    preview_ = 0;
    return HeaderOutcome::kComplete;
  }
  if (bounded) {
    // Waiting here, not inside the peek, keeps the deadlines and the
    // browser in view while nothing arrives.
    const HeaderOutcome waited = WaitForMoreBytes(stream_, queued_, deadline_, wait_.browser);
    if (waited != HeaderOutcome::kComplete) return waited;
  }
  const int n = stream_.Receive(buffer_ + taken_, capacity_ - taken_, kReceivePeek, nullptr);
  if (n == kPeerClosed && taken_ > 0) {
    // Everything the peer sent is in the buffer; it may still be a block.
    blockLength_ = message.FindUnendedBlock(buffer_, taken_);
    return blockLength_ > 0 ? HeaderOutcome::kComplete : HeaderOutcome::kPeerClosed;
  }
  if (n <= 0) return FromTransfer(n);
  got = n;
  return HeaderOutcome::kComplete;
}

// Taking what cannot be behind the block's end makes the next peek wait for
// new bytes (up to the stream's Timeout) instead of seeing old ones.
HeaderOutcome HeaderReader::TakeBlock(const HttpMessage& message) {
  if (buffer_ == nullptr || capacity_ <= 0) return HeaderOutcome::kDefective;
  const bool bounded = wait_.bounded();
  for (;;) {
    int got = 0;
    const HeaderOutcome looked = Look(message, bounded, got);
    if (looked != HeaderOutcome::kComplete || got == 0) return looked;
    if (!anyByte_ && wait_.secondsFromFirstByte > 0) {
      const std::time_t limit = Clock::Now() + wait_.secondsFromFirstByte;
      deadline_ = deadline_ == 0 || limit < deadline_ ? limit : deadline_;
    }
    anyByte_ = true;
    const int seen = taken_ + got;
    const int end = message.FindHeaderEnd(buffer_, seen);
    if (end > 0) {
      const HeaderOutcome took = TakeUpTo(end);
      if (took == HeaderOutcome::kComplete) blockLength_ = end;
      return took;
    }
    const HeaderOutcome bounds = CheckBounds(seen);
    if (bounds != HeaderOutcome::kComplete) return bounds;
    const HeaderOutcome took = TakeUpTo(seen >= 12 ? seen : SafePrefix(buffer_, seen));
    if (took != HeaderOutcome::kComplete) return took;
    queued_ = seen - taken_;
    if (!bounded && queued_ > 0) {
      const HeaderOutcome waited = WaitForMoreBytes(stream_, queued_, 0, nullptr);
      if (waited != HeaderOutcome::kComplete) return waited;
    }
  }
}

HeaderOutcome HeaderReader::TakeUpTo(int end) {
  while (taken_ < end) {
    const int r = stream_.Receive(buffer_ + taken_, end - taken_, 0, nullptr);
    if (r <= 0) return FromTransfer(r);
    taken_ += r;
  }
  return HeaderOutcome::kComplete;
}

HeaderOutcome HeaderReader::CheckBounds(int seen) const {
  // A block longer than the buffer never ends.
  if (seen >= capacity_) return HeaderOutcome::kTooLarge;
  if (deadline_ != 0 && Clock::Now() >= deadline_) return HeaderOutcome::kDeadlinePassed;
  if (wait_.browser != nullptr && !wait_.browser->IsAlive()) return HeaderOutcome::kBrowserGone;
  return HeaderOutcome::kComplete;
}

}  // namespace korvane
