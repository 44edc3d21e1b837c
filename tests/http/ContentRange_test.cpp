/*
 * Checks the parsing of numbers sent by a peer and of Content-Range values built from them. Both
 * parsers return an optional that is empty for refused input, so no number has to double as an
 * error mark. The cases concentrate on the limits of a signed 64-bit integer, where a careless sum
 * or conversion would wrap.
 */
#include "http/ContentRange.h"

#include <gtest/gtest.h>

#include <string>

#include "http/PeerNumber.h"

using namespace korvane;

namespace {

// Leading zeros are fine, but signs, blanks, exponents and non-ASCII digits are refused. One above
// INT64_MAX must fail instead of wrapping to a negative number.
TEST(PeerNumberTest, OnlyPlainDigitsWithin63Bits) {
  EXPECT_EQ(0, ParsePeerNumber("0"));
  EXPECT_EQ(42, ParsePeerNumber("00042"));
  EXPECT_EQ(INT64_MAX, ParsePeerNumber("9223372036854775807"));
  for (const char* bad : {"", "-1", "+1", " 1", "1 ", "9223372036854775808", "18446744073709551616",
                          "1e3", "١"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParsePeerNumber(bad).has_value());
  }
}

TEST(ContentRangeTest, Values) {
  // An asterisk for the length gives kUnknown; an asterisk for the range gives kNone in both first
  // and last. Both at once say nothing and are refused.
  constexpr std::int64_t kUnknown = ContentRange::kUnknownLength;
  constexpr std::int64_t kNone = ContentRange::kNoRange;
  const struct {
    std::string value;
    bool parsed;
    // Compared for parsed cases alone; the zeros in refused cases are fillers.
    std::int64_t first, last, length;
  } kCases[] = {
      {"bytes 4000-9999/10000", true, 4000, 9999, 10000},
      {"bytes 0-0/1", true, 0, 0, 1},
      {"bytes 4000-9999/*", true, 4000, 9999, kUnknown},
      {"bytes */10000", true, kNone, kNone, 10000},
      {"  BYTES  5-9/10 ", true, 5, 9, 10},
      {"bytes\t5-9/10", true, 5, 9, 10},
      {"bytes 0-9223372036854775806/9223372036854775807", true, 0, INT64_MAX - 1, INT64_MAX},
      {"bytes 0-9223372036854775806/*", true, 0, INT64_MAX - 1, kUnknown},
      {"bytes 0-9223372036854775807/*", false, 0, 0, 0},  // a body one byte longer than 63 bits
      // hostile numbers
      {"bytes -1-9223372036854775807/9223372036854775807", false, 0, 0, 0},
      {"bytes -1-9223372036854775807/*", false, 0, 0, 0},
      {"bytes 0-9223372036854775808/*", false, 0, 0, 0},
      {"bytes 0-1/9223372036854775808", false, 0, 0, 0},
      {"bytes 0-99999999999999999999/*", false, 0, 0, 0},
      {"bytes +1-2/3", false, 0, 0, 0},
      // order
      {"bytes 9-5/10", false, 0, 0, 0},
      {"bytes 5-10/10", false, 0, 0, 0},  // last must lie inside the length
      {"bytes 0-0/0", false, 0, 0, 0},
      // blanks inside, missing parts
      {"bytes 1 -2/3", false, 0, 0, 0},
      {"bytes 1- 2/3", false, 0, 0, 0},
      {"bytes 1-2 /3", false, 0, 0, 0},
      {"bytes 1-2/ 3", false, 0, 0, 0},
      {"bytes -2/3", false, 0, 0, 0},
      {"bytes 1-/3", false, 0, 0, 0},
      {"bytes 1-2/", false, 0, 0, 0},
      {"bytes 1-2", false, 0, 0, 0},
      {"bytes 12/3", false, 0, 0, 0},
      {"bytes */*", false, 0, 0, 0},
      {"bytes ", false, 0, 0, 0},
      {"bytes", false, 0, 0, 0},
      {"bytes1-2/3", false, 0, 0, 0},
      {"items 1-2/3", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"bytes 1-2/3/4", false, 0, 0, 0},
      {"bytes 1-2-3/4", false, 0, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const auto got = ContentRange::Parse(c.value);
    // This has to be an ASSERT: going on after a mismatch could dereference an empty optional
    // below.
    ASSERT_EQ(c.parsed, got.has_value());
    if (!c.parsed) continue;
    EXPECT_EQ(c.first, got->first);
    EXPECT_EQ(c.last, got->last);
    EXPECT_EQ(c.length, got->length);
  }
}

// The size is last - first + 1. With first 0 and last INT64_MAX - 1 it is exactly INT64_MAX, the
// largest result that fits, which is why a last position of INT64_MAX is refused at parsing.
TEST(ContentRangeTest, SizeNeverOverflows) {
  const auto whole = ContentRange::Parse("bytes 0-9223372036854775806/9223372036854775807");
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(INT64_MAX, whole->size());
  const auto none = ContentRange::Parse("bytes */5");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->hasRange());
  // Without a range the size is a plain 0, not a sum over the kNoRange marks.
  EXPECT_EQ(0, none->size());
}

}  // namespace
