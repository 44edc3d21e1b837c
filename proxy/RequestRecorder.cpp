/*
 * Times one request and delivers its record once: the constructor takes a wall-clock start for the
 * record and a steady one for the duration, and finished_ makes later Finish calls return at once.
 */
#include "proxy/RequestRecorder.h"

#include "proxy/ProxyStats.h"

namespace korvane {

RequestRecorder::RequestRecorder() : started_(std::chrono::steady_clock::now()) {
  record.startMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
}

std::shared_ptr<RequestRecorder> RequestRecorder::HandOver() {
  auto out = std::make_shared<RequestRecorder>();
  out->record = record;
  // Replaces the new recorder's own start, so the elapsed time still counts from when the request
  // was taken.
  out->started_ = started_;
  finished_ = true;
  return out;
}

void RequestRecorder::Finish(ProxyStats* stats, AccessLog* log) {
  if (finished_) return;
  finished_ = true;
  record.elapsedMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started_)
                             .count();
  if (stats != nullptr) stats->RecordRequest(record);
  if (log != nullptr) log->Write(record);
}

}  // namespace korvane
