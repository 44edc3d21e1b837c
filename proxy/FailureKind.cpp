#include "proxy/FailureKind.h"

#include <array>
#include <cstddef>

namespace korvane {

// 21 "≡" and CR LF: opens the admission lines of a refused browser.
const char kAdmissionSeparator[] = "≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡≡\r\n";

namespace {

struct Entry {
  FailureKind kind;
  FailureRow row;
};

constexpr AccessResult kLeft = AccessResult::kNone;
constexpr AccessResult kDenied = AccessResult::kDenied;

// The order of FailureKind: FailureRowOf finds a row by its place.
constexpr Entry kTable[] = {
    {FailureKind::kClientUnknown,
     {503, "Client address unknown.", "-- Request from unknown address\r\n", true, kDenied}},
    {FailureKind::kClientNotAllowed,
     {503, "Client address is not allowed.", "-- Request from unregisterd address(%s)\r\n", true,
      kDenied}},
    {FailureKind::kHeaderUnreadable, {500, "Cannot parse HTTP request header.", nullptr, false, kLeft}},
    {FailureKind::kInvalidCharacter,
     {400, "Invalid character in request header.", nullptr, false, kLeft}},
    {FailureKind::kInvalidRequestLine, {400, "Invalid request line.", nullptr, false, kLeft}},
    {FailureKind::kAmbiguousBody, {400, "Ambiguous request body length.", nullptr, false, kLeft}},
    {FailureKind::kUrlUnconvertible, {500, "Cannot convert request header.", nullptr, false, kLeft}},
    {FailureKind::kDeniedUrl,
     {503, "URL <STRONG>%s</STRONG> found in deny address list.<BR>Request rejected.",
      "-- Request rejected (deny address) [%s]\r\n", false, kDenied}},
    {FailureKind::kOffline,
     {503, "<STRONG>OFF-Line mode</STRONG> : Cannot connect to server <STRONG>%s</STRONG>.",
      "-- Can not connect to server (Offline mode)\r\n", false, kLeft}},
    {FailureKind::kOfflineQueued,
     {503,
      "<STRONG>OFF-Line mode</STRONG> : Cannot connect to server <STRONG>%s</STRONG>."
      "<BR>This page will be fetched when Korvane goes online "
      "(<A HREF=\"http://korvane/queue\">fetch queue</A>).",
      "-- Can not connect to server (Offline mode)\r\n", false, kLeft}},
    {FailureKind::kOnlyIfCached,
     {404, "Cache is not available. (\"Cache-Control: only-if-cached\" specified)",
      "-- Can not connect to server (Cache-Control: only-if-cached)\r\n", false, kLeft}},
    {FailureKind::kTunnelPortRefused,
     {403, "Tunnel to port <STRONG>%s</STRONG> is not allowed.",
      "-- Tunnel rejected (port not allowed) [%s]\r\n", false, kDenied}},
    // Sending it on as plain HTTP would put the request on the wire
    // unencrypted, to a port that expects TLS.
    {FailureKind::kHttpsWithoutConnect,
     {501,
      "URL <STRONG>%s</STRONG> is an https URL.<BR>Use CONNECT (set the proxy for HTTPS too); "
      "it is not sent in plain text.",
      "-- Request rejected (https without CONNECT) [%s]\r\n", false, kLeft}},
    {FailureKind::kTooManyTunnels,
     {503, "Too many tunnels.", "-- Tunnel rejected (too many tunnels) [%s]\r\n", false, kLeft}},
    {FailureKind::kConnectFailed,
     {504, "Cannot connect to server <STRONG>%s</STRONG>.", "-- Can not connect to server [%s]%a.\r\n",
      false, kLeft}},
    {FailureKind::kUpstreamConnectFailed,
     {504, "Cannot connect to upper proxy server <STRONG>%s</STRONG>.",
      "-- Can not connect to upper proxy server [%s]%a.\r\n", false, kLeft}},
    {FailureKind::kHeaderNotSent,
     {502, "Can not send HTTP request header.", "-- Can not send request header%a.\r\n", false,
      kLeft}},
    {FailureKind::kBodyNotSent,
     {502, "Cannot send HTTP request body.", "-- Can not send request body\r\n", false, kLeft}},
    // The server read the start of a body that cannot end where we think.
    {FailureKind::kBodyFramingBroken,
     {400, "Ambiguous request body length.", "-- Can not send request body\r\n", false, kLeft}},
    {FailureKind::kAnswerDefective,
     {502, "Received defective HTTP response header, or response timeout.",
      "-- Can not parse response header%a.\r\n", false, kLeft}},
    // Nobody waits for the answer any more: no page.
    {FailureKind::kBrowserGone, {0, nullptr, "-- Browser went away\r\n", false, kLeft}},
    // The browser has the start of an answer: no page can follow.
    {FailureKind::kAnswerUndelivered,
     {0, nullptr, "-- Cannot send response header.\r\n", false, kLeft}},
    {FailureKind::kCopyUnreadable,
     {500, "Can not load cached response.", "-- Send cache [%s], or read-cache Failed\r\n", false,
      kLeft}},
    // Inside an intercepted connection every URL is https; a tunnel within
    // it is not opened.
    {FailureKind::kConnectInsideInterception,
     {405, "CONNECT inside an intercepted connection is not served.", nullptr, false, kLeft}},
    {FailureKind::kUntrustedCertificate,
     {502, "The certificate of <STRONG>%s</STRONG> cannot be trusted (%r).",
      "-- Server certificate not trusted [%s] (%r)\r\n", false, kLeft}},
    {FailureKind::kTlsFailed,
     {502, "Cannot make a TLS connection to server <STRONG>%s</STRONG> (%r).",
      "-- TLS handshake with server failed [%s] (%r)\r\n", false, kLeft}},
};

constexpr bool InKindOrder() {
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    if (static_cast<std::size_t>(kTable[i].kind) != i) return false;
  }
  return std::size(kTable) == static_cast<std::size_t>(FailureKind::kTlsFailed) + 1;
}
static_assert(InKindOrder(), "one row per FailureKind, in its order");

}  // namespace

const FailureRow& FailureRowOf(FailureKind kind) {
  return kTable[static_cast<std::size_t>(kind)].row;
}

}  // namespace korvane
