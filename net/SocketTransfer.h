#pragma once

namespace korvane {

// Sending bodies between the worker's connections and from files: the end
// of an answer, sendfile and the relay through pipes.

class ByteStream;
class NetSocket;

// Largest block a body moves in at once (request body, response body,
// discarded bytes, stored copy). Large blocks keep the system calls per
// byte few; memory stays fixed whatever the body's size. Header blocks keep
// to the worker's 8192-byte ioBuffer.
inline constexpr int kBodyBlockSize = 256 * 1024;

// Ends the sending side of the browser's connection once its answer is
// complete: the browser sees the end at once, while the worker still
// publishes the stored copy and writes its log lines before it closes the
// connection.
void EndAnswer(ByteStream& socket);

// Bodies at least this long are relayed through pipes (RelayThroughPipes);
// for shorter ones the extra system calls cost more than the copies.
inline constexpr long long kPipeRelayMinimum = 64 * 1024;

// Sends `count` bytes of the open file `fd`, from its current offset, on
// `socket` without copying them through this process (sendfile). Large
// pieces: a caller that wants full segments corks the socket around it. Waits for
// room the way NetSocket::Send does: one wait slice at a time, at most
// `timeoutSeconds` x 2 slices without progress. false when the file ends
// before `count` bytes, a send fails, the wait runs out or the socket is
// aborted. A stream that is not plain gets the bytes through a buffer
// (SendWhole) instead.
bool SendFileWhole(ByteStream& socket, int fd, long long count, int timeoutSeconds);

// How a relay through pipes ended.
enum class PipeRelayEnd {
  kComplete,     // every byte asked for reached the browser
  kServerEnded,  // the server closed early, failed, went silent or was aborted
  kClientFailed, // sending to the browser failed
  kUnavailable,  // no pipes could be had; nothing was moved
};

// Relays up to `length` body bytes (-1: until the server closes) from
// `server` to `client`, and into the file `fileFd` too when it is >= 0,
// inside the system through this thread's pipes: the bytes never pass
// through this process. Each round takes what the server has (at most a
// pipe's capacity) and sends all of it to the browser before the next round,
// exactly as a relay through a buffer would; the file's copy is written
// beside it by a helper thread, at most two rounds behind, and is
// complete when this returns. The waits and their limits are those of
// NetSocket::Receive (watching `client`) and NetSocket::Send. `relayed`
// counts the bytes that reached the browser.
// A file write that fails clears `fileOk` and writing stops; the browser
// still gets the rest.
PipeRelayEnd RelayThroughPipes(NetSocket& server, NetSocket& client, int fileFd,
                               long long length, long long& relayed, bool& fileOk);

}  // namespace korvane
