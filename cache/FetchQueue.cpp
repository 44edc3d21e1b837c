/*
 * Keeps an ordered list of http and https URLs in memory and mirrors it to a file. Add refuses
 * everything until Open has set that file, and both pass URLs through IsQueueable, so a line read
 * from disk meets the same rules as a new one. Add and Remove call WriteLocked under the lock that
 * covers their change, so the file follows the order of the changes. Readers get copies, which
 * stay valid after the lock is released.
 */
#include "cache/FetchQueue.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/AsciiCase.h"

namespace korvane {

std::filesystem::path FetchQueue::FileFor(const std::filesystem::path& profilePath) {
  std::filesystem::path file = profilePath;
  file.replace_extension(kFileSuffix);
  return file;
}

bool FetchQueue::IsQueueable(std::string_view url) {
  const std::size_t scheme = ascii::StartsWithIgnoreCase(url, "http://")    ? 7
                             : ascii::StartsWithIgnoreCase(url, "https://") ? 8
                                                                            : 0;
  if (url.size() > kMaxUrlLength || scheme == 0 || url.size() <= scheme) return false;
  for (unsigned char c : url) {
    // A line break inside a URL would split it into two entries when the file is read back.
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

void FetchQueue::Open(const std::filesystem::path& file) {
  std::vector<std::string> urls;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line) && urls.size() < kMaxUrls;) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (IsQueueable(line) && std::find(urls.begin(), urls.end(), line) == urls.end()) {
      urls.push_back(line);
    }
  }
  // The file is read before the lock is taken, so other threads wait only for the swap.
  std::lock_guard<std::mutex> hold(mutex_);
  file_ = file;
  urls_ = std::move(urls);
}

void FetchQueue::Close() {
  std::lock_guard<std::mutex> hold(mutex_);
  file_.clear();
  urls_.clear();
}

bool FetchQueue::IsOpen() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return !file_.empty();
}

FetchQueue::AddResult FetchQueue::Add(std::string_view url) {
  if (!IsQueueable(url)) return AddResult::kRefused;
  std::lock_guard<std::mutex> hold(mutex_);
  // Fullness is tested before presence: with kMaxUrls entries, even a URL already queued gets
  // kRefused.
  if (file_.empty() || urls_.size() >= kMaxUrls) return AddResult::kRefused;
  if (std::find(urls_.begin(), urls_.end(), url) != urls_.end()) return AddResult::kPresent;
  urls_.emplace_back(url);
  WriteLocked();
  return AddResult::kAdded;
}

bool FetchQueue::Remove(std::string_view url) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = std::find(urls_.begin(), urls_.end(), url);
  // After Close the list is empty, so this return also keeps WriteLocked from running without a
  // file.
  if (found == urls_.end()) return false;
  urls_.erase(found);
  WriteLocked();
  return true;
}

std::vector<std::string> FetchQueue::Urls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return urls_;
}

std::size_t FetchQueue::Count() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return urls_.size();
}

std::string FetchQueue::NextExcept(const std::vector<std::string>& busy) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const std::string& url : urls_) {
    if (std::find(busy.begin(), busy.end(), url) == busy.end()) return url;
  }
  return {};
}

void FetchQueue::SetFetcher(std::function<void()> fetcher) {
  std::lock_guard<std::mutex> hold(mutex_);
  fetcher_ = std::move(fetcher);
}

void FetchQueue::FetchNow() {
  // Called through a copy: a fetcher that used this queue under the non-recursive mutex_ would
  // deadlock.
  std::function<void()> fetcher;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    fetcher = fetcher_;
  }
  if (fetcher) fetcher();
}

// The caller holds mutex_ and has made sure that file_ is set.
bool FetchQueue::WriteLocked() const {
  std::string text;
  for (const std::string& url : urls_) text.append(url).append("\n");
  const std::string temp = file_.string() + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);  // a temporary file left by a crash keeps its mode otherwise
  std::size_t written = 0;
  // A write may take only part of the text; the next one goes on from `written`.
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so the final name never stands for data not yet on disk.
  const bool whole = written == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!whole || std::rename(temp.c_str(), file_.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace korvane
