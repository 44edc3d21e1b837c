#pragma once

namespace korvane {

// The seam for work that runs beside the workers for the whole run of the
// service and must never delay a request (the cache's care: its start-up
// walk, eviction, the sweep of stale temporaries). core never links the
// folders that supply such a job; the program registers one with
// ProxyService::SetBackgroundJob before Start.
//
// Threads: Start and Stop are called on the thread that starts and stops the
// service. Start must return at once (the job runs on a thread of its own);
// Stop must return once that thread has ended.

class ProxySettings;

class BackgroundJob {
 public:
  virtual ~BackgroundJob() = default;
  // Called once the listener accepts connections.
  virtual void Start(ProxySettings& settings) = 0;
  // Called after the workers have stopped; safe without Start, and twice.
  virtual void Stop() = 0;
};

}  // namespace korvane
