#pragma once
// The listener thread, the listening socket and the fixed set of workers, each
// on its own thread. Nothing is created per connection.
//
// Lifetimes: a worker thread (or the listener) that is still running after the
// 10-second waits of StopWorkers/StopListener keeps its objects alive (shared
// ownership with the thread) and is left to end on its own; nothing it uses is
// freed under it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/MessageSink.h"
#include "core/ProxyWorker.h"
#include "core/RequestHandler.h"

struct IdleSignal;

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
  // Starts the listener on `port` ("8080" text as stored, converted like atoi)
  // with the given backlog. true thread created, false failed.
  bool StartListener(const std::string& port);
  // true while the listener thread still runs.
  bool IsListening() const;
  // Blocks until the listener has either bound its socket or ended, at most
  // `limit`. Start uses it in place of a fixed pause.
  void WaitListenerReady(std::chrono::milliseconds limit) const;
  // The bound port once listening (useful with port "0"), else 0.
  std::uint16_t ListeningPort() const;

  void StopListener();  // waits at most 10 s
  void StopWorkers();   // aborts every worker, then waits at most 10 s each

  [[nodiscard]] int workerCount() const { return static_cast<int>(workers_.size()); }
  // Worker i (0 <= i < workerCount), for tests and diagnostics.
  ProxyWorker& worker(int i) { return *workers_[i]; }

  // The 10-second limits of StopListener/StopWorkers; tests shorten them.
  static void SetStopLimit(std::chrono::milliseconds limit);

  struct Listener;  // state shared with the listener thread
  struct Slot;      // one worker with its thread

 private:
  std::vector<std::shared_ptr<Slot>> slots_;
  std::vector<std::shared_ptr<ProxyWorker>> workers_;
  std::shared_ptr<Listener> listener_;
  std::shared_ptr<IdleSignal> idle_;  // shared with the workers and the listener
  RequestHandler handler_;
  MessageSink* messageSink_ = nullptr;
};
