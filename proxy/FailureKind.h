#pragma once
// Every refusal and failure the proxy answers for itself, each named once
// (FailureTable.cpp): the status of its page and the page's text, the log
// view's line and the access log's result. BrowserAnswer::Fail sends and
// shows what the row says.

#include <string_view>

#include "log/AccessLog.h"

namespace korvane {

enum class FailureKind {
  // admission and the request itself
  kClientUnknown,       // the browser's address could not be learnt
  kClientNotAllowed,    // the browser's address is not in the client list
  kHeaderUnreadable,    // the request header did not come whole, or in time
  kInvalidCharacter,    // a NUL, or a CR that ends no line, in the request header
  kInvalidRequestLine,  // a request line the server could split otherwise
  kAmbiguousBody,       // a request body framed in two ways
  kUrlUnconvertible,    // the URL could not be converted for the server
  // refusals by the rules
  kDeniedUrl,           // the URL is in the deny list
  kOffline,             // offline mode, and no stored copy answered
  kOfflineQueued,       // the same, the URL waiting in the fetch queue
  kOnlyIfCached,        // "Cache-Control: only-if-cached", and no stored copy answered
  kTunnelPortRefused,   // CONNECT to a port not in TunnelPorts
  kHttpsWithoutConnect, // an https URL asked for as plain HTTP
  kTooManyTunnels,      // MaxTunnels are open
  // the exchange with the server
  kConnectFailed,       // no connection to the server
  kUpstreamConnectFailed,  // no connection to the upstream proxy
  kHeaderNotSent,       // the request header could not be sent
  kBodyNotSent,         // the request body could not be forwarded
  kBodyFramingBroken,   // the request body's chunked framing broke on the way
  kAnswerDefective,     // the answer's header was defective, cut short or late
  kBrowserGone,         // the browser left while the answer was awaited
  kAnswerUndelivered,   // an answer's header (or an interim one) did not reach the browser
  kCopyUnreadable,      // the stored copy chosen could not be read or sent
  // interception
  kConnectInsideInterception,  // CONNECT inside an intercepted connection
  kUntrustedCertificate,       // the server's certificate failed its check
  kTlsFailed,                  // the TLS handshake with the server failed otherwise
};

// One row of the table.
struct FailureRow {
  int status;            // the page's status; 0: no page
  const char* page;      // its text; "%s" stands for the page's detail and "%r"
                         // for the reason, both HTML-escaped
  const char* line;      // the log view's line, or nullptr; "%s" stands for the
                         // line's detail and "%r" for the reason (controls
                         // masked), "%a" for the suffix
  bool separated;        // the line follows the admission separator (no request
                         // header was shown before it)
  AccessResult result;   // written into the record; kNone: left as it is
};

// What a failure names besides its kind.
struct FailureDetail {
  std::string_view page{};    // the page's detail (a URL, a host)
  std::string_view line{};    // the line's detail
  std::string_view suffix{};  // after the line's detail (the attempt it failed in)
  std::string_view reason{};  // why, in the peer's or the library's words
};

const FailureRow& FailureRowOf(FailureKind kind);

// The separator before the admission lines of a refused browser.
extern const char kAdmissionSeparator[];

}  // namespace korvane
