#pragma once
// The browser's side of one request: whether any byte of an answer has gone
// to it yet, and the proxy's own error pages, which are sent only while
// nothing has (a page after part of an answer would be taken for body bytes).
//
// It also keeps what the connection does after the answer: with keep-alive
// on and wanted by the browser, an answer whose end the browser can tell
// leaves the connection open for the next request; every other answer (an
// error page among them) ends it.
//
// One object per connection, on the worker's thread; not thread safe.

#include <string>
#include <string_view>
#include <utility>

#include "proxy/FailureKind.h"

namespace korvane {

class HttpMessage;
class ProxyWorker;

class BrowserAnswer {
 public:
  explicit BrowserAnswer(ProxyWorker& worker) : worker_(worker) {}
  BrowserAnswer(const BrowserAnswer&) = delete;
  BrowserAnswer& operator=(const BrowserAnswer&) = delete;

  // A new request on the connection: no answer has started. `keepAlive`
  // is the KeepAlive setting, `browserWants` whether the request asks for
  // the connection to stay open.
  void BeginRequest(bool keepAlive, bool browserWants);

  // Sends the error page with `code` and `message` on the browser's
  // connection, unless an answer has started. The page says
  // "Connection: close", and the connection ends after it.
  void SendError(int code, const std::string& message);
  void SendError(int code, const char* message);
  // The request's record: Fail writes a failure's result into it (nullptr:
  // none). Gives the record tracked before, for a request served inside
  // another's (in an intercepted connection) to put it back when it ends.
  AccessRecord* Track(AccessRecord* record) { return std::exchange(record_, record); }
  // Names a refusal or failure as its row in the failure table says: its
  // page (sent as SendError sends it), its log view line and its result in
  // the record.
  void Fail(FailureKind kind, const FailureDetail& detail = {});

  // Called once the first byte of an answer (a stored copy, a forwarded
  // header) is about to go to the browser.
  void MarkStarted() { started_ = true; }
  bool started() const { return started_; }

  // Prepares an answer header for the browser. With keep-alive off: its
  // Connection value becomes "close" (the line is appended when missing),
  // nothing else changes. With keep-alive on: the hop-by-hop fields are
  // removed and "Connection: keep-alive" or "Connection: close" appended,
  // keep-alive only when the browser wants it and `delimited` (the browser
  // can tell where the body ends without the connection's close). Fails
  // (false) only when the line does not fit; the connection then ends.
  bool SetConnectionField(HttpMessage& answer, bool delimited);
  // The same for an answer header built as text (a 304 or a range answer
  // from a stored copy) to `request`'s method: with keep-alive on it is
  // rewritten, delimited when its body is empty or has a Content-Length;
  // with keep-alive off it stays as it is (the connection then ends).
  void SetConnectionField(std::string& header, std::string_view method);
  // The connection ends after this answer (it failed part-way, or left
  // bytes of the request unread).
  void EndConnection() { persists_ = false; }
  // Whether the connection carries another request after this answer.
  [[nodiscard]] bool persists() const { return persists_; }
  [[nodiscard]] bool keepAlive() const { return keepAlive_; }
  // The error pages' Content-Type.
  static constexpr const char kPageContentType[] = "text/html";
  // The status of the error page sent (0: none) and its bytes (0 when its
  // sending failed), for the request's record.
  int pageStatus() const { return pageStatus_; }
  long long pageBytes() const { return pageBytes_; }

 private:
  ProxyWorker& worker_;
  AccessRecord* record_ = nullptr;
  bool started_ = false;
  bool keepAlive_ = false;
  bool browserWants_ = false;
  bool persists_ = false;
  int pageStatus_ = 0;
  long long pageBytes_ = 0;
};

}  // namespace korvane
