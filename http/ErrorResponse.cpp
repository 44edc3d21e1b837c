#include "http/ErrorResponse.h"

#include <cstdio>

#include "base/Clock.h"
#include "net/ByteStream.h"
#include "net/SendWhole.h"
#include "http/HttpDate.h"
#include "http/HttpResponse.h"

namespace korvane {

namespace {

struct Reason {
  int code;
  std::string_view text;
};

// "Moved Parmanently" is the proxy's own spelling and stays so.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Parmanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// Ends inside an open heading: BuildErrorResponse adds the status line and the closing tag, so the
// three pieces must be changed together.
constexpr std::string_view kPageStart =
    "<HTML><HEAD><TITLE>Proxy Error</TITLE></HEAD>\r\n<BODY>\r\n<P>\r\n<H2>Proxy Error - ";
constexpr std::string_view kPageEnd =
    "\r\n<BR>\r\n<HR>\r\n<EM>Korvane 1.20 - Personal HTTP proxy</EM><BR>\r\n</P>\r\n</BODY></HTML>";

}  // namespace

// An unlisted code gives an empty view. Otherwise the view points at a string literal and stays
// valid for the whole run.
std::string_view StatusReason(int code) {
  for (const Reason& r : kReasons) {
    if (r.code == code) return r.text;
  }
  return {};
}

void StatusReason(int code, std::string& out) { out.assign(StatusReason(code)); }

// On false, `response` and `body` may be partly filled.
bool BuildErrorResponse(int code, const char* message, std::time_t now, HttpResponse& response,
                       std::string& body) {
  const std::string_view reason = StatusReason(code);
  if (!response.SetStatusLine("HTTP/1.0", code, reason)) return false;
  char statusLine[64];
  // The page heading repeats this line. A negative length must stop here, before the cast to
  // std::size_t turns it into a huge count.
  const int statusLength = response.FormatStartLine(statusLine, sizeof statusLine, nullptr);
  if (statusLength < 0) return false;

  // Text left in the caller's string would otherwise be sent with the page and counted in its
  // length.
  body.clear();
  body.append(kPageStart).append(statusLine, static_cast<std::size_t>(statusLength)).append("</H2><BR>\r\n");
  // Null leaves this line out; an empty message still adds the break.
  if (message != nullptr) body.append(message).append("<BR>\r\n");
  body.append(kPageEnd);

  char date[40];
  if (FormatHttpDate(now, date, sizeof date) == 0) return false;
  // "Date: ", at most 39 characters of date and the terminator take 46 of these 80 bytes.
  char line[80];
  std::snprintf(line, sizeof line, "Date: %s", date);
  if (response.AddField(line) < 0) return false;
  if (response.AddField("Content-Type: text/html") < 0) return false;
  std::snprintf(line, sizeof line, "Content-Length: %zu", body.size());
  if (response.AddField(line) < 0) return false;
  if (response.AddField("Connection: close") < 0) return false;
  if (response.AddField("Server: Korvane 1.20") < 0) return false;
  return true;
}

bool SendErrorResponse(ByteStream& client, char* buffer, int capacity, int code, const char* message,
                       long long* sentBytes) {
  if (sentBytes != nullptr) *sentBytes = 0;
  HttpResponse response;
  std::string body;
  if (!BuildErrorResponse(code, message, Clock::Now(), response, body)) return false;
  const int headerLength = response.Serialize(buffer, capacity, nullptr);
  if (headerLength <= 0) return false;
  // Header first, then the page; the page is not tried after a failed header.
  if (!SendWhole(client, buffer, headerLength)) return false;
  if (!SendWhole(client, body.data(), static_cast<int>(body.size()))) return false;
  if (sentBytes != nullptr) *sentBytes = headerLength + static_cast<long long>(body.size());
  return true;
}

}  // namespace korvane
