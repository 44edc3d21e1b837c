#pragma once
// The listening socket and the fixed set of workers, each on its own thread;
// idle workers accept their connections themselves (see AcceptPoint).
// Nothing is created per connection.
//
// Lifetimes: a worker thread that is still running after the 10-second waits
// of StopWorkers keeps its objects alive (shared ownership with the thread)
// and is left to end on its own; nothing it uses is freed under it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/AcceptPoint.h"
#include "core/MessageSink.h"
#include "core/ProxyWorker.h"
#include "core/RequestHandler.h"

namespace korvane {

class WorkerPool {
 public:
  WorkerPool();
  virtual ~WorkerPool();  // StopWorkers, then the listener without waiting
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // What every worker runs per connection; set before StartWorkers.
  void SetRequestHandler(RequestHandler handler);
  // Where the stop time-out message goes (stderr when none is set).
  void SetMessageSink(MessageSink* sink);

  // true started, false failed (workers already present, or a thread failed; workers
  // started before a failure stay until StopWorkers).
  bool StartWorkers(int n);
  // Opens the listening socket on `port` ("8080" text as stored) and lets
  // the workers accept from it. false only when a listener is already present or
  // the system refused its descriptors; a port that cannot be bound (taken,
  // or text that is no port) gives true and IsListening() false.
  bool StartListener(const std::string& port);
  // true while the listening socket takes connections.
  bool IsListening() const;
  // Why the last StartListener could not bind: the system's error number
  // (EADDRINUSE a port in use, EADDRNOTAVAIL an address this computer does
  // not have, EACCES a port it may not use), EINVAL for text that is no
  // port (the settings take no such text), 0 when it bound.
  [[nodiscard]] int ListenError() const { return listenError_; }
  // The bound port once listening (useful with port "0"), else 0.
  std::uint16_t ListeningPort() const;
  // Hands a browser connection back to the next idle worker (a connection
  // that waited elsewhere for its next request), with what it needs to go
  // on (`carried`, may be null: see ProxyWorker::carried). It must be in
  // the mode an accepted one has (non-blocking, as AcceptPoint::TryAccept
  // gives it): the worker takes it as it is. The pool owns both from now
  // on; without a listener the connection is closed.
  void Offer(SocketHandle handle, std::unique_ptr<CarriedState> carried = nullptr);

  // Stops taking connections; connections waiting in the system's queue or
  // in the hand-back queue are dropped without a response.
  void StopListener();
  void StopWorkers();   // aborts every worker, then waits at most 10 s each

  [[nodiscard]] int workerCount() const { return static_cast<int>(workers_.size()); }
  // Worker i (0 <= i < workerCount), for tests and diagnostics.
  ProxyWorker& worker(int i) { return *workers_[i]; }

  // The 10-second limits of StopListener/StopWorkers; tests shorten them.
  static void SetStopLimit(std::chrono::milliseconds limit);
  static std::chrono::milliseconds StopLimit();

  struct Slot;  // one worker with its thread
  struct HeapCare;

 private:
  std::vector<std::shared_ptr<Slot>> slots_;
  std::vector<std::shared_ptr<ProxyWorker>> workers_;
  std::shared_ptr<AcceptPoint> point_;  // shared with the workers watching it
  // handler_, counting the workers that are busy with a connection.
  RequestHandler CountedHandler() const;

  RequestHandler handler_;
  std::shared_ptr<HeapCare> heapCare_;  // shared with the workers
  MessageSink* messageSink_ = nullptr;
  int listenError_ = 0;
};

}  // namespace korvane
