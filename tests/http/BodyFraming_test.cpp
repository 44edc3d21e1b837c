/*
 * Checks how the end of a message body is judged from its Content-Length and Transfer-Encoding
 * fields. Length values are first parsed on their own; then each set of field lines is put into
 * both a request and a response, parsed as a whole block and judged, because the same fields can
 * mean different things in the two directions. The last test removes the length fields from a
 * parsed response and checks that lookups, serialising and later edits agree with the removal.
 */
#include "http/BodyFraming.h"

#include <gtest/gtest.h>

#include <string>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"

using namespace korvane;

namespace {

using Kind = BodyFraming::Kind;

// A list counts as one value only if all its members are the same number: "5, 5" gives 5, "5,6"
// and "5," give nothing. Blanks around the value and leading zeros are accepted, signs are not.
// The largest length is INT64_MAX; one more is refused instead of wrapping to a negative count.
TEST(BodyFramingTest, ContentLengthValues) {
  const struct {
    std::string value;
    bool parsed;
    std::int64_t want;
  } kCases[] = {
      {"0", true, 0},
      {"47", true, 47},
      {" \t47 ", true, 47},
      {"0047", true, 47},
      {"5, 5", true, 5},
      {"5,5,5", true, 5},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},  // beyond 63 bits
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-1", false, 0},
      {"+5", false, 0},
      {"5 5", false, 0},   // a blank inside the number
      {"5,6", false, 0},   // values that differ
      {"5,", false, 0},    // an empty member
      {",5", false, 0},
      {"0x10", false, 0},
      {"12abc", false, 0},
      {"\"5\"", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const auto got = BodyFraming::ParseContentLength(c.value);
    // Ends the test on a mismatch, so the dereference below never meets an empty optional.
    ASSERT_EQ(c.parsed, got.has_value());
    if (c.parsed) {
      EXPECT_EQ(c.want, *got);
    }
  }
}

// fields holds whole lines, each with its own CRLF, or nothing; the test adds the start line and
// the closing blank line. length matters only where the expected kind is kLength.
struct FramingCase {
  const char* name;
  std::string fields;
  Kind request;
  Kind response;
  std::int64_t length;
};

// The two columns part where a request has no usable framing. With no fields a request has no
// body, while a response runs until the connection closes. With both fields a request is
// ambiguous, while a response goes by chunked. A coding list that does not end in chunked makes a
// request ambiguous and a response run until close. Lengths that conflict or do not parse are
// ambiguous both ways.
const FramingCase kFramingCases[] = {
    {"none", "", Kind::kNoBody, Kind::kUntilClose, 0},
    {"length", "Content-Length: 47\r\n", Kind::kLength, Kind::kLength, 47},
    {"zero length", "Content-Length: 0\r\n", Kind::kLength, Kind::kLength, 0},
    {"same length twice", "Content-Length: 5\r\nContent-Length: 5\r\n", Kind::kLength, Kind::kLength, 5},
    {"same length in a list", "Content-Length: 5, 5\r\n", Kind::kLength, Kind::kLength, 5},
    {"two lengths", "Content-Length: 5\r\nContent-Length: 6\r\n", Kind::kAmbiguous, Kind::kAmbiguous, 0},
    {"two lengths in a list", "Content-Length: 5, 6\r\n", Kind::kAmbiguous, Kind::kAmbiguous, 0},
    {"blank before the colon", "Content-Length : 5\r\ncontent-length: 6\r\n", Kind::kAmbiguous,
     Kind::kAmbiguous, 0},
    {"signed", "Content-Length: -1\r\n", Kind::kAmbiguous, Kind::kAmbiguous, 0},
    {"empty", "Content-Length:\r\n", Kind::kAmbiguous, Kind::kAmbiguous, 0},
    {"letters", "Content-Length: abc\r\n", Kind::kAmbiguous, Kind::kAmbiguous, 0},
    {"beyond 63 bits", "Content-Length: 9223372036854775808\r\n", Kind::kAmbiguous, Kind::kAmbiguous, 0},
    {"folded length", "Content-Length: 5\r\n 6\r\n", Kind::kAmbiguous, Kind::kAmbiguous, 0},
    {"both", "Content-Length: 47\r\nTransfer-Encoding: chunked\r\n", Kind::kAmbiguous, Kind::kChunked, 0},
    {"both, other order and case", "transfer-encoding: CHUNKED\r\nCONTENT-LENGTH: 3\r\n",
     Kind::kAmbiguous, Kind::kChunked, 0},
    {"chunked", "Transfer-Encoding: chunked\r\n", Kind::kChunked, Kind::kChunked, 0},
    {"chunked last", "Transfer-Encoding: gzip, chunked\r\n", Kind::kChunked, Kind::kChunked, 0},
    {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", Kind::kAmbiguous, Kind::kUntilClose, 0},
    {"unknown coding", "Transfer-Encoding: identity\r\n", Kind::kAmbiguous, Kind::kUntilClose, 0},
    {"folded coding", "Transfer-Encoding: chunked\r\n\tgzip\r\n", Kind::kAmbiguous, Kind::kChunked, 0},
    {"similar names", "Content-Lengths: 5\r\nX-Content-Length: 6\r\nTransfer-Encodings: x\r\n",
     Kind::kNoBody, Kind::kUntilClose, 0},
};

TEST(BodyFramingTest, RequestsAndResponses) {
  for (const auto& c : kFramingCases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    const std::string req = "POST http://h/ok HTTP/1.1\r\nHost: h\r\n" + c.fields + "\r\n";
    ASSERT_TRUE(request.Parse(req.data(), static_cast<int>(req.size())));
    const auto r = BodyFraming::JudgeRequest(request);
    EXPECT_EQ(c.request, r.kind);
    // The kind is checked first, as the length is compared only for a body framed by length.
    if (r.kind == Kind::kLength) {
      EXPECT_EQ(c.length, r.length);
    }

    HttpResponse response;
    const std::string res = "HTTP/1.1 200 OK\r\n" + c.fields + "\r\n";
    ASSERT_TRUE(response.Parse(res.data(), static_cast<int>(res.size())));
    const auto s = BodyFraming::JudgeResponse(response);
    EXPECT_EQ(c.response, s.kind);
    if (s.kind == Kind::kLength) {
      EXPECT_EQ(c.length, s.length);
    }
  }
}

// Either field alone would frame this body, one as 47 bytes and the other as chunks, so the
// judgement must not pick one of them.
TEST(BodyFramingTest, TheSmugglingRequestIsAmbiguous) {
  const std::string block =
      "POST http://127.0.0.1:8/ok HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 47\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  HttpRequest request;
  ASSERT_TRUE(request.Parse(block.data(), static_cast<int>(block.size())));
  EXPECT_EQ(Kind::kAmbiguous, BodyFraming::JudgeRequest(request).kind);
}

// The second length field differs in case, has a blank before its colon and carries a continuation
// line. It must still be found, and the continuation must go with it, or it would become part of
// the Transfer-Encoding line before it.
TEST(BodyFramingTest, DropContentLengthRemovesEveryLengthLine) {
  const std::string block =
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nTransfer-Encoding: chunked\r\n"
      "content-length : 10\r\n continued\r\nX: y\r\n\r\n";
  HttpResponse response;
  ASSERT_TRUE(response.Parse(block.data(), static_cast<int>(block.size())));
  ASSERT_TRUE(response.hasContentLength());
  // Counts fields, not text lines: two are dropped though three lines of text disappear.
  EXPECT_EQ(2, BodyFraming::DropContentLength(response));
  EXPECT_FALSE(response.hasContentLength());
  EXPECT_EQ(0, response.contentLength());
  EXPECT_EQ(-1, response.FindField("content-length"));
  char out[256];
  const int n = response.Serialize(out, sizeof out);
  // Checked before out is turned into a string, since a failed Serialize gives no usable length.
  ASSERT_GT(n, 0);
  EXPECT_EQ("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX: y\r\n\r\n", std::string(out, n));
  EXPECT_EQ(0, BodyFraming::DropContentLength(response));
  // The message can still be edited after the removal.
  EXPECT_EQ(3, response.AddField("Connection: close"));
  EXPECT_EQ(3, response.FindField("connection"));
}

}  // namespace
