/*
 * Checks how header fields decide whether a connection is kept, and which fields are dropped as
 * belonging to one hop. Raw header blocks go through the Parse helper into a request or response,
 * which is then handed to ConnectionFields. Removal is judged by the returned count and by what
 * the message still holds afterwards.
 */
#include "http/ConnectionFields.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

using namespace korvane;

namespace {

// A failed ASSERT returns from this helper alone, so the calling test would run on with an
// unparsed message. The macro also needs the void return type.
void Parse(HttpMessage& message, std::string_view block) {
  ASSERT_EQ(1, message.ReadHeaderFromBytes(block.data(), static_cast<int>(block.size())));
}

TEST(ConnectionFieldsTest, WhoWantsTheConnectionKept) {
  const struct {
    std::string_view block;
    // With false, Proxy-Connection has no say: the same HTTP/1.0 block gives true in one case and
    // false in the next.
    bool withProxyConnection;
    bool want;
  } kCases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, true},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", true, false},
      {"GET / HTTP/1.1\r\nConnection: Keep-Alive, CLOSE\r\n\r\n", true, false},
      {"GET / HTTP/1.1\r\nConnection: x\r\nConnection: close\r\n\r\n", true, false},
      {"GET / HTTP/1.0\r\nHost: a\r\n\r\n", true, false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, true},
      {"GET / HTTP/1.0\r\nConnection: Upgrade,Keep-Alive \r\n\r\n", true, true},
      {"GET / HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n", true, true},
      {"GET / HTTP/1.0\r\nProxy-Connection: keep-alive\r\n\r\n", false, false},
      {"GET / HTTP/1.1\r\nProxy-Connection: close\r\n\r\n", true, false},
      {"GET / HTTP/1.2\r\n\r\n", true, true},
      {"GET / HTTP/0.9\r\n\r\n", true, false},
      {"GET / HTTP/1.x\r\n\r\n", true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.block);
    HttpRequest request;
    Parse(request, c.block);
    EXPECT_EQ(c.want,
              ConnectionFields::WantsPersistence(request, request.version(), c.withProxyConnection));
  }
}

TEST(ConnectionFieldsTest, ServerAnswersSayTheSame) {
  const struct {
    std::string_view block;
    bool want;
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true},
      {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false},
      {"HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.block);
    HttpResponse response;
    Parse(response, c.block);
    EXPECT_EQ(c.want, ConnectionFields::WantsPersistence(response, response.version(), false));
  }
}

// The count of nine is two Connection lines, X-One, X-Two, Keep-Alive, Proxy-Connection, TE,
// Trailer and Upgrade. The folded line leaves with Upgrade and is not counted; left behind, it
// would become a continuation of Host.
TEST(ConnectionFieldsTest, HopByHopFieldsAndTheNamedOnesGo) {
  HttpRequest request;
  Parse(request,
      "GET / HTTP/1.1\r\nHost: a\r\nConnection: X-One, keep-alive\r\nX-One: 1\r\n"
      "Connection: x-two\r\nX-Two: 2\r\nKeep-Alive: 300\r\nProxy-Connection: keep-alive\r\n"
      "TE: trailers\r\nTrailer: X-T\r\nUpgrade: h2c\r\n  folded\r\nReferer: r\r\n"
      "Content-Length: 0\r\n\r\n");
  // Keep-Alive goes once, named or not.
  EXPECT_EQ(9, ConnectionFields::RemoveHopByHopFields(request));
  char out[1024];
  ASSERT_GT(request.Serialize(out, sizeof out), 0);
  EXPECT_STREQ("GET / HTTP/1.1\r\nHost: a\r\nReferer: r\r\nContent-Length: 0\r\n\r\n", out);
}

TEST(ConnectionFieldsTest, TokensNeverTakeTheFramingOrTheHost) {
  HttpRequest request;
  Parse(request,
      "POST / HTTP/1.1\r\nHost: a\r\nConnection: content-length, Host, Transfer-Encoding\r\n"
      "Content-Length: 3\r\n\r\n");
  // The one field removed is Connection itself. Had its tokens taken Content-Length, the receiver
  // could not tell where the three body bytes end.
  EXPECT_EQ(1, ConnectionFields::RemoveHopByHopFields(request));
  EXPECT_TRUE(request.hasContentLength());
  EXPECT_EQ(3, request.contentLength());
  EXPECT_GE(request.FindField("host"), 0);
}

}  // namespace
