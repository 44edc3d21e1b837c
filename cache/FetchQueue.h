#pragma once
// The URLs to fetch when the proxy goes online: pages asked for offline that
// had no copy, and pages added for reading later. Kept in a file beside the
// profile (kFileSuffix after the profile's name without its extension: the
// profile korvane.ini keeps korvane.queue), one URL a line in the order they
// came, each URL once. Every change writes the whole file anew through a
// temporary file and a rename, mode 0600, so a crash leaves the old list or
// the new one.
//
// Threads: any; one mutex guards the list and the file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class FetchQueue {
 public:
  static constexpr const char* kFileSuffix = ".queue";
  static constexpr std::size_t kMaxUrls = 10000;
  static constexpr std::size_t kMaxUrlLength = 4096;

  enum class AddResult : int {
    kAdded = 0,
    kPresent = 1,  // already in the queue: nothing changed
    kRefused = 2,  // not an http or https URL, too long, a control byte in it, or the queue is full
  };

  FetchQueue() = default;
  virtual ~FetchQueue() = default;
  FetchQueue(const FetchQueue&) = delete;
  FetchQueue& operator=(const FetchQueue&) = delete;

  // The queue's file for the profile at `profilePath`.
  static std::filesystem::path FileFor(const std::filesystem::path& profilePath);

  // Reads the list from `file` (missing: empty) and keeps writing there.
  void Open(const std::filesystem::path& file);
  // Forgets the file and the list.
  void Close();
  bool IsOpen() const;

  AddResult Add(std::string_view url);
  // True when `url` was in the queue.
  bool Remove(std::string_view url);
  std::vector<std::string> Urls() const;
  std::size_t Count() const;
  // The first URL not in `busy`, or empty.
  std::string NextExcept(const std::vector<std::string>& busy) const;

  // What asks the fetcher to go through the queue now (set by the fetcher
  // while it runs; empty: none); FetchNow calls it, with no lock held.
  void SetFetcher(std::function<void()> fetcher);
  void FetchNow();

  // Whether `url` may be queued (see kRefused).
  static bool IsQueueable(std::string_view url);

 private:
  bool WriteLocked() const;

  mutable std::mutex mutex_;
  // guarded by mutex_:
  std::filesystem::path file_;
  std::vector<std::string> urls_;
  std::function<void()> fetcher_;
};

}  // namespace korvane
