/*
 * Checks the proxy's error page from status code to socket: StatusReason supplies the phrase,
 * BuildErrorResponse fills an HttpResponse and a body string, and SendErrorResponse passes header
 * and body to a NetSocket. The building tests hand in a fixed time, so a whole header can be
 * compared as text. The sending tests use a loopback pair to see the bytes that arrive, and a
 * socket with planned failures to count the sends.
 */
#include "http/ErrorResponse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/NetSocket.h"
#include "http/HtmlEscape.h"
#include "http/HttpResponse.h"
#include "support/LoopbackPair.h"

using namespace korvane;

namespace {

constexpr std::time_t kNovember1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// A negative result from Serialize becomes a marker text, so the comparison fails readably instead
// of making a string from a negative length.
std::string Header(const HttpResponse& r) {
  char out[8192];
  const int n = r.Serialize(out, sizeof out);
  return n < 0 ? "<does not fit>" : std::string(out, static_cast<std::size_t>(n));
}

TEST(ErrorResponseTest, StatusReasons) {
  // The codes of the last row have no phrase and must give an empty string: gaps such as 306,
  // numbers above 505, zero and negatives.
  const struct {
    int code;
    const char* reason;
  } kCases[] = {
      {100, "Continue"}, {200, "OK"}, {206, "Partial Content"}, {301, "Moved Parmanently"},
      {302, "Moved Temporarily"}, {404, "Not Found"}, {407, "Proxy Authentication Required"},
      {415, "Unsupported Media Type"}, {500, "Internal Server Error"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {207, ""}, {299, ""}, {306, ""}, {416, ""}, {499, ""}, {506, ""}, {0, ""}, {-1, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.reason, StatusReason(c.code));
    // Starts non-empty to prove that the overload overwrites its argument even when there is no
    // phrase: 299 must turn "stale" into "".
    std::string out = "stale";
    StatusReason(c.code, out);
    EXPECT_EQ(c.reason, out);
  }
}

TEST(ErrorResponseTest, PageWithMessage) {
  HttpResponse r;
  std::string body;
  ASSERT_EQ(1, BuildErrorResponse(503, "Client address unknown.", kNovember1994, r, body));
  const std::string wantBody =
      "<HTML><HEAD><TITLE>Proxy Error</TITLE></HEAD>\r\n<BODY>\r\n<P>\r\n"
      "<H2>Proxy Error - HTTP/1.0 503 Service Unavailable</H2><BR>\r\n"
      "Client address unknown.<BR>\r\n"
      "\r\n<BR>\r\n<HR>\r\n<EM>Korvane 1.20 - Personal HTTP proxy</EM><BR>\r\n</P>\r\n</BODY></HTML>";
  EXPECT_EQ(wantBody, body);
  // The length is taken from wantBody, so a change to the page text needs an edit in one place
  // only.
  EXPECT_EQ("HTTP/1.0 503 Service Unavailable\r\n"
            "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
            "Content-Type: text/html\r\n"
            "Content-Length: " + std::to_string(wantBody.size()) + "\r\n"
            "Connection: close\r\n"
            "Server: Korvane 1.20\r\n"
            "\r\n",
            Header(r));
}

TEST(ErrorResponseTest, PageWithoutMessageOrReason) {
  HttpResponse r;
  std::string body;
  // A null message drops its whole line, the <BR> included, and a code without a phrase still
  // keeps the space after 299 in heading and status line.
  ASSERT_EQ(1, BuildErrorResponse(299, nullptr, kNovember1994, r, body));
  EXPECT_EQ("<HTML><HEAD><TITLE>Proxy Error</TITLE></HEAD>\r\n<BODY>\r\n<P>\r\n"
            "<H2>Proxy Error - HTTP/1.0 299 </H2><BR>\r\n"
            "\r\n<BR>\r\n<HR>\r\n<EM>Korvane 1.20 - Personal HTTP proxy</EM><BR>\r\n</P>\r\n</BODY></HTML>",
            body);
  EXPECT_EQ(0u, Header(r).find("HTTP/1.0 299 \r\n"));
}

TEST(ErrorResponseTest, ContentLengthCountsEveryBodyByte) {
  // Message lengths are 0, 1 and 5002 bytes, the last with its CR LF, so a fixed or truncated
  // count would show.
  for (const std::string& message : {std::string(), std::string("x"), std::string(5000, 'm') + "\r\n"}) {
    HttpResponse r;
    std::string body;
    ASSERT_EQ(1, BuildErrorResponse(404, message.c_str(), kNovember1994, r, body));
    std::string length;
    ASSERT_GT(r.GetField("content-length", length), 0);
    EXPECT_EQ(std::to_string(body.size()), length);
  }
}

TEST(ErrorResponseTest, EscapedUrlsShowAsText) {
  EXPECT_EQ("http://h/a?x=&lt;b&gt;&amp;y=&quot;1&quot;'", HtmlEscape("http://h/a?x=<b>&y=\"1\"'"));
  EXPECT_EQ("", HtmlEscape(""));
  // The message goes into the page as markup: <STRONG> survives, so a caller has to escape the URL
  // part itself before joining.
  const std::string message = "URL <STRONG>" + HtmlEscape("http://h/<&") + "</STRONG> found in deny address list.";
  HttpResponse r;
  std::string body;
  ASSERT_EQ(1, BuildErrorResponse(503, message.c_str(), kNovember1994, r, body));
  EXPECT_NE(std::string::npos, body.find("<STRONG>http://h/&lt;&amp;</STRONG>"));
}

TEST(ErrorResponseTest, SendsHeaderThenBodyToTheBrowser) {
  loopback::Pair pair;
  ASSERT_TRUE(pair.Open());
  // Filled with 'x' so that the last check can tell whether the header was written here.
  std::vector<char> buffer(kHeaderBlockCapacity, 'x');
  ASSERT_EQ(1, SendErrorResponse(pair.server, buffer.data(), static_cast<int>(buffer.size()), 404,
                                 "Cache is not available."));
  // Closing this end lets Receive report the end of the stream; without it the loop below would
  // wait for more bytes.
  pair.server.Close();
  std::string got;
  char chunk[4096];
  for (;;) {
    const int n = pair.client.Receive(chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  HttpResponse r;
  ASSERT_TRUE(r.ReadHeaderFromBytes(got.data(), static_cast<int>(got.size())));
  EXPECT_EQ("404", r.statusCode());
  EXPECT_EQ("Not Found", r.reasonPhrase());
  const std::string body = got.substr(static_cast<std::size_t>(r.headerLength()));
  EXPECT_EQ(static_cast<std::size_t>(r.contentLength()), body.size());
  EXPECT_NE(std::string::npos, body.find("Cache is not available.<BR>\r\n"));
  // The header went through the caller's buffer.
  EXPECT_EQ(0, std::string(buffer.data(), 8).compare("HTTP/1.0"));
}

// A socket whose sends fail from the `failAt`-th on.
class FailingSocket : public NetSocket {
 public:
  explicit FailingSocket(int failAt) : failAt_(failAt) {}
  int Send(const void* /*data*/, int length, int /*flags*/, ByteStream* /*peer*/) override {
    // The attempt is counted before the comparison, so failed sends are included in sends() and
    // failAt counts from 1.
    return ++sends_ >= failAt_ ? kSocketError : length;
  }
  int sends() const { return sends_; }

 private:
  int failAt_;
  int sends_ = 0;
};

TEST(ErrorResponseTest, AFailedSendEndsTheCall) {
  // With failAt 3 the call succeeds after two sends, header and body, and the planned failure is
  // not reached.
  const struct {
    int failAt;
    int result;
    int sends;
  } kCases[] = {{1, 0, 1}, {2, 0, 2}, {3, 1, 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.failAt);
    FailingSocket socket(c.failAt);
    char buffer[kHeaderBlockCapacity];
    EXPECT_EQ(c.result, SendErrorResponse(socket, buffer, sizeof buffer, 502, "Bad"));
    EXPECT_EQ(c.sends, socket.sends());  // no body after a failed header
  }
}

TEST(ErrorResponseTest, AHeaderThatDoesNotFitTheBufferIsNotSent) {
  // The failure at send 100 is out of reach, so the result 0 can only come from the 64-byte
  // buffer.
  FailingSocket socket(100);
  char buffer[64];
  EXPECT_EQ(0, SendErrorResponse(socket, buffer, sizeof buffer, 500, nullptr));
  EXPECT_EQ(0, socket.sends());
}

}  // namespace
