#pragma once

namespace korvane {

// Sending a whole block on a stream over a non-blocking socket. One Send may take only
// part of a block when the peer reads slowly; that is progress, not an
// error, so the rest is sent until all of it went or a send fails.

class ByteStream;

// true when all `length` bytes were sent; false on an error, a time-out, an
// abort or a `peer` that went away (the bytes sent so far stay sent).
[[nodiscard]] bool SendWhole(ByteStream& socket, const char* data, int length,
                             ByteStream* peer = nullptr);
// As SendWhole, with `flags` for every send (MSG_MORE: more follows at once;
// a stream that is not a plain socket ignores them).
[[nodiscard]] bool SendWholeWith(ByteStream& socket, const char* data, int length, int flags);

}  // namespace korvane
