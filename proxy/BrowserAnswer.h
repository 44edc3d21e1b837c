#pragma once
// The browser's side of one request: whether any byte of an answer has gone
// to it yet, and the proxy's own error pages, which are sent only while
// nothing has (a page after part of an answer would be taken for body bytes).
//
// One object per connection, on the worker's thread; not thread safe.

#include <string>

class ProxyWorker;

class BrowserAnswer {
 public:
  explicit BrowserAnswer(ProxyWorker& worker) : worker_(worker) {}
  BrowserAnswer(const BrowserAnswer&) = delete;
  BrowserAnswer& operator=(const BrowserAnswer&) = delete;

  // Sends the error page with `code` and `message` on the browser's
  // connection, unless an answer has started.
  void SendError(int code, const std::string& message);
  void SendError(int code, const char* message);

  // Called once the first byte of an answer (a stored copy, a forwarded
  // header) is about to go to the browser.
  void MarkStarted() { started_ = true; }
  bool started() const { return started_; }

  // The error pages' Content-Type.
  static constexpr const char kPageContentType[] = "text/html";
  // The status of the error page sent (0: none) and its bytes (0 when its
  // sending failed), for the request's record.
  int pageStatus() const { return pageStatus_; }
  long long pageBytes() const { return pageBytes_; }

 private:
  ProxyWorker& worker_;
  bool started_ = false;
  int pageStatus_ = 0;
  long long pageBytes_ = 0;
};
