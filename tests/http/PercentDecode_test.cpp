/*
 * Checks that escapes turn into bytes, that malformed ones stay as written, and that hex digits of
 * either case have their value.
 */
#include "http/PercentDecode.h"

#include <gtest/gtest.h>

using namespace korvane;

namespace {

TEST(PercentDecode, EscapesAndBlanks) {
  const struct {
    const char* in;
    // Whether a plus means a blank; an escaped %2B still gives a plus.
    bool plus;
    const char* want;
  } kCases[] = {
      {"a%20b%2Fc", false, "a b/c"},
      {"a+b", false, "a+b"},
      {"a+b%2B", true, "a b+"},
      {"100%", false, "100%"},      // no digits after it: kept
      {"%4", false, "%4"},
      {"%zz%41", false, "%zzA"},
      {"%e3%81%82", false, "\xe3\x81\x82"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, PercentDecoded(c.in, c.plus));
  }
  EXPECT_EQ(15, HexDigitValue('f'));
  EXPECT_EQ(10, HexDigitValue('A'));
  EXPECT_EQ(-1, HexDigitValue('g'));
}

}  // namespace
