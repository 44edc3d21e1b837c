#include "proxy/RequestRecorder.h"

#include "proxy/ProxyStats.h"

RequestRecorder::RequestRecorder() : started_(std::chrono::steady_clock::now()) {
  record.startMillis = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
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
