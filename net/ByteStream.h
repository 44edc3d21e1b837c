#pragma once
// One connection's bytes as the request road reads and writes them. A plain
// socket (NetSocket) is one; a stream layered over a socket (an encrypted
// session) is another, and stands in for the socket wherever the road reads,
// writes or waits.
//
// The calls move blocks, never single bytes, so one virtual call per block is
// all the seam costs. Transfers the system makes without copying through this
// process (sendfile, splice, tee) bypass the stream: they are taken only
// when Plain() gives the socket itself, so that bytes that must pass through
// the stream (to be encrypted, or decrypted) always do.
//
// Threads: as NetSocket. One thread uses a stream at a time; Abort-like
// shutdowns from other threads end the owner's waits at once (kAborted).

#include <chrono>
#include <ctime>

namespace korvane {

// Results of Send and Receive (counts >= 0 are byte counts).
enum TransferResult : int {
  kPeerClosed = 0,     // Receive: the peer closed the connection
  kSocketError = -1,   // an error other than would-block, or the peer socket went away
  kTimedOut = -2,      // would-block for the whole Timeout
  kAborted = -3,       // the socket was aborted (the owner is shutting down)
};

using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;

// Receive flag: look at the data without consuming it.
inline constexpr int kReceivePeek = 0x2;  // MSG_PEEK on Linux

class ByteStream;
class NetSocket;

// How a wait of a stream ended.
enum class StreamWait {
  kReady,           // ready: for reading, more bytes than `moreThan` wait (or
                    // nothing can be waited on and the next call decides);
                    // for writing, there is room
  kHungUp,          // reading: the peer closed or failed and no more came
  kPeerReady,       // the watched peer has bytes to read (peerSpeaks)
  kPeerGone,        // the watched peer was reset or failed, or closed where
                    // it may not half-close (see NetSocket::SetPeerMayHalfClose)
  kTimedOut,        // nothing for `timeoutSeconds` (x 2 wait slices)
  kDeadlinePassed,  // `until` or `clockDeadline` passed
  kAborted,         // the stream was aborted (the owner is shutting down)
  kFailed,          // the wait itself failed
};

// What one Wait waits for and for how long.
struct StreamWaitTerms {
  // Room to write, instead of bytes to read.
  bool writable = false;
  // Reading: ready only once more than this many bytes wait (a reader that
  // peeks has looked at these already).
  int moreThan = 0;
  // The wait's time-out in seconds, counted as seconds x 2 wait slices
  // (NetSocket::WaitSlice) the way Send and Receive count theirs. -1: the
  // stream's Timeout (NetSocket::TimeoutSeconds); 0: none (then `until`
  // bounds the wait).
  int timeoutSeconds = -1;
  // A steady-clock deadline; the default bounds nothing.
  std::chrono::steady_clock::time_point until{};
  // A deadline in Clock::Now() seconds, looked at after each quiet slice;
  // 0: none.
  std::time_t clockDeadline = 0;
  // Watched while waiting: when it goes away the wait ends with kPeerGone.
  ByteStream* peer = nullptr;
  // The peer's own bytes end the wait too (kPeerReady): who speaks first.
  bool peerSpeaks = false;
};

class ByteStream {
 public:
  ByteStream() = default;
  virtual ~ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;

  // One read or write of up to `length` bytes, waiting for readiness as long
  // as the stream's Timeout allows: the count, or kPeerClosed (reading),
  // kSocketError, kTimedOut, kAborted. While waiting, a `peer` that is no
  // longer alive ends the wait with kSocketError. `flags`: kReceivePeek for
  // Receive, 0 otherwise.
  virtual int Send(const void* data, int length, int flags = 0, ByteStream* peer = nullptr) = 0;
  virtual int Receive(void* buffer, int capacity, int flags = 0, ByteStream* peer = nullptr) = 0;
  // Waits as `terms` says without moving a byte. A stream that holds bytes of
  // its own already (decrypted ahead) counts them as waiting.
  virtual StreamWait Wait(const StreamWaitTerms& terms) = 0;
  // Ends the sending side: the peer reads the end once what was sent has
  // arrived; reading goes on.
  virtual void ShutdownSend() = 0;

  // The socket itself when the stream's bytes are the connection's bytes
  // (sendfile and splice may move them), nullptr otherwise.
  virtual NetSocket* Plain() = 0;
  [[nodiscard]] bool IsPlain() { return Plain() != nullptr; }

  // The descriptor of the connection underneath (kNoSocket when none): for
  // watching it (an event loop, a peer's hang-up) and for socket options.
  // Reading or writing it directly bypasses the stream.
  [[nodiscard]] virtual SocketHandle Descriptor() const = 0;
  // Gives the connection up without closing it, for a hand-over (a tunnel's
  // relay, the park): the caller owns the descriptor from now on. A stream
  // that cannot be carried on by its bare descriptor (one with a session of
  // its own) gives kNoSocket and stays as it is; the caller then closes it.
  [[nodiscard]] virtual SocketHandle Release() = 0;

  // true open (data waiting or not), false closed by the peer, failed or not
  // open (a half-close counts as open where PeerMayHalfClose()).
  [[nodiscard]] virtual bool IsAlive() const = 0;
  [[nodiscard]] virtual bool PeerMayHalfClose() const = 0;
  [[nodiscard]] virtual bool IsOpen() const = 0;
  [[nodiscard]] virtual bool IsAborted() const = 0;
  // Bytes the stream holds already that the descriptor no longer shows
  // (decrypted ahead). Whoever watches the bare descriptor for readability
  // must not wait while there are any.
  [[nodiscard]] virtual int BytesAhead() const { return 0; }
};

}  // namespace korvane
