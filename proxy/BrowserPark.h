#pragma once
// Where a browser connection waits for a request header without holding a
// worker: a kept-open connection between its requests, and a new connection
// whose first header has not arrived when a worker takes it (a browser's
// preconnect sends nothing for a long time). The event loop watches it,
// looks at what arrives (a peek: nothing is taken off the connection) and
// hands the connection back to the workers (WorkerPool::Offer) once a whole
// request header is there.
//
// A kept connection is closed instead when it stays silent for the idle
// limit (KeepAliveIdle), when a header that has begun is not complete within
// the header limit (Timeout), when the header outgrows the header buffer,
// when the browser leaves (or half-closes in the middle of a header), and
// when the loop stops. A new connection has
// Timeout for its whole header, from the moment it was parked, on the
// process clock (Clock::Now, whole seconds): when that has passed it is
// handed back all the same (as it is when it half-closes in the middle of
// its header), and the worker that takes it answers at once as it answers a
// header that did not come in time, or closes it when not a byte came.
//
// While part of a header waits, the socket's receive low-water mark is set
// one byte above what is there, so the loop wakes only for new bytes; it is
// set back before the connection goes to a worker.
//
// Threads: Park from any thread; everything else runs on the loop thread.

#include <chrono>
#include <ctime>

#include "net/NetSocket.h"

namespace korvane {

class EventLoop;
class WorkerPool;

class BrowserPark {
 public:
  // What the bytes waiting on a connection make of the next request.
  enum class Ahead {
    kComplete,  // a whole header block is there
    kPartial,   // part of one (or nothing yet)
    kClosed,    // the browser closed or the connection failed
    kTooLarge,  // the buffer is full and the header has not ended
  };

  struct Limits {
    std::chrono::milliseconds idle;    // silence before a request begins
    std::chrono::milliseconds header;  // from the first byte to the header's end
    // A new connection: the Clock::Now() second by which its whole header
    // must be there, after which it goes back to the workers unfinished;
    // 0 for a kept connection.
    std::time_t wholeBy = 0;
  };

  // Looks (without waiting, without taking) at the bytes waiting on
  // `handle`, using `buffer` of `capacity` bytes; `seen` receives their count.
  static Ahead LookAhead(SocketHandle handle, char* buffer, int capacity, int& seen);

  // Parks `handle` (owned from now on: closed or offered to `pool`). false
  // when the loop is not running; the handle is closed then.
  static bool Park(EventLoop& loop, WorkerPool& pool, SocketHandle handle, Limits limits);
};

}  // namespace korvane
