/*
 * Checks what an HttpRequest concludes from a parsed block: whether its first line is well formed,
 * whether the cache may answer or store it, whether a browser is loading a page, and whether a
 * POST states its length. Table tests parse through the shared object behind Parsed. Tests about
 * edits, target rewriting or state kept between blocks hold their own object, because there the
 * order of calls matters.
 */
#include "http/HttpRequest.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane;

namespace {

// Parses `head` and a blank line into the one request the test holds.
const HttpRequest& Parsed(const std::string& head) {
  // Static so that the returned reference outlives the call. The next call parses into the same
  // object, so a result must be read before Parsed is called again.
  static HttpRequest r;
  // Only the blank line is added here, so the head must already end its last line with CR LF.
  const std::string block = head + "\r\n";
  EXPECT_TRUE(r.Parse(block.data(), static_cast<int>(block.size()))) << head;
  return r;
}

TEST(HttpRequestTest, RequestLineIsThreeWordsWithATokenMethod) {
  // Parse accepts even the malformed lines; HasValidRequestLine gives the verdict afterwards. Runs
  // of spaces and tabs separate words, a hyphen is allowed in a method, and control bytes,
  // brackets, quotes and bytes above 0x7F are not.
  const struct {
    std::string line;
    bool valid;
  } kCases[] = {
      {"GET http://h/a HTTP/1.1", true},
      {"GET  http://h/a\t HTTP/1.1", true},
      {"M-SEARCH * HTTP/1.1", true},
      {"CONNECT h:443 HTTP/1.1", true},
      {"G\x1bT http://h/a HTTP/1.1", false},
      {"{\"query\":42}GET http://h/a HTTP/1.1", false},
      {"\xff\xfe http://h/a HTTP/1.1", false},
      {"GE(T http://h/a HTTP/1.1", false},
      {"HEAD / / HTTP/1.1", false},
      {"GET http://h/a", false},
      {"GET", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(c.valid, Parsed(c.line + "\r\n").HasValidRequestLine());
  }
}

TEST(HttpRequestTest, NormaliseTargetRewritesTheLineAndItsFlags) {
  HttpRequest r;
  const std::string block = "GET http://127.1/a#x?y HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_TRUE(r.Parse(block.data(), static_cast<int>(block.size())));
  EXPECT_FALSE(r.mayUseCache());  // the '?' of the fragment
  ASSERT_TRUE(r.NormaliseTarget());
  EXPECT_EQ("http://127.0.0.1/a", r.url());
  EXPECT_EQ("GET", r.method());
  EXPECT_EQ("HTTP/1.1", r.version());
  // The flag is worked out again from the new target: dropping "#x?y" removed the only '?', so the
  // cache may now answer.
  EXPECT_TRUE(r.mayUseCache());
  EXPECT_EQ("Host: h", r.Line(1));

  HttpRequest tunnel;
  // 2130706433 is 127 * 2^24 + 1, the single-number form of 127.0.0.1. A CONNECT target has no
  // scheme, and its port must survive the rewrite.
  const std::string connect = "CONNECT 2130706433:443 HTTP/1.1\r\n\r\n";
  ASSERT_TRUE(tunnel.Parse(connect.data(), static_cast<int>(connect.size())));
  ASSERT_TRUE(tunnel.NormaliseTarget());
  EXPECT_EQ("127.0.0.1:443", tunnel.url());
}

TEST(HttpRequestTest, Flags) {
  const struct {
    std::string head;  // request line and field lines, each ended by CR LF
    // The three answers are independent. A query or no-cache bars only answering from the cache,
    // no-store bars only storing, and a Range bars cache use and further ranges but not storing.
    // Authorization with a value bars all three.
    bool mayUseCache, mayBeStored, rangesPossible;
  } kCases[] = {
      {"GET http://h/a HTTP/1.1\r\nHost: h\r\n", true, true, true},
      {"get http://h/a HTTP/1.1\r\n", true, true, true},  // method case ignored
      {"POST http://h/a HTTP/1.1\r\nContent-Length: 1\r\n", false, false, false},
      {"HEAD http://h/a HTTP/1.1\r\n", false, false, false},
      {"GET http://h/a?q=1 HTTP/1.1\r\n", false, true, true},
      {"GET http://h/a HTTP/1.1\r\nPragma: No-Cache\r\n", false, true, true},
      {"GET http://h/a HTTP/1.1\r\nCache-Control: max-age=0, MUST-REVALIDATE\r\n", false, true, true},
      {"GET http://h/a HTTP/1.1\r\nCache-Control: no-cache\r\n", false, true, true},
      {"GET http://h/a HTTP/1.1\r\nCache-Control: No-Store\r\n", true, false, true},
      {"GET http://h/a HTTP/1.1\r\nX-Cache-Control: no-store, no-cache\r\n", true, true, true},
      // A list split over two lines counts as a whole.
      {"GET http://h/a HTTP/1.1\r\nCache-Control: max-age=5\r\nCache-Control: no-store\r\n", true, false, true},
      {"GET http://h/a HTTP/1.1\r\nRange: bytes=0-\r\n", false, true, false},
      {"GET http://h/a HTTP/1.1\r\nAuthorization: Basic eA==\r\n", false, false, false},
      {"GET http://h/a HTTP/1.1\r\nAuthorization:\r\n", true, true, true},  // no value: not there
      {"GET http://h/a HTTP/1.1\r\nProxy-Authorization: Basic eA==\r\n", true, true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.head);
    const HttpRequest& r = Parsed(c.head);
    EXPECT_EQ(c.mayUseCache, r.mayUseCache());
    EXPECT_EQ(c.mayBeStored, r.mayBeStored());
    EXPECT_EQ(c.rangesPossible, r.rangesPossible());
    // Without its Range condition the rule answers as for the same request
    // without a Range.
    const bool ranged = c.head.find("Range:") != std::string::npos;
    // Plain true is enough because the one row with a Range has no other bar to cache use. A row
    // with both a Range and, say, a query would need its own expected value.
    EXPECT_EQ(ranged ? true : c.mayUseCache, r.MayUseCacheIgnoringRange());
  }
}

TEST(HttpRequestTest, FlagsStayAfterEdits) {
  HttpRequest r;
  const std::string block = "GET http://h/a HTTP/1.1\r\nHost: h\r\n\r\n";
  ASSERT_TRUE(r.Parse(block.data(), static_cast<int>(block.size())));
  ASSERT_TRUE(r.rangesPossible());
  // The flags describe the block as parsed. The same Range in the parsed text would have made both
  // false; added afterwards, it changes neither.
  ASSERT_GE(r.AddField("Range: bytes=100-"), 1);
  EXPECT_TRUE(r.rangesPossible());
  EXPECT_TRUE(r.mayUseCache());
}

TEST(HttpRequestTest, OnlyIfCached) {
  EXPECT_EQ(1, Parsed("GET http://h/ HTTP/1.1\r\nCache-Control: max-age=5, Only-If-Cached\r\n").IsOnlyIfCached());
  EXPECT_EQ(0, Parsed("GET http://h/ HTTP/1.1\r\nCache-Control: max-age=5\r\n").IsOnlyIfCached());
  // The field name has to match as a whole, so a name that merely ends in Cache-Control does not
  // count.
  EXPECT_EQ(0, Parsed("GET http://h/ HTTP/1.1\r\nX-Cache-Control: only-if-cached\r\n").IsOnlyIfCached());
}

TEST(HttpRequestTest, PageLoadIsADocumentOrAnHtmlAccept) {
  // Sec-Fetch-Dest, when present, settles the answer alone. Accept is consulted only without it,
  // and then the whole type must match: text/htmlx fails, q=0.5 passes, and q=0.000 counts as a
  // refusal just like q=0.
  const struct {
    const char* fields;
    bool page;
  } kCases[] = {
      // What browsers send for a page, an image, a favicon, a background fetch.
      {"Sec-Fetch-Dest: document\r\nAccept: text/html,application/xhtml+xml,*/*\r\n", true},
      {"Sec-Fetch-Dest: image\r\nAccept: image/avif,image/webp,*/*;q=0.8\r\n", false},
      {"Sec-Fetch-Dest: empty\r\nAccept: */*\r\n", false},
      // The fetch field decides even when Accept names HTML.
      {"Sec-Fetch-Dest: iframe\r\nAccept: text/html\r\n", false},
      {"sec-fetch-dest:  Document \r\n", true},
      // Without it, Accept: any line, any member, not refused by q=0.
      {"Accept: image/png, TEXT/HTML ; level=1\r\n", true},
      {"Accept: image/png\r\nAccept: text/html;q=0.5\r\n", true},
      {"Accept: text/html;q=0, */*\r\n", false},
      {"Accept: text/html; Q=0.000\r\n", false},
      {"Accept: */*\r\n", false},
      {"Accept: text/htmlx\r\n", false},
      {"Accept-Language: text/html\r\n", false},
      {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fields);
    EXPECT_EQ(c.page, Parsed(std::string("GET http://h/ HTTP/1.1\r\n") + c.fields).IsPageLoad());
  }
}

TEST(HttpRequestTest, BodyLengthCheck) {
  // The result -1 marks a POST without a positive length, so a stated 0 is treated like a missing
  // field. Other methods give 0 with no length at all, and so does "post" in lower case.
  EXPECT_EQ(-1, Parsed("POST http://h/ HTTP/1.1\r\n").CheckBodyLength());
  EXPECT_EQ(-1, Parsed("POST http://h/ HTTP/1.1\r\nContent-Length: 0\r\n").CheckBodyLength());
  EXPECT_EQ(0, Parsed("POST http://h/ HTTP/1.1\r\nContent-Length: 3\r\n").CheckBodyLength());
  EXPECT_EQ(0, Parsed("post http://h/ HTTP/1.1\r\n").CheckBodyLength());  // exact case only
  EXPECT_EQ(0, Parsed("GET http://h/ HTTP/1.1\r\n").CheckBodyLength());
}

TEST(HttpRequestTest, ContentBaseIsKeptUntilABlockBringsAnother) {
  HttpRequest r;
  const std::string first = "GET a.html HTTP/1.1\r\nContent-Base: http://h/dir/\r\n\r\n";
  ASSERT_TRUE(r.Parse(first.data(), static_cast<int>(first.size())));
  EXPECT_EQ("http://h/dir/", r.contentBase());
  const std::string next = "GET b.html HTTP/1.1\r\nHost: h\r\n\r\n";
  // Parsing again replaces the URL, but a block without Content-Base leaves the earlier base in
  // place, so a reused object carries it into the next request.
  ASSERT_TRUE(r.Parse(next.data(), static_cast<int>(next.size())));
  EXPECT_EQ("http://h/dir/", r.contentBase());
  EXPECT_EQ("b.html", r.url());
}

}  // namespace
