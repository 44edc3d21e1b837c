#pragma once
// The one record a request leaves: made when the request is taken, filled in
// along the way (result, status, bytes, peer, content type), and finished
// once at the request's way out, which counts it for the status page and
// metrics (ProxyStats) and writes its access log line.
//
// A recorder belongs to one request on one worker thread; a handed-over one
// (HandOver) to whoever ends the answer.

#include <chrono>
#include <memory>
#include <string>

#include "log/AccessLog.h"

namespace korvane {

class AccessLog;
class ProxyStats;

class RequestRecorder {
 public:
  // Starts the clock: the record's time is now (wall clock, milliseconds).
  RequestRecorder();
  RequestRecorder(const RequestRecorder&) = delete;
  RequestRecorder& operator=(const RequestRecorder&) = delete;

  AccessRecord record;

  // Sets the elapsed time, then counts the record in `stats` (when given)
  // and writes it to `log` (when given and open). Only the first call has
  // any effect.
  void Finish(ProxyStats* stats, AccessLog* log);
  bool finished() const { return finished_; }

  // For an answer that outlives the worker's part of the request (an open
  // tunnel): a recorder with this record and start time, finished later
  // where the answer ends; this one counts as finished from now on.
  std::shared_ptr<RequestRecorder> HandOver();

 private:
  std::chrono::steady_clock::time_point started_;
  bool finished_ = false;
};

}  // namespace korvane
