/*
 * Pins down how a response header is turned into caching decisions: whether an answer may be
 * stored or asked for in ranges, how long a stored copy stays fresh, which Age a served copy
 * carries and how acceptable its status line is. Most cases build a header as text, parse it into
 * a message and then query that message, so parsing must succeed before the checks mean anything.
 * Freshness needs two messages, the stored response and the request that wants it, plus a moment
 * passed in or read from the clock.
 */
#include "http/HttpResponse.h"

#include <gtest/gtest.h>

#include <string>

#include "support/FakeClock.h"
#include "http/HttpDate.h"
#include "http/HttpRequest.h"

using namespace korvane;

namespace {

// Works for requests and responses alike. The head's last line must already end in CR LF, since
// only the blank line is added here. A failed ASSERT leaves just this helper, so the calling test
// runs on with the unparsed message.
template <class Message>
void ParseInto(Message& m, const std::string& head) {
  const std::string block = head + "\r\n";
  ASSERT_TRUE(m.Parse(block.data(), static_cast<int>(block.size()))) << head;
}

// EXPECT rather than ASSERT, because an ASSERT returns without a value and so compiles only in a
// void function.
std::string Date(std::time_t t) {
  char out[40];
  EXPECT_GT(FormatHttpDate(t, out, sizeof out), 0);
  return out;
}

TEST(HttpResponseTest, Flags) {
  const struct {
    std::string head;
    // The two answers are independent: the 206 row may not be stored yet shows that ranges work,
    // while a plain 200 is the reverse.
    bool mayBeStored, rangesPossible;
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\n", true, false},
      {"HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\n", true, true},
      {"HTTP/1.1 200 OK\r\nAccept-Ranges: none\r\nContent-Range: bytes 0-1/2\r\n", false, false},
      {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-1/2\r\n", false, true},
      {"HTTP/1.1 304 Not Modified\r\nAccept-Ranges: bytes\r\n", false, false},
      {"HTTP/1.1 404 Not Found\r\n", false, false},
      {"HTTP/1.1 200 OK\r\nCache-Control: No-Store\r\n", false, false},
      {"HTTP/1.1 200 OK\r\nCache-Control: PRIVATE, max-age=5\r\n", false, false},
      {"HTTP/1.1 200 OK\r\nCache-Control: public\r\nCache-Control: no-cache\r\n", false, false},
      {"HTTP/1.1 200 OK\r\nX-Cache-Control: no-store\r\n", true, false},
      // An answer that varies on every request field can never be chosen.
      {"HTTP/1.1 200 OK\r\nVary: *\r\n", false, false},
      {"HTTP/1.1 200 OK\r\nVary: Accept-Encoding\r\nVary: *\r\n", false, false},
      {"HTTP/1.1 200 OK\r\nVary: Accept-Encoding\r\n", true, false},
      {"HTTP/1.1 200 OK\r\nRange: bytes=0-\r\n", false, false},
      {"HTTP/1.1 200 OK\r\nAuthorization: x\r\n", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.head);
    HttpResponse r;
    ParseInto(r, c.head);
    // Holds for every row, even the storable ones: parsing an answer does not by itself permit use
    // of the cache.
    EXPECT_FALSE(r.mayUseCache());
    EXPECT_EQ(c.mayBeStored, r.mayBeStored());
    EXPECT_EQ(c.rangesPossible, r.rangesPossible());
  }
}

TEST(HttpResponseTest, SetStatusLine) {
  HttpResponse r;
  ASSERT_EQ(1, r.SetStatusLine("HTTP/1.0", 503, "Service Unavailable"));
  EXPECT_EQ("503", r.statusCode());
  ASSERT_EQ(1, r.AddField("Connection: close"));
  // The second call replaces the status line and keeps the field added in between. With an empty
  // reason the space after 299 stays, as the exact text below shows.
  ASSERT_EQ(1, r.SetStatusLine("HTTP/1.0", 299, ""));
  char out[128];
  ASSERT_GT(r.Serialize(out, sizeof out), 0);
  EXPECT_STREQ("HTTP/1.0 299 \r\nConnection: close\r\n\r\n", out);
}

// The worked example: Date 12:00:00, Last-Modified 08:00:00, rate 20 gives
// 2880 seconds of freshness.
TEST(HttpResponseTest, FreshnessWorkedExample) {
  const std::time_t noon = HttpDateToTime("Tue, 15 Nov 1994 12:00:00 GMT");
  // With a zero here, every moment below would be counted from the epoch, so the test stops first.
  ASSERT_NE(0, noon);
  HttpResponse stored;
  ParseInto(stored, "HTTP/1.1 200 OK\r\nDate: Tue, 15 Nov 1994 12:00:00 GMT\r\n"
                    "Last-Modified: Tue, 15 Nov 1994 08:00:00 GMT\r\n");
  HttpRequest request;
  ParseInto(request, "GET http://h/ HTTP/1.1\r\n");
  EXPECT_TRUE(stored.IsFresh(request, 0, 20, noon));
  EXPECT_TRUE(stored.IsFresh(request, 0, 20, noon + 2879));  // 12:47:59
  // The limit is exclusive. Four hours are 14400 seconds and 20 percent of that is 2880, so an age
  // of 2879 is fresh and 2880 is not.
  EXPECT_FALSE(stored.IsFresh(request, 0, 20, noon + 2880));  // 12:48:00
  EXPECT_FALSE(stored.IsFresh(request, 0, 0, noon));          // rate 0: no heuristic lifetime

  // The calls without a fourth argument take the present from the clock, which this object
  // controls.
  FakeClock clock(noon + 100);
  EXPECT_TRUE(stored.IsFresh(request, 0, 20));
  clock.Set(noon + 2880);
  EXPECT_FALSE(stored.IsFresh(request, 0, 20));
}

TEST(HttpResponseTest, FreshnessRules) {
  // A fixed moment keeps the rows independent of the real time. Most rows carry a Date of now -
  // 600, hence an age of 600 seconds to hold against each lifetime.
  const std::time_t now = 1700000000;
  const std::string date = "Date: " + Date(now - 600) + "\r\n";  // ten minutes ago
  const struct {
    const char* name;
    std::string requestFields;
    std::string responseFields;
    // Percentage of the span from Last-Modified to Date that counts as lifetime. In the future
    // Expires row that span is 1 second, and 20 percent of it cannot cover an age of 600. A Date
    // 10 seconds ahead gives an age of -10, which is below even a zero lifetime, so that row is
    // fresh.
    int rate;
    bool fresh;
  } kCases[] = {
      {"request max-age 0", "Cache-Control: max-age=0\r\n",
       date + "Last-Modified: " + Date(now - 86400 * 365) + "\r\n", 100, false},
      {"response max-age alone, no Last-Modified", "", date + "Cache-Control: max-age=3600\r\n", 20, false},
      {"both max-ages hold", "Cache-Control: max-age=86400\r\n", date + "Cache-Control: max-age=3600\r\n", 20,
       true},
      {"response max-age expired", "Cache-Control: max-age=86400\r\n", date + "Cache-Control: max-age=60\r\n", 20,
       false},
      {"past Expires, unexpired max-age: decided later", "Cache-Control: max-age=86400\r\n",
       date + "Cache-Control: max-age=3600\r\nExpires: " + Date(now - 1) + "\r\n", 20, true},
      {"past Expires alone", "",
       date + "Expires: " + Date(now - 1) + "\r\nLast-Modified: " + Date(now - 86400 * 365) + "\r\n", 100, false},
      {"future Expires leaves it to the heuristic", "",
       date + "Expires: " + Date(now + 3600) + "\r\nLast-Modified: " + Date(now - 601) + "\r\n", 20, false},
      {"Date equal to Last-Modified", "", date + "Last-Modified: " + Date(now - 600) + "\r\n", 100, false},
      {"Date in the future with zero lifetime", "",
       "Date: " + Date(now + 10) + "\r\nLast-Modified: " + Date(now + 10) + "\r\n", 100, true},
      {"Last-Modified after Date", "", date + "Last-Modified: " + Date(now) + "\r\n", 100, false},
      {"no Date field: the default date 0", "", "Last-Modified: " + Date(now - 86400) + "\r\n", 100, false},
      {"max-age without digits counts as 0", "", date + "Cache-Control: max-age=abc\r\n", 20, false},
      {"an unparsable Date is the epoch", "",
       "Date: yesterday\r\nLast-Modified: " + Date(now - 86400) + "\r\n", 100, false},
      {"an unparsable Expires is long past", "Cache-Control: max-age=86400\r\n",
       date + "Expires: never\r\nLast-Modified: " + Date(now - 86400) + "\r\n", 100, false},
      {"negative rate counts as 0", "", date + "Last-Modified: " + Date(now - 86400) + "\r\n", -50, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpRequest request;
    ParseInto(request, "GET http://h/ HTTP/1.1\r\n" + c.requestFields);
    HttpResponse stored;
    ParseInto(stored, "HTTP/1.1 200 OK\r\n" + c.responseFields);
    EXPECT_EQ(c.fresh, stored.IsFresh(request, 0, c.rate, now));
  }
}

// At rate 100 the span of 63,072,000 seconds is multiplied to 6,307,200,000, more than 32 bits
// hold. The last check also shows that a rate above 100 is not cut to 100: the copy would then be
// stale long before a thousand times the span.
TEST(HttpResponseTest, FullRateOverTwoYearsDoesNotOverflow) {
  const std::time_t date = HttpDateToTime("Mon, 01 Jan 2024 00:00:00 GMT");
  // 2022 and 2023 have 365 days each, so this equals the distance between the two dates exactly.
  const std::time_t twoYears = 2 * 365 * 86400;
  HttpResponse stored;
  ParseInto(stored, "HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
                    "Last-Modified: Fri, 01 Jan 2022 00:00:00 GMT\r\n");
  HttpRequest request;
  ParseInto(request, "GET http://h/ HTTP/1.1\r\n");
  EXPECT_TRUE(stored.IsFresh(request, 0, 100, date + twoYears - 1));
  EXPECT_FALSE(stored.IsFresh(request, 0, 100, date + twoYears + 1));
  // A hand-edited rate far above 100 neither overflows nor goes negative.
  EXPECT_TRUE(stored.IsFresh(request, 0, 2000000000, date + twoYears * 1000));
}

TEST(HttpResponseTest, AgeOfAServedCopy) {
  HttpResponse withAge;
  ParseInto(withAge, "HTTP/1.1 200 OK\r\nAge:100\r\nContent-Length: 3\r\n");
  // The copy's 50 seconds are added to the 100 the field already states, giving 150.
  ASSERT_EQ(1, withAge.ApplyCopyAge(50));
  EXPECT_EQ("Age: 150", withAge.Line(1));  // in its place, one space after the colon

  HttpResponse withoutAge;
  ParseInto(withoutAge, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n");
  ASSERT_EQ(1, withoutAge.ApplyCopyAge(50));
  // Status line, Content-Length and the new field: a missing Age is appended at the end.
  ASSERT_EQ(3, withoutAge.LineCount());
  EXPECT_EQ("Age: 50", withoutAge.Line(2));

  HttpResponse unknownAge;
  ParseInto(unknownAge, "HTTP/1.1 200 OK\r\nAge: 7\r\n");
  EXPECT_EQ(0, unknownAge.ApplyCopyAge(-1));  // an age that could not be read is not added
  EXPECT_EQ("Age: 7", unknownAge.Line(1));
}

TEST(HttpResponseTest, StatusLines) {
  const struct {
    std::string line;
    // In these rows a line is unstorable rather than defective if it has a name with a full
    // version, such as HTTX/1.1, or a three-digit code after ICY. An incomplete version, as in
    // "HTTP/1. 200", is defective despite its good code.
    StatusLineKind want;
  } kCases[] = {
      {"HTTP/1.1 200 OK", StatusLineKind::kValid},
      {"HTTP/1.0 404 Not Found", StatusLineKind::kValid},
      {"HTTP/1.0 200", StatusLineKind::kValid},
      {"HTTP/2.0 599 x", StatusLineKind::kValid},
      {"HTTX/1.1 200", StatusLineKind::kUnstorable},
      {"HTTP/1.1 2000000000000000000000000 OK", StatusLineKind::kUnstorable},
      {"HTTP/1.1 20 OK", StatusLineKind::kUnstorable},
      {"HTTP/1.1 2x0 OK", StatusLineKind::kUnstorable},
      {"HTTP/1.1", StatusLineKind::kUnstorable},
      {"HTTP/11.1 200 OK", StatusLineKind::kUnstorable},
      {"http/1.1 200 OK", StatusLineKind::kUnstorable},
      {"ICY 200 OK", StatusLineKind::kUnstorable},
      {"ICY 200", StatusLineKind::kUnstorable},
      {"garbage", StatusLineKind::kDefective},
      {"ICY OK", StatusLineKind::kDefective},
      {"ICY 2000 OK", StatusLineKind::kDefective},
      {"200 OK", StatusLineKind::kDefective},
      {"<html>", StatusLineKind::kDefective},
      {"SSH-2.0-x", StatusLineKind::kDefective},
      {"HTTP/ 200", StatusLineKind::kDefective},
      {"HTTP/1. 200", StatusLineKind::kDefective},
      {"/1.1 200", StatusLineKind::kDefective},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const std::string block = c.line + "\r\nServer: x\r\n\r\n";
    HttpResponse response;
    // Parsing accepts even "garbage" as a first line, so the verdict comes from CheckStatusLine
    // alone and callers cannot rely on Parse for it.
    ASSERT_TRUE(response.Parse(block.data(), static_cast<int>(block.size())));
    EXPECT_EQ(c.want, response.CheckStatusLine());
  }
}

}  // namespace
