#pragma once
// The log file: comma-separated lines, each "YYYY/MM/DD,HH:MM:SS,<text>" in
// local time, appended and written through at once (one write per line, so
// other processes reading the file always see whole lines). A URL's password
// (user:password@) is masked in every line.
//
// Threads: any. One lock serialises the lines; a writer waits at most 10 s for
// it and otherwise drops its line. Nothing is ever reported to the writer.

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane {

// Where a transfer's answer came from, as its log file line's last letter.
enum class TransferSource : int {
  kNetwork = 0,  // "N": from the network, not stored
  kCache = 1,    // "R": read from a stored copy
  kStored = 2,   // "W": from the network, and written into the cache
};

class ProxyLog {
 public:
  ProxyLog();
  virtual ~ProxyLog();  // CloseLog
  ProxyLog(const ProxyLog&) = delete;
  ProxyLog& operator=(const ProxyLog&) = delete;

  // Opens `fileName` for appending (created when missing, content kept).
  // True when open.
  bool OpenLog(const std::string& fileName);
  bool IsOpen() const;
  // One stamped line; nothing when the file is not open.
  void WriteLine(std::string_view text);
  // "method,url,status,letter": the letter of `source` (any value that is
  // none of them writes "W").
  void WriteTransfer(std::string_view method, std::string_view url, std::string_view status,
                     TransferSource source);
  void CloseLog();

  // The lock wait (10 s); tests shorten it.
  void SetLockWait(std::chrono::milliseconds wait) { lockWait_ = wait; }
  // The line lock itself, for tests that hold it to show the time-out.
  std::recursive_timed_mutex& lineLock() { return lineLock_; }

 private:
  std::atomic<int> fd_{-1};  // written under lineLock_; read by IsOpen without it
  std::recursive_timed_mutex lineLock_;
  std::chrono::milliseconds lockWait_{10000};
  // "YYYY/MM/DD,HH:MM:SS," in front of every line.
  static constexpr std::size_t kStampLength = 20;
  // The stamp of the second stampTime_, formatted once; under lineLock_.
  std::string stamp_;
  std::time_t stampTime_ = 0;
};

}  // namespace korvane
