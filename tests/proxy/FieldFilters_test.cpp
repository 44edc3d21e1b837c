/*
 * Runs filter records over parsed headers and compares the serialized result with the exact text
 * expected. A record either deletes a field or sets it, and one that names a protected field or
 * carries text unfit for a header line leaves the message as it was. Answers and requests protect
 * different names, so the caller says which kind it holds. The same filtering is also checked on a
 * header that exists only as text.
 */
#include "proxy/FieldFilters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

using namespace korvane;

namespace {

// Gives "?" when the message does not fit or cannot be written, which matches none of the expected
// texts.
std::string Serialized(const HttpMessage& message) {
  char out[kHeaderBlockCapacity];
  const int n = message.Serialize(out, sizeof out);
  return n < 0 ? "?" : std::string(out, static_cast<std::size_t>(n));
}

TEST(FieldFiltersTest, RecordsDeleteOrSetWhatTheyMay) {
  const struct {
    const char* name;
    // The number after the name picks the action: 1 deletes the field, 0 sets it to the value that
    // follows. Names match in any case, and a field set in place keeps the spelling it had: SERVER
    // with "none" gives "Server: none".
    HeaderFilterEntry filter;
    bool request;
    std::string want;  // the fields after the start line
  } kCases[] = {
      {"delete", {"server", 1, ""}, false, "X-A: 1\r\nX-A: 2\r\n"},
      {"set one line in place", {"SERVER", 0, "none"}, false, "Server: none\r\nX-A: 1\r\nX-A: 2\r\n"},
      {"set a field sent twice", {"X-A", 0, "3"}, false, "Server: s\r\nX-A: 3\r\n"},
      {"set an absent field", {"X-New", 0, "v"}, false,
       "Server: s\r\nX-A: 1\r\nX-A: 2\r\nX-New: v\r\n"},
      {"framing", {"Content-Length", 1, ""}, false, "Server: s\r\nX-A: 1\r\nX-A: 2\r\n"},
      {"the connection", {"Connection", 0, "keep-alive"}, false, "Server: s\r\nX-A: 1\r\nX-A: 2\r\n"},
      {"a host", {"Host", 0, "h"}, false, "Server: s\r\nX-A: 1\r\nX-A: 2\r\n"},
      {"a validator", {"ETag", 0, "\"x\""}, false, "Server: s\r\nX-A: 1\r\nX-A: 2\r\n"},
      {"a forged line", {"X-A", 0, "1\r\nX-C: 2"}, false, "Server: s\r\nX-A: 1\r\nX-A: 2\r\n"},
      {"a name with a colon", {"X-B: 1\r\nX", 0, "v"}, false, "Server: s\r\nX-A: 1\r\nX-A: 2\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpResponse answer;
    const std::string block = "HTTP/1.1 200 OK\r\nServer: s\r\nX-A: 1\r\nX-A: 2\r\n\r\n";
    ASSERT_TRUE(answer.Parse(block.data(), static_cast<int>(block.size())));
    // When a field occurs twice, setting it leaves one line: X-A with 1 and 2 becomes the single
    // X-A: 3.
    FieldFilters::Apply(answer, {c.filter}, c.request);
    EXPECT_EQ("HTTP/1.1 200 OK\r\n" + c.want + "\r\n", Serialized(answer));
  }
  // The request list has its own names it may not touch.
  HttpRequest request;
  const std::string block =
      "GET / HTTP/1.1\r\nHost: h\r\nReferer: r\r\nContent-Type: t\r\nAuthorization: a\r\n\r\n";
  ASSERT_TRUE(request.Parse(block.data(), static_cast<int>(block.size())));
  // Four records go in but the count is 1, since only Referer may be deleted from a request;
  // records that are refused are not counted.
  EXPECT_EQ(1, FieldFilters::Apply(request,
                                   {{"Referer", 1, ""}, {"Content-Type", 1, ""},
                                    {"Authorization", 1, ""}, {"Host", 1, ""}},
                                   true));
  EXPECT_EQ("GET / HTTP/1.1\r\nHost: h\r\nContent-Type: t\r\nAuthorization: a\r\n\r\n",
            Serialized(request));
}

TEST(FieldFiltersTest, AHeaderBuiltAsTextIsFilteredToo) {
  std::string header = "HTTP/1.1 304 Not Modified\r\nServer: s\r\nAge: 5\r\n\r\n";
  // The string is edited in place, and the count tells whether anything changed.
  EXPECT_EQ(1, FieldFilters::ApplyToText(header, {{"Server", 1, ""}}));
  EXPECT_EQ("HTTP/1.1 304 Not Modified\r\nAge: 5\r\n\r\n", header);
  std::string broken = "not a header";
  // Text that does not parse as a header gives 0 and stays untouched.
  EXPECT_EQ(0, FieldFilters::ApplyToText(broken, {{"Server", 1, ""}}));
  EXPECT_EQ("not a header", broken);
}

}  // namespace
