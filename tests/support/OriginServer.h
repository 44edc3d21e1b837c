// A scripted origin server for end-to-end tests.
//
// It listens on 127.0.0.1 with a port the system picks, reads one request per
// connection (header block plus a Content-Length body; further ones when the
// reply says the connection stays open), records it, and answers
// with whatever the test's script returns for it: a whole reply, a reply cut
// after K bytes, a reply that stops half-way until the test releases it, or
// silence with the connection held open. Every connection runs on its own
// thread, so a silent connection never holds up the next one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace korvane::ktest {

// One request as the origin received it.
struct OriginRequest {
  std::string head;  // request line through the blank line, as received
  std::string body;  // the Content-Length bytes that followed, or a chunked body
  std::string method, target, version;
  bool complete = false;  // header and announced body all arrived
  int onConnection = 0;   // 0 for a connection's first request, 1 for the next, ...

  // Value of the first field called `name` (case ignored), or "" when absent.
  std::string Field(std::string_view name) const;
  bool HasField(std::string_view name) const;
  // Number of lines in the head that begin with `name:` (case ignored).
  int CountFields(std::string_view name) const;
  // The "N" of a "Range: bytes=N-" field, or -1 when there is none.
  long RangeStart() const;
};

// What the origin does with one connection.
struct OriginReply {
  static constexpr size_t kAll = static_cast<size_t>(-1);

  std::string bytes;         // status line, fields, blank line and body
  size_t sendLimit = kAll;   // send only this many bytes, then close: a break
  size_t pauseAt = kAll;     // after this many bytes wait for ReleasePause()
  bool holdOpen = false;     // after sending, stay silent until the peer leaves
  bool resetOnClose = false; // close with a reset instead of a FIN
  bool keepOpen = false;     // after a whole reply, read the next request on the connection
  // The first `dripCount` bytes go one at a time, `beforeDrip` called before
  // each (a test paces the drip there and moves its clock); it returns false
  // to stop sending.
  size_t dripCount = 0;
  std::function<bool()> beforeDrip;

  // 200 with `body`; with `withLength` a Content-Length field is added, else the
  // body ends when the connection closes. `fields` are extra lines, each ending
  // in CR LF.
  static OriginReply Ok(std::string_view body, bool withLength = true,
                        std::string_view fields = "");
  // A reply made of `status` ("206 Partial Content"), the field lines and body.
  static OriginReply Make(std::string_view status, std::string_view fields,
                          std::string_view body);
  // Holds the connection open and sends nothing.
  static OriginReply Silence();
};

// Builds answers to "Range: bytes=N-" requests for a resource.
struct RangeReplies {
  // 206 with Content-Range bytes N-(len-1)/len and Content-Length.
  static OriginReply Single(std::string_view resource, long start,
                            std::string_view fields = "");
  // 206 multipart/x-byteranges with one part from `start`.
  static OriginReply Multipart(std::string_view resource, long start,
                               std::string_view boundary = "THIS_STRING_SEPARATES",
                               bool withLength = true);
  // 416 Requested Range Not Satisfiable.
  static OriginReply NotSatisfiable(std::string_view resource);
};

class OriginServer {
 public:
  // Called once per connection with the request and its 0-based number.
  using Script = std::function<OriginReply(const OriginRequest&, int index)>;

  explicit OriginServer(Script script);
  ~OriginServer();
  OriginServer(const OriginServer&) = delete;
  OriginServer& operator=(const OriginServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string Url(std::string_view path) const;

  std::vector<OriginRequest> Requests() const;
  int ConnectionCount() const;
  // Waits until `n` connections have been accepted; false after `limit`.
  bool WaitForConnections(int n, std::chrono::milliseconds limit =
                                     std::chrono::seconds(20)) const;
  // Waits until a reply is held at its pauseAt mark.
  bool WaitPaused(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits until `n` replies are held at their pauseAt marks at once.
  bool WaitPausedCount(int n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Lets every paused reply continue.
  void ReleasePause();
  // Waits until every connection handled so far has ended.
  bool WaitIdle(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  Script script_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::vector<OriginRequest> requests_;
  std::vector<std::thread> connectionThreads_;
  std::vector<int> openFds_;
  int connections_ = 0;
  int active_ = 0;
  int paused_ = 0;
  bool released_ = false;
  bool stopping_ = false;
};

}  // namespace korvane::ktest
