/*
 * Checks the header block model shared by requests and responses, from raw bytes to the bytes sent
 * on. First the end of a block is located in received data, then Parse splits the block into a
 * start line and field lines. Lookups and edits address those lines by index, with the start line
 * at 0, and Serialize writes the block out again with CR LF line ends. Other tests cover the
 * storage limits, the handling of body lengths and the refusal of characters that could create
 * extra lines.
 */
#include "http/HttpMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/HttpRequest.h"
#include "http/HttpResponse.h"
#include "support/PlainFieldLookup.h"

using namespace korvane;

namespace {

// Gives the tests a string to compare. The optional target is handed on to Serialize, where it
// takes the place of a request's URL.
std::string Serialized(const HttpMessage& m, const char* target = nullptr) {
  std::vector<char> out(64 * 1024);
  const int n = m.Serialize(out.data(), static_cast<int>(out.size()), target);
  if (n < 0) return "<does not fit>";
  return std::string(out.data(), static_cast<std::size_t>(n));
}

// Parses `block` whole as a request.
bool ParseRequest(HttpRequest& r, const std::string& block) {
  return r.Parse(block.data(), static_cast<int>(block.size()));
}

// A result is the offset just past the blank line, so body bytes behind it do not change it: 14
// bytes of request line plus CR LF CR LF give 18 with or without a body. The value -1 means no end
// was found yet.
TEST(HeaderEndTest, GenericRulesAndFallbacks) {
  const struct {
    std::string bytes;
    int request;   // HttpRequest::FindHeaderEnd
    int response;  // HttpResponse::FindHeaderEnd
    // Where this is -1 and the other two are not, the end was found by a fallback beyond the
    // generic rules, as with LF lines closed by a CR LF blank line.
    int generic;   // HttpMessage::FindHeaderEndGeneric
  } kCases[] = {
      // Fewer than 12 bytes never make a block, even with a blank line.
      {"GET\r\n\r\n", -1, -1, -1},
      {"GET / H\n\n", -1, -1, -1},
      {"GET / HTTP/1.0\r\n\r\n", 18, 18, 18},
      {"GET / HTTP/1.0\r\n\r\nbody", 18, 18, 18},
      // LF only: the first LF LF.
      {"GET / HTTP/1.0\nHost: a\n\nbody", 24, 24, 24},
      // CR only: the first CR CR.
      {"GET / HTTP/1.0\rHost: a\r\rbody", 24, 24, 24},
      // CR LF CR LF anywhere beats an earlier LF LF.
      {"GET / HTTP/1.0\r\nX: \n\nY: z\r\n\r\n", 29, 29, 29},
      // LF lines, CR LF blank line: the block ends after it, body bytes stay out.
      {"GET / HTTP/1.0\nHost: a\n\r\nbody", 25, 25, -1},
      // LF CR lines and their LF CR blank line.
      {"GET / HTTP/1.0\n\rHost: a\n\r\n\rbody", 27, 27, -1},
      // LF CR ends a line but no blank line yet: incomplete while the last
      // byte may begin one, else everything received.
      {"GET / HTTP/1.0\n\rHost: a\n\r", -1, -1, -1},
      {"GET / HTTP/1.0\n\rHost: a", 23, 23, -1},
      // A lone CR first: CR line ends whose blank line is still to come.
      {"GET / HTTP/1.0\r\nHost: a\r\n", -1, -1, -1},
      // No CR at all: LF lines whose blank line is still to come.
      {"GET / HTTP/1.0\nHost: a\n", -1, -1, -1},
  };
  HttpRequest request;
  HttpResponse response;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    const int n = static_cast<int>(c.bytes.size());
    EXPECT_EQ(c.generic, HttpMessage::FindHeaderEndGeneric(c.bytes.data(), n));
    EXPECT_EQ(c.request, request.FindHeaderEnd(c.bytes.data(), n));
    EXPECT_EQ(c.response, response.FindHeaderEnd(c.bytes.data(), n));
  }
}

// Bytes after which the peer closed without a blank line.
TEST(HeaderEndTest, UnendedBlocks) {
  // Accepted blocks end at the last received byte: 15 bytes of request line and 8 of Host give 23.
  // The start line must suit the class, so a request line is refused by the response and a status
  // line by the request.
  const struct {
    std::string bytes;
    int request;
    int response;
  } kCases[] = {
      {"GET / HTTP/1.0\nHost: a\n", 23, -1},
      {"GET / HTTP/1.0\r\nHost: a\r\n", 25, -1},
      {"HTTP/1.0 200 OK\nServer: x\n", -1, 26},
      {"GET / HTTP/1.0\nHost: a", -1, -1},      // the last line was cut off
      {"GET /index.html\nHost: a\n", -1, -1},   // no version token
      {"GET / HTTP/1.x\nHost: a\n", -1, -1},    // not a version token
      {"HTTP/1.1\nHost: aaaa\n", -1, 20},       // one word is no request line
      {"A HTTP/1.0\n", -1, -1},                  // fewer than 12 bytes
      {"GET / HTTP/1.0\n\nbody\n", -1, -1},     // has an end: not for this rule
  };
  HttpRequest request;
  HttpResponse response;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.bytes);
    const int n = static_cast<int>(c.bytes.size());
    EXPECT_EQ(c.request, request.FindUnendedBlock(c.bytes.data(), n));
    EXPECT_EQ(c.response, response.FindUnendedBlock(c.bytes.data(), n));
  }
}

// The four blocks differ in their line ends alone. Once parsed they cannot be told apart, except
// by headerLength, which counts the bytes as received, blank line included.
TEST(HttpMessageTest, LineEndsOfEveryKindGiveTheSameLines) {
  const std::vector<std::string> kBlocks = {
      "GET http://h/ HTTP/1.0\r\nHost: h\r\nAccept: */*\r\n\r\n",
      "GET http://h/ HTTP/1.0\nHost: h\nAccept: */*\n\n",
      "GET http://h/ HTTP/1.0\rHost: h\rAccept: */*\r\r",
      "GET http://h/ HTTP/1.0\n\rHost: h\n\rAccept: */*\n\r\n\r",
  };
  for (const std::string& block : kBlocks) {
    SCOPED_TRACE(block);
    HttpRequest r;
    ASSERT_TRUE(r.ReadHeaderFromBytes(block.data(), static_cast<int>(block.size())));
    EXPECT_EQ(static_cast<int>(block.size()), r.headerLength());
    ASSERT_EQ(3, r.LineCount());
    EXPECT_EQ("Host: h", r.Line(1));
    EXPECT_EQ("Accept: */*", r.Line(2));
    EXPECT_EQ("GET http://h/ HTTP/1.0\r\nHost: h\r\nAccept: */*\r\n\r\n", Serialized(r));
  }
}

// Blanks around the parts of a request line are dropped. Missing parts are empty but keep their
// separators when written, so a lone GET comes out with two blanks behind it.
TEST(HttpMessageTest, StartLines) {
  const struct {
    std::string line;
    std::string a, b, c;
    std::string serialized;
  } kCases[] = {
      {"GET  \t http://h/x  HTTP/1.1  ", "GET", "http://h/x", "HTTP/1.1", "GET http://h/x HTTP/1.1"},
      {"  GET http://h/", "GET", "http://h/", "", "GET http://h/ "},
      {"GET", "GET", "", "", "GET  "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    HttpRequest r;
    ASSERT_TRUE(ParseRequest(r, c.line + "\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(c.a, r.method());
    EXPECT_EQ(c.b, r.url());
    EXPECT_EQ(c.c, r.version());
    EXPECT_EQ(c.serialized + "\r\nHost: h\r\n\r\n", Serialized(r));
  }

  // The reason phrase is everything after the code, so its inner double blank survives while the
  // one at the end is cut.
  const struct {
    std::string line;
    std::string version, code, reason;
    std::string serialized;
  } kStatus[] = {
      {"HTTP/1.0 200", "HTTP/1.0", "200", "", "HTTP/1.0 200 "},
      {"HTTP/1.1 404 Not  Found ", "HTTP/1.1", "404", "Not  Found", "HTTP/1.1 404 Not  Found"},
  };
  for (const auto& c : kStatus) {
    SCOPED_TRACE(c.line);
    HttpResponse r;
    const std::string block = c.line + "\r\n\r\n";
    ASSERT_TRUE(r.Parse(block.data(), static_cast<int>(block.size())));
    EXPECT_EQ(c.version, r.version());
    EXPECT_EQ(c.code, r.statusCode());
    EXPECT_EQ(c.reason, r.reasonPhrase());
    EXPECT_EQ(c.serialized + "\r\n\r\n", Serialized(r));
  }
}

// The target changes what a request writes, here from the full URL to path and query. A response
// has no URL and ignores it.
TEST(HttpMessageTest, RequestTargetReplacesTheUrlWhenSerialised) {
  HttpRequest r;
  ASSERT_TRUE(ParseRequest(r, "GET http://h/a?b HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ("GET /a?b HTTP/1.1\r\nHost: h\r\n\r\n", Serialized(r, "/a?b"));
  HttpResponse s;
  const std::string block = "HTTP/1.1 200 OK\r\n\r\n";
  ASSERT_TRUE(s.Parse(block.data(), static_cast<int>(block.size())));
  EXPECT_EQ("HTTP/1.1 200 OK\r\n\r\n", Serialized(s, "/ignored"));
}

TEST(HttpMessageTest, RefusesBlocksWithoutAStartLine) {
  // A leading empty line is not skipped, so the first block fails although a good request line
  // follows. The third string needs its explicit length, since a plain literal would end at the
  // first NUL.
  const std::vector<std::string> kBlocks = {"\r\nGET / HTTP/1.0\r\n\r\n", "\n\n", std::string("\0\0\r\n", 4), ""};
  for (const std::string& block : kBlocks) {
    HttpRequest r;
    EXPECT_FALSE(r.Parse(block.data(), static_cast<int>(block.size()))) << block;
  }
}

// Continuation lines are stored as lines of their own with their leading blank or tab, and take up
// an index. That makes six lines here: the start line, X-Long, its two continuations, Y and Z.
TEST(HttpMessageTest, ContinuationLines) {
  HttpRequest r;
  static const char kBlock[] = "GET http://h/ HTTP/1.0\r\nX-Long: a\r\n  b\r\n\tc\r\nY: 1\r\nZ: 2\r\n\r\n";
  ASSERT_TRUE(ParseRequest(r, std::string(kBlock, sizeof kBlock - 1)));
  ASSERT_EQ(6, r.LineCount());
  EXPECT_EQ("  b", r.Line(2));
  EXPECT_EQ("\tc", r.Line(3));
  EXPECT_EQ("Y: 1", r.Line(4));
  EXPECT_EQ("Z: 2", r.Line(5));
  EXPECT_EQ(-1, r.FindField("b"));  // a continuation line never matches
  std::string value;
  EXPECT_EQ(1, r.GetField("x-long", value));
  // A lookup reads the first line of a folded field and does not join the rest.
  EXPECT_EQ("a", value);
  EXPECT_EQ(std::string(kBlock, sizeof kBlock - 1), Serialized(r));
  EXPECT_FALSE(r.hasInvalidCharacter());
}

TEST(HttpMessageTest, FindFieldMatchesTheNameAtTheLineStartOnly) {
  HttpRequest r;
  ASSERT_TRUE(ParseRequest(r,
                           "GET http://h/ HTTP/1.0\r\n"
                           "Hostname: no\r\n"
                           "X-Host: no\r\n"
                           "Host:\r\n"              // empty value: skipped
                           "Host : \"first\"\r\n"   // blanks before the colon, quotes skipped
                           "HOST: second\r\n"
                           "\r\n"));
  char out[512] = "untouched";
  EXPECT_EQ(4, r.FindField("host", out, sizeof out));
  EXPECT_STREQ("first", out);
  // A short buffer cuts the value to three characters and a terminator. The returned index is the
  // same as with enough room, so it does not reveal the cut.
  char small[4];
  EXPECT_EQ(4, r.FindField("Host", small, sizeof small));
  EXPECT_STREQ("fir", small);
  // On a miss the caller's string keeps its old content, so the result must be checked before the
  // value is used.
  std::string value = "untouched";
  EXPECT_EQ(-1, r.GetField("accept", value));
  EXPECT_EQ("untouched", value);
  std::string_view v;
  EXPECT_EQ(5, r.NextField("host", 4, v));
  EXPECT_EQ("second", v);
  EXPECT_EQ(-1, r.NextField("host", 5, v));

  // Only the first Host line changes.
  EXPECT_TRUE(r.SetFieldValue(4, "127.0.0.1"));
  // The name is kept as received, blank before the colon included, while the old value goes
  // together with its quotes.
  EXPECT_EQ("Host : 127.0.0.1", r.Line(4));
  EXPECT_EQ("HOST: second", r.Line(5));
}

// Compares FindField with PlainLookup, a separate lookup from the test support code, before and
// after edits. A result that went stale through an added or changed line would show up as a
// difference.
TEST(HttpMessageTest, LookupsAgreeWithThePlainRuleAfterEdits) {
  HttpResponse r;
  const std::string block =
      "HTTP/1.1 200 OK\r\nAGE\t: 3\r\nRange\":x\r\nCache-Control:\r\nCache-Controls: x\r\n"
      "content-LENGTH :  5\r\nX-Host: h\r\nhost\r\nDate: \"\"\r\n\r\n";
  ASSERT_TRUE(r.Parse(block.data(), static_cast<int>(block.size())));
  const char* kNames[] = {"age",  "range", "cache-control", "content-length", "host", "date",
                          "pragma", "authorization", "connection", "x-host", "cache-controls"};
  // Captures the response by reference, so the second call sees the edited lines.
  auto check = [&] {
    for (const char* name : kNames) {
      SCOPED_TRACE(name);
      EXPECT_EQ(PlainLookup(r, name), r.FindField(name));
    }
  };
  check();
  EXPECT_EQ(1, r.FindField("age"));
  EXPECT_EQ(2, r.FindField("range"));
  EXPECT_EQ(-1, r.FindField("cache-control"));  // its only line has no value
  ASSERT_GT(r.AddField("Pragma : no-cache"), 0);
  ASSERT_GT(r.AddField("Cache-Control: no-store"), 0);
  ASSERT_TRUE(r.SetFieldValue(3, "private"));
  check();
  EXPECT_EQ(3, r.FindField("cache-control"));
}

// Digits are read up to the first other character, so 12abc gives 12 and abc gives 0 with the
// field still present. An empty value, a negative number or one above INT64_MAX counts as no field
// at all.
TEST(HttpMessageTest, ContentLength) {
  const struct {
    std::string field;  // empty: no field
    bool has;
    std::int64_t length;
  } kCases[] = {
      {"", false, 0},
      {"Content-Length:  42", true, 42},
      {"Content-Length: abc", true, 0},
      {"Content-Length:", false, 0},
      {"Content-Length:    ", false, 0},
      {"content-length: 12abc", true, 12},
      {"Content-Length: 9999999999", true, 9999999999LL},
      {"Content-Length: 9223372036854775807", true, INT64_MAX},
      // No body has such a length: as if the field were not there, so
      // nobody relays or waits for it.
      {"Content-Length: 9223372036854775808", false, 0},
      {"Content-Length: 99999999999999999999999", false, 0},
      {"Content-Length: -1", false, 0},
      {"Content-Length:  -42", false, 0},
      {"Content-Length: -0", true, 0},
      {"Content-Length: +7", true, 7},
      {"Content-Length: 000000000000000000000000042", true, 42},  // many digits, small value
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.field);
    HttpResponse r;
    // An empty case adds nothing here; a bare CR LF in its place would end the block early.
    const std::string block = "HTTP/1.1 200 OK\r\n" + (c.field.empty() ? "" : c.field + "\r\n") + "\r\n";
    ASSERT_TRUE(r.Parse(block.data(), static_cast<int>(block.size())));
    EXPECT_EQ(c.has, r.hasContentLength());
    EXPECT_EQ(c.length, r.contentLength());
  }
  // A length taken over from elsewhere keeps the same contract.
  HttpResponse r;
  // A negative length set by a caller must not reach contentLength, which reports 0 instead.
  r.SetContentLength(-5);
  EXPECT_FALSE(r.hasContentLength());
  EXPECT_EQ(0, r.contentLength());
  r.SetContentLength(5);
  EXPECT_TRUE(r.hasContentLength());
  EXPECT_EQ(5, r.contentLength());
}

// The 72 lines are the start line, 70 numbered fields and the cookie at index 71. X-Field-69
// stands at 70 because the numbering starts at 0 behind the start line.
TEST(HttpMessageTest, KeepsEveryLineOfALargeBlockWhole) {
  std::string block = "GET http://h/ HTTP/1.1\r\n";
  std::string expected = block;
  for (int i = 0; i < 70; ++i) {
    const std::string line = "X-Field-" + std::to_string(i) + ": value " + std::to_string(i);
    block += line + "\r\n";
    expected += line + "\r\n";
  }
  const std::string cookie = "Cookie: " + std::string(3 * 1024, 'c');
  block += cookie + "\r\n\r\n";
  expected += cookie + "\r\n\r\n";
  // Confirms that the block is still below the header capacity, so a failed parse would not be a
  // matter of size.
  ASSERT_LT(block.size(), static_cast<std::size_t>(kHeaderBlockCapacity));
  HttpRequest r;
  ASSERT_TRUE(ParseRequest(r, block));
  EXPECT_EQ(72, r.LineCount());
  std::string value;
  EXPECT_EQ(71, r.GetField("cookie", value));
  EXPECT_EQ(3u * 1024u, value.size());
  EXPECT_EQ(70, r.FindField("X-Field-69"));
  EXPECT_EQ(expected, Serialized(r));
}

TEST(HttpMessageTest, FullBufferOfTinyLinesStillTakesEdits) {
  // The most lines a block of the buffer's size can hold.
  std::string block = "GET http://h/ HTTP/1.1\n";
  while (block.size() + 2 < static_cast<std::size_t>(kHeaderBlockCapacity) - 1) block += "a\n";
  // The loop stops so that, with this blank line, the block is one or two bytes short of the
  // capacity.
  block += "\n";
  HttpRequest r;
  ASSERT_TRUE(ParseRequest(r, block));
  const int lines = r.LineCount();
  EXPECT_GT(lines, 4000);
  const int added = r.AddField("Range: bytes=0-");
  // A new field goes to the end, so its index is the former line count.
  EXPECT_EQ(lines, added);
  // Every resume rewrites the Range value; dead text must be reclaimed.
  for (int i = 0; i < 5000; ++i) {
    // The LL keeps the product in 64 bits: the last one, 4999 times 1000003, is 4999014997 and
    // would overflow a 32-bit int.
    ASSERT_TRUE(r.SetFieldValue(added, "bytes=" + std::to_string(i * 1000003LL) + "-")) << i;
  }
  EXPECT_EQ("Range: bytes=" + std::to_string(4999 * 1000003LL) + "-", r.Line(added));
  // Reclaiming space may move stored text, so a neighbouring line and the parts of the start line
  // must still read correctly after all the rewrites.
  EXPECT_EQ("a", r.Line(lines - 1));
  EXPECT_EQ("GET", r.method());
  EXPECT_EQ("http://h/", r.url());
}

TEST(HttpMessageTest, EditsThatDoNotFitFailAndChangeNothing) {
  HttpRequest r;
  ASSERT_TRUE(ParseRequest(r, "GET http://h/ HTTP/1.1\r\nConnection:keep-alive\r\nHost: h\r\n\r\n"));
  EXPECT_TRUE(r.SetFieldValue(1, "close"));
  // The new value is written after a colon and a blank, although the received line had no blank
  // there.
  EXPECT_EQ("Connection: close", r.Line(1));

  // The value alone is as large as the whole storage, so no reclaiming could make room for it.
  const std::string huge(HttpMessage::kArenaSize, 'v');
  EXPECT_FALSE(r.SetFieldValue(2, huge));
  EXPECT_EQ("Host: h", r.Line(2));
  EXPECT_EQ(-1, r.AddField("X: " + huge));

  // Values and lines that would smuggle in a line of their own.
  EXPECT_FALSE(r.SetFieldValue(2, "h\r\nX-Injected: 1"));
  EXPECT_EQ(-1, r.AddField("X: 1\nY: 2"));
  // The explicit length of 5 takes in the NUL, which a plain literal would lose.
  EXPECT_EQ(-1, r.AddField(std::string("X: 1\0", 5)));
  // An empty line would be written as the blank line that ends the block, turning later fields
  // into body.
  EXPECT_EQ(-1, r.AddField(""));
  EXPECT_EQ("Host: h", r.Line(2));

  // Not field lines, or no colon.
  EXPECT_FALSE(r.SetFieldValue(0, "x"));
  // Index 3 is one past the last line at this point. After the next AddField it exists, but
  // without a colon there is no place for a value.
  EXPECT_FALSE(r.SetFieldValue(3, "x"));
  EXPECT_FALSE(r.SetFieldValue(-1, "x"));
  ASSERT_EQ(3, r.AddField("NoColon"));
  EXPECT_FALSE(r.SetFieldValue(3, "x"));
  // Comparing the whole block shows that the refused edits left nothing behind.
  EXPECT_EQ("GET http://h/ HTTP/1.1\r\nConnection: close\r\nHost: h\r\nNoColon\r\n\r\n", Serialized(r));
}

TEST(HttpMessageTest, SerializeFailsWhenTheBlockDoesNotFit) {
  HttpRequest r;
  const std::string block = "GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_TRUE(ParseRequest(r, block));
  // The one extra byte is for the terminator, which the returned length leaves out.
  std::vector<char> out(block.size() + 1);
  EXPECT_EQ(static_cast<int>(block.size()), r.Serialize(out.data(), static_cast<int>(out.size())));
  EXPECT_EQ('\0', out.back());
  // Runs up to the block size itself, where just the terminator lacks room; that must fail too,
  // without a partial result being reported as a length.
  for (std::size_t capacity = 0; capacity <= block.size(); ++capacity) {
    SCOPED_TRACE(capacity);
    EXPECT_EQ(-1, r.Serialize(out.data(), static_cast<int>(capacity)));
  }
}

TEST(HttpMessageTest, RefusesBlocksLargerThanItsStorage) {
  std::string block = "GET http://h/ HTTP/1.1\r\n";
  block += "X: " + std::string(HttpMessage::kArenaSize, 'x') + "\r\n\r\n";
  HttpRequest r;
  // The block is refused as a whole, not cut to size: no line and no method can be read
  // afterwards.
  EXPECT_EQ(0, ParseRequest(r, block));
  EXPECT_EQ(0, r.LineCount());
  EXPECT_EQ("", r.method());

  std::string many = "GET http://h/ HTTP/1.1\n";
  // With the start line this makes one line more than kMaxLines, so short lines hit the limit on
  // their number.
  for (int i = 0; i < HttpMessage::kMaxLines; ++i) many += "a\n";
  many += "\n";
  EXPECT_EQ(0, ParseRequest(r, many));
}

// The second block has no Content-Length. A length or field left over from the first would give
// this answer a body it does not have.
TEST(HttpMessageTest, ParsingAgainReplacesEverything) {
  HttpResponse r;
  const std::string first = "HTTP/1.1 206 Partial\r\nContent-Length: 5\r\nContent-Range: bytes 0-4/9\r\n\r\n";
  const std::string second = "HTTP/1.1 200 OK\r\n\r\n";
  ASSERT_TRUE(r.Parse(first.data(), static_cast<int>(first.size())));
  ASSERT_TRUE(r.Parse(second.data(), static_cast<int>(second.size())));
  EXPECT_EQ(1, r.LineCount());
  EXPECT_FALSE(r.hasContentLength());
  EXPECT_EQ(0, r.contentLength());
  EXPECT_EQ("200", r.statusCode());
  EXPECT_EQ(-1, r.FindField("content-range"));
}

}  // namespace

namespace {

// A NUL or a CR that ends no line would become a line break of its own when
// the block is sent on, forging a field line: such blocks are refused.
TEST(HttpMessageTest, InvalidCharactersInFieldLines) {
  using namespace std::string_literals;
  // Whether a CR is valid depends on the line ends of the whole block: it is fine where CR ends
  // the lines throughout, but refused in a block of CR LF or LF lines. The literals carry the s
  // suffix so that an embedded NUL does not cut them short.
  const struct {
    const char* name;
    std::string block;
    bool invalid;
  } kCases[] = {
      {"NUL in a value", "HTTP/1.1 302 Found\r\nLocation: /next\0Set-Cookie: sid=attacker\r\n\r\n"s, true},
      {"bare CR in a value", "HTTP/1.1 302 Found\r\nLocation: /next\rSet-Cookie: sid=attacker\r\n\r\n"s, true},
      {"bare CR at a line end", "HTTP/1.1 200 OK\r\nX: a\r\r\nY: b\r\n\r\n"s, true},
      {"NUL in the start line", "HTTP/1.1 200\0 OK\r\nX: a\r\n\r\n"s, true},
      {"NUL alone on a line", "HTTP/1.1 200 OK\r\nX: a\r\n\0\r\nY: b\r\n\r\n"s, true},
      {"CR CR ends a CR LF block", "HTTP/1.1 200 OK\r\nX: a\r\r"s, true},
      {"bare CR after LF lines", "HTTP/1.1 200 OK\nX: a\rY: b\n\n"s, true},
      // line ends of every kind the parser accepts stay valid
      {"CR LF", "HTTP/1.1 200 OK\r\nX: a\r\n\r\n"s, false},
      {"LF", "HTTP/1.1 200 OK\nX: a\n\n"s, false},
      {"CR throughout", "HTTP/1.1 200 OK\rX: a\rY: b\r\r"s, false},
      {"LF CR throughout", "HTTP/1.1 200 OK\n\rX: a\n\r\n\r"s, false},
      {"LF lines, CR LF blank line", "HTTP/1.1 200 OK\nX: a\n\r\n"s, false},
      {"tab and high bytes", "HTTP/1.1 200 OK\r\nX:\ta\xff\x80\r\n\r\n"s, false},
  };
  for (const auto& c : kCases) {
    // The name is traced instead of the block, which may contain a NUL.
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.block.size());
    HttpResponse response;
    // Parse gives 0 for the refused blocks, and hasInvalidCharacter tells this cause apart from
    // other failures.
    EXPECT_EQ(c.invalid ? 0 : 1, response.Parse(c.block.data(), n));
    EXPECT_EQ(c.invalid, response.hasInvalidCharacter());
    // The same field lines in a request.
    const std::string req = "GET http://h/ HTTP/1.1" + c.block.substr(c.block.find_first_of("\r\n"s + '\0'));
    // The request reuses the tail from the first CR, LF or NUL on. NUL has to be in that set so
    // that the case with a NUL in the start line keeps it in the request as well.
    HttpRequest request;
    EXPECT_EQ(c.invalid ? 0 : 1, request.Parse(req.data(), static_cast<int>(req.size())));
    EXPECT_EQ(c.invalid, request.hasInvalidCharacter());
  }
}

// Blanks and a quote before the colon are not part of the name. An empty result means the line has
// no field name, as with a continuation or a line without a colon.
TEST(HttpMessageTest, FieldNamesAsLookupsReadThem) {
  EXPECT_EQ("Cookie", HttpMessage::FieldName("Cookie: a"));
  EXPECT_EQ("Cookie", HttpMessage::FieldName("Cookie \t: a"));
  EXPECT_EQ("X", HttpMessage::FieldName("X:"));
  EXPECT_EQ("Content-Length", HttpMessage::FieldName("Content-Length\": 5"));  // as FindField reads it
  EXPECT_EQ("", HttpMessage::FieldName(" Cookie: a"));  // a continuation
  EXPECT_EQ("", HttpMessage::FieldName("no colon"));
  EXPECT_EQ("", HttpMessage::FieldName(""));
}

}  // namespace
