/*
 * Passes whole copies to one background thread through a bounded queue. Offer and Withdraw change
 * the queue under the mutex and run the callback of a job they took out after releasing it. Run
 * pops from the front, stores through StoreNow without the lock, then counts the job as ended.
 * WaitIdle returns when offered_ and done_ are equal.
 */
#include "cache/StoreQueue.h"

#include <system_error>
#include <utility>

#include "cache/CacheFile.h"
#include "cache/CacheStore.h"

namespace korvane {

StoreQueue::~StoreQueue() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  // Run returns only once jobs_ is empty, so the join also waits for the jobs still queued; Take
  // accepts no more once stop_ is set.
  queued_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool StoreQueue::Offer(Job& job) {
  const std::size_t bytes = job.header.size() + job.body.size();
  Job replaced;
  const bool taken = Take(job, bytes, replaced);
  // The older answer's mark ends once the newer one's stands in for it (in
  // the queue, or with the caller).
  EndReplaced(replaced);
  if (taken) queued_.notify_one();
  return taken;
}

void StoreQueue::Withdraw(const CacheEntry& entry) {
  Job replaced;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    TakeOutWaiting(entry, replaced);
  }
  EndReplaced(replaced);
}

void StoreQueue::TakeOutWaiting(const CacheEntry& entry, Job& replaced) {
  if (jobs_.empty() || entry.relDataPath.empty()) return;
  const std::string path = entry.cacheDir + entry.relDataPath;
  for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
    if (it->entry == nullptr || it->entry->cacheDir + it->entry->relDataPath != path) continue;
    // A job that Run has popped is no longer in jobs_ and is not found here; Run gives back its
    // bytes itself.
    waitingBytes_ -= it->header.size() + it->body.size();
    replaced = std::move(*it);
    jobs_.erase(it);
    return;
  }
}

void StoreQueue::EndReplaced(Job& replaced) {
  if (replaced.entry == nullptr) return;
  if (replaced.done) replaced.done(false, *replaced.entry);
  replaced = Job{};
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Take counted this job in offered_, so it has to count as done although it did not run, or
    // WaitIdle would not return.
    ++done_;
  }
  ran_.notify_all();
}

bool StoreQueue::Take(Job& job, std::size_t bytes, Job& replaced) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stop_) return false;
  // A job of the same copy that still waits would put the older answer in
  // place after this one (or after the caller's own store of it, when this
  // one is refused): this one takes its place.
  if (job.entry != nullptr) TakeOutWaiting(*job.entry, replaced);
  // waitingBytes_ still includes the running job, jobs_ does not: with 700 KiB being stored and
  // nothing waiting, an offer of 400 KiB is refused, as 1100 exceeds 1024.
  if (jobs_.size() >= kMaxWaiting || waitingBytes_ + bytes > kMaxWaitingBytes) return false;
  if (!started_) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    started_ = true;
  }
  jobs_.push_back(std::move(job));
  waitingBytes_ += bytes;
  ++offered_;
  return true;
}

void StoreQueue::WaitIdle() {
  std::unique_lock<std::mutex> hold(mutex_);
  ran_.wait(hold, [this] { return done_ == offered_; });
}

bool StoreQueue::StoreNow(std::string_view header, std::string_view body, CacheEntry& entry) {
  const WholeStore whole = StoreWholeCopy(header, body, entry);
  if (whole != WholeStore::kTakeNamedWay) return whole == WholeStore::kStored;
  CacheFile file;
  if (!StartStoring(header.data(), header.size(), entry, file, nullptr)) return false;
  const bool written = body.empty() || file.WriteBlock(body.data(), body.size());
  return FinishStoring(file, written);
}

void StoreQueue::Run() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    queued_.wait(hold, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing waits any more
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    hold.unlock();
    const bool stored = StoreNow(job.header, job.body, *job.entry);
    if (job.publishing) job.publishing->End();
    if (job.done) job.done(stored, *job.entry);
    const std::size_t bytes = job.header.size() + job.body.size();
    // Frees the strings and what done captured before the job counts as ended, so they are gone
    // when WaitIdle returns.
    job = Job{};
    hold.lock();
    waitingBytes_ -= bytes;
    ++done_;
    ran_.notify_all();
  }
}

StoreQueue& GetStoreQueue() {
  static StoreQueue* const queue = new StoreQueue;
  return *queue;
}

}  // namespace korvane
