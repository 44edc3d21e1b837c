#include "cache/PublishWait.h"

#include <algorithm>

namespace korvane {

PublishWait::Running::Running(PublishWait& wait, std::string dataPath)
    : wait_(wait), dataPath_(std::move(dataPath)) {
  if (!dataPath_.empty()) wait_.Begin(dataPath_);
}

void PublishWait::Running::End() {
  if (dataPath_.empty()) return;
  wait_.Finish(dataPath_);
  dataPath_.clear();
}

void PublishWait::Begin(const std::string& dataPath) {
  std::lock_guard<std::mutex> hold(mutex_);
  running_.push_back(dataPath);
  count_.fetch_add(1);
}

void PublishWait::Finish(const std::string& dataPath) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = std::find(running_.begin(), running_.end(), dataPath);
    if (it != running_.end()) {
      running_.erase(it);
      count_.fetch_sub(1);
    }
  }
  ended_.notify_all();
}

bool PublishWait::IsRunning(std::string_view dataPath) {
  // Most look-ups meet no publish at all: they take no lock. A publish
  // that began before the request was sent is counted by then (the
  // browser saw its answer end after Begin).
  if (count_.load() == 0) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  return std::find(running_.begin(), running_.end(), dataPath) != running_.end();
}

bool PublishWait::WaitForEnd(std::string_view dataPath, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  return ended_.wait_for(hold, limit, [&] {
    return std::find(running_.begin(), running_.end(), dataPath) == running_.end();
  });
}

PublishWait& GetPublishWait() {
  static PublishWait* const wait = new PublishWait;
  return *wait;
}

}  // namespace korvane
