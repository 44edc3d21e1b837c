#pragma once
// Sending a whole block on a non-blocking socket. One Send may take only
// part of a block when the peer reads slowly; that is progress, not an
// error, so the rest is sent until all of it went or a send fails.

class NetSocket;

// Largest block a body moves in at once (request body, response body,
// discarded bytes, stored copy). Large blocks keep the system calls per
// byte few; memory stays fixed whatever the body's size. Header blocks keep
// to the worker's 8192-byte ioBuffer.
inline constexpr int kBodyBlockSize = 256 * 1024;

// true when all `length` bytes were sent; false on an error, a time-out, an
// abort or a `peer` that went away.
bool SendWhole(NetSocket& socket, const char* data, int length, NetSocket* peer = nullptr);

// Sends `count` bytes of the open file `fd`, from its current offset, on
// `socket` without copying them through this process (sendfile). Waits for
// room the way NetSocket::Send does: one wait slice at a time, at most
// `timeoutSeconds` x 2 slices without progress. false when the file ends
// before `count` bytes, a send fails, the wait runs out or the socket is
// aborted.
bool SendFileWhole(NetSocket& socket, int fd, long long count, int timeoutSeconds);
