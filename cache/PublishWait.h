#pragma once
// The stores whose answer has ended at the browser but whose copy is not in
// place yet: a browser that closes after each answer sees the end before the
// publish runs, and a request for the same URL that it sends at once must
// still be answered from the copy. A look-up asks here whether the URL's
// publish runs, then looks for the copy, and when it found none while the
// publish ran, waits for it to end and looks again
// (CacheEntry::FindStoredCopy).
//
// Only this process's stores are known; they are few at a time (at most one
// per worker), so a look-up is one atomic load while none runs, else one
// lock and a short scan.
//
// Threads: any; one mutex guards the list, a condition tells the waiters.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class PublishWait {
 public:
  // The publish of the copy whose data file is `dataPath` (a full path)
  // from construction to End or destruction; an empty path marks nothing.
  class Running {
   public:
    Running(PublishWait& wait, std::string dataPath);
    ~Running() { End(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    void End();

   private:
    PublishWait& wait_;
    std::string dataPath_;
  };

  PublishWait() = default;
  PublishWait(const PublishWait&) = delete;
  PublishWait& operator=(const PublishWait&) = delete;

  // Whether the copy whose data file is `dataPath` is being published. A
  // look-up asks before it looks at the files: a publish that was running
  // then and is over by the look has put its copy in place, and one that
  // is still running can be waited for.
  [[nodiscard]] bool IsRunning(std::string_view dataPath);
  // Waits until no publish of `dataPath` runs, at most `limit`; true when
  // none runs any more.
  bool WaitForEnd(std::string_view dataPath, std::chrono::milliseconds limit);

 private:
  void Begin(const std::string& dataPath);
  void Finish(const std::string& dataPath);

  std::mutex mutex_;
  std::condition_variable ended_;
  std::vector<std::string> running_;  // guarded by mutex_; a path once per publish
  std::atomic<int> count_{0};         // running_.size(), changed under mutex_
};

// The process-wide list (never destroyed).
PublishWait& GetPublishWait();

}  // namespace korvane
