#pragma once
// The proxy's own answer when it refuses or gives up on a request: an
// HTTP/1.0 status line, five fields (Date, Content-Type, Content-Length,
// Connection, Server) and a small HTML page that repeats the status and
// carries a message.

#include <ctime>
#include <string>
#include <string_view>

namespace korvane {

class HttpResponse;
class ByteStream;

// The reason phrase of `code` ("Not Found"), or an empty text for a code
// the proxy has none for.
std::string_view StatusReason(int code);
// As above, into `out` (emptied for an unknown code).
void StatusReason(int code, std::string& out);

// Builds the page for `code` and `message` (null: none; inserted unchanged,
// so it may carry markup; texts from the request or the network in it must
// have been passed through HtmlEscape) into `response` and `body`, dated
// `now`. true, or false when the fields do not fit.
bool BuildErrorResponse(int code, const char* message, std::time_t now, HttpResponse& response,
                       std::string& body);

// Builds the page dated Clock::Now(), serialises its header into `buffer`
// (capacity `capacity`, overwriting what it held) and sends the header,
// then the body, each with one Send on `client`. true when both sends
// succeeded; false when a send failed (the body is not tried after a failed
// header) or the header does not fit `buffer`. `sentBytes`, when given,
// receives the bytes that went out (0 when a send failed).
bool SendErrorResponse(ByteStream& client, char* buffer, int capacity, int code,
                      const char* message, long long* sentBytes = nullptr);

}  // namespace korvane
