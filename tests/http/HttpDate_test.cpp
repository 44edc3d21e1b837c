/*
 * Checks the conversion between HTTP date texts and time_t in both directions. Parsing accepts
 * three date layouts and reports failure as 0, while formatting writes one fixed layout and
 * reports failure as a length of 0. The last test ties the two together by parsing back what was
 * formatted.
 */
#include "http/HttpDate.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane;

namespace {

constexpr std::time_t k1994 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// Two-digit years split at 70: 94 is 1994, 70 is 1970 and 30 is 2030. Second 60 is counted on into
// the next minute, so 23:59:60 on the last day of 2016 equals midnight of 1 January 2017.
TEST(HttpDateTest, ParsesTheThreeForms) {
  const struct {
    const char* text;
    std::time_t want;
  } kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"  sun, 06 nov 1994 08:49:37 gmt  ", k1994},   // any case, blanks around
      {"Sun, 6 Nov 1994 08:49:37 GMT", k1994},       // one-digit day
      {"Sun, 06 Nov 1994 08:49:37 UTC", k1994},
      {"Sun, 06 Nov 1994 08:49:37", k1994},          // no zone name
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Thursday, 01-Jan-70 00:00:01 GMT", 1},
      {"Wednesday, 01-Jan-30 00:00:00 GMT", 1893456000},  // two-digit years below 70 are 20xx
      {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648LL},    // beyond 32 bits
      {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228800},      // a leap second
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.want, HttpDateToTime(c.text));
  }
}

// A failure gives the same 0 as a correct date of 1 January 1970, so a caller cannot tell the two
// apart by the result.
TEST(HttpDateTest, UnparsableDatesAreTheEpoch) {
  const char* kBad[] = {
      "",
      "0",
      "-1",
      "yesterday",
      "Sun, 06 Nov 1994",
      "Sun, 06 Nov 1994 08:49 GMT",
      "Sun, 06 Foo 1994 08:49:37 GMT",
      "Sun, 32 Jan 1994 08:49:37 GMT",
      "Sun, 29 Feb 1900 08:49:37 GMT",   // not a leap year
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 994 08:49:37 GMT",
      "Sun, 06 Nov 19945 08:49:37 GMT",
      "Sun, 06-Nov 1994 08:49:37 GMT",
      "Sun Nov  6 08:49:37 94",
      "Sun Nov  6 08:49:37 1994 extra",
      "Sun, 06 Nov 1994 08:49:37 GMT trailing words",
      "Sun, 999999999999 Nov 1994 08:49:37 GMT",
  };
  for (const char* text : kBad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(0, HttpDateToTime(text));
  }
}

TEST(HttpDateTest, FormatsRfc1123) {
  char out[40];
  // The result is the text length without its terminator: 29 characters need 30 bytes, which is
  // why a capacity of 29 fails further down.
  EXPECT_EQ(29, FormatHttpDate(k1994, out, sizeof out));
  EXPECT_STREQ("Sun, 06 Nov 1994 08:49:37 GMT", out);
  EXPECT_EQ(29, FormatHttpDate(0, out, sizeof out));
  EXPECT_STREQ("Thu, 01 Jan 1970 00:00:00 GMT", out);
  EXPECT_EQ(29, FormatHttpDate(-1, out, sizeof out));
  EXPECT_STREQ("Wed, 31 Dec 1969 23:59:59 GMT", out);
  EXPECT_EQ(0, FormatHttpDate(k1994, out, 29));  // no room for the terminator
  EXPECT_EQ(0, FormatHttpDate(400000000000LL, out, sizeof out));  // a five-digit year
}

TEST(HttpDateTest, FormattedDatesParseBack) {
  // One moment of every day over four years, leap day included.
  for (std::time_t t = 946684800 - 86400 * 3; t < 946684800 + 86400 * 1465; t += 86400 + 3607) {
    char out[40];
    // The step is one day plus 3607 seconds, so the hour and the second move along with the date.
    // The walk starts three days before the year 2000 and thus crosses a century year that has a
    // leap day.
    ASSERT_EQ(29, FormatHttpDate(t, out, sizeof out));
    ASSERT_EQ(t, HttpDateToTime(out)) << out;
  }
}

}  // namespace
