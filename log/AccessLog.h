#pragma once
// The access log: one line per request, in the native form that log
// analysers read for caching proxies:
//
//   time.millis elapsed_ms client_ip RESULT/status bytes method URL - HIERARCHY/peer type
//
// e.g. "1766239200.123    180 127.0.0.1 TCP_MISS/200 5120 GET http://h/ - HIER_DIRECT/h text/html".
// An answer that broke off after it began has "_ABORTED" after its result
// ("TCP_MISS_ABORTED/200").
// time is when the transfer ended, in seconds since 1970 (UTC) with
// milliseconds, and never goes back from one line to the next (a line
// written later carries at least the time of the line before), so the
// lines are in time order; elapsed is right-aligned in six columns as the
// analysers expect; a missing peer or content type is "-". Every field is
// one word: a blank or control byte in a field becomes %XX, and the content
// type keeps only its media type (the parameters after ';' are dropped). A
// URL's password is masked as in the log file, and its query (from the '?'
// on) is left out unless the query rule says to keep it. Lines end with LF.
//
// Threads: any. One mutex serialises writers; each line is one write(2) to a
// file opened for appending, so another program reading the file always sees
// whole lines. Reopen (after logrotate moved the file; SIGHUP) closes and
// opens the same name again.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace korvane {

// The decision a request ended with.
enum class AccessResult : int {
  kHit,                // answered from a stored copy
  kMiss,               // forwarded, no usable copy
  kRefreshUnmodified,  // a stored copy revalidated with 304 and sent
  kRefreshModified,    // a stored copy revalidated and replaced by a new answer
  kDenied,             // refused: deny list, unregistered client
  kOfflineHit,         // answered from a stored copy in offline mode
  kTunnel,             // a CONNECT tunnel
  kNone,               // an error: no answer from the cache or the network
};

// How the answer was fetched.
enum class AccessHierarchy : int {
  kDirect,  // from the origin server
  kParent,  // through the upstream proxy
  kNone,    // not fetched from the network
};

struct AccessRecord {
  std::int64_t startMillis = 0;    // when the request was taken, ms since 1970 (UTC)
  std::int64_t elapsedMillis = 0;  // from taking the request to its end
  std::int64_t EndMillis() const { return startMillis + elapsedMillis; }
  std::string clientIp;
  AccessResult result = AccessResult::kNone;
  bool aborted = false;    // the answer broke off after it began: "_ABORTED" follows the result
  int status = 0;          // the status sent to the browser; 0: none
  std::int64_t bytes = 0;  // bytes sent to the browser, header included
  std::string method;
  std::string url;
  AccessHierarchy hierarchy = AccessHierarchy::kNone;
  std::string peer;         // the host contacted (origin or upstream); empty: none
  std::string contentType;  // of the answer; empty: none
};

// "TCP_HIT", "TCP_MISS", ..., "NONE".
std::string_view AccessResultName(AccessResult result);
// "HIER_DIRECT", "FIRSTUP_PARENT", "HIER_NONE".
std::string_view AccessHierarchyName(AccessHierarchy hierarchy);
// The whole line, LF included, with the record's end as its time; the URL's
// query only when `withQuery`.
std::string FormatAccessLine(const AccessRecord& record, bool withQuery = false);

class AccessLog {
 public:
  AccessLog() = default;
  virtual ~AccessLog();  // Close
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Opens `fileName` for appending (created when missing); a relative name
  // is taken below `baseDirectory` (empty: the working directory). An empty
  // name closes the log and returns false (the access log is off).
  bool Open(const std::string& fileName, const std::string& baseDirectory);
  // Opens the same file again (true when open afterwards); nothing when
  // Open was never successful.
  bool Reopen();
  void Close();
  bool IsOpen() const;
  // The full name opened, empty when none.
  std::string FileName() const;

  // Whether a line keeps the URL's query, asked at each line (the service
  // reads [Logfile] AccessLogQueries there). None set: queries are left out.
  void SetQueryRule(std::function<bool()> keepQueries);

  // One line; nothing when the log is not open. Write errors are swallowed.
  void Write(const AccessRecord& record);

 private:
  mutable std::mutex mutex_;
  int fd_ = -1;           // guarded by mutex_
  std::string fileName_;  // guarded by mutex_
  std::int64_t lastMillis_ = 0;  // guarded by mutex_: the time of the last line written
  std::function<bool()> keepQueries_;  // set before the first line
};

}  // namespace korvane
