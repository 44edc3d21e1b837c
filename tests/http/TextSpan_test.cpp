#include "http/TextSpan.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane;

namespace {

TEST(TextSpanTest, ScanLineTakesTheFirstByteBeforeTestingStops) {
  const struct {
    const char* text;
    std::string want;
  } kCases[] = {
      {"Host: a\r\n", "Host: a"},
      {"\r\n", "\r"},          // the blank line that ends a block
      {"\n\r", "\n"},
      {"abc", "abc"},          // ends at the NUL
      {"a\nb", "a"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    TextSpan span;
    span.ScanLine(c.text, '\r', '\n', 1000);
    EXPECT_EQ(c.want, std::string(span.view()));
  }
}

TEST(TextSpanTest, ScanLineNeverReadsBeyondItsLimit) {
  // No terminator after the three bytes: the limit is all that stops the scan.
  const char bytes[3] = {'a', 'b', 'c'};
  TextSpan span;
  span.ScanLine(bytes, '\r', '\n', 3);
  EXPECT_EQ("abc", std::string(span.view()));
  span.ScanLine(bytes, '\r', '\n', 1);
  EXPECT_EQ("a", std::string(span.view()));
}

TEST(TextSpanTest, EmptyAndNullSpansHoldNothing) {
  TextSpan empty("", 0);
  EXPECT_EQ(0, empty.length());
  EXPECT_EQ('\0', empty.CharAt(0));
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(0, empty.CopyTo(out, sizeof out));
  EXPECT_EQ('x', out[0]);  // nothing written, not even a terminator

  TextSpan null(nullptr, 5);
  EXPECT_EQ(nullptr, null.data());
  EXPECT_EQ(0, null.length());
  EXPECT_EQ(-1, null.FindChar('a', 0, false));

  TextSpan measured("hello", 0);  // count <= 0 measures the text
  EXPECT_EQ(5, measured.length());
  EXPECT_EQ('o', measured.CharAt(4));
  EXPECT_EQ('\0', measured.CharAt(5));
  EXPECT_EQ('\0', measured.CharAt(-1));
}

TEST(TextSpanTest, CopyToCutsToTheDestination) {
  const std::string text(600, 'z');
  TextSpan span(text);
  char out[512];
  EXPECT_EQ(511, span.CopyTo(out, sizeof out));
  EXPECT_EQ('\0', out[511]);
  EXPECT_EQ(std::string(511, 'z'), std::string(out));
}

TEST(TextSpanTest, FindStringAndFindChar) {
  TextSpan span(std::string_view("content-range: bytes"));
  EXPECT_EQ(8, span.FindString("Range", 0, true));
  EXPECT_EQ(-1, span.FindString("Range", 0, false));
  EXPECT_EQ(8, span.FindString("range", 8, false));
  EXPECT_EQ(-1, span.FindString("range", 9, false));
  EXPECT_EQ(-1, span.FindString("", 0, false));
  EXPECT_EQ(-1, span.FindString("content-range: bytes!", 0, false));  // longer than the span
  EXPECT_EQ(15, span.FindString("bytes", 0, false));                  // at the very end
  EXPECT_EQ(13, span.FindChar(':', 0, false));
  EXPECT_EQ(0, span.FindChar('C', 0, true));
  EXPECT_EQ(-1, span.FindChar('C', 0, false));
  EXPECT_EQ(-1, span.FindChar('c', 100, false));
}

TEST(TextSpanTest, ExtractValue) {
  const struct {
    const char* text;
    const char* name;
    char sep;
    char stop;
    bool want;
    std::string value;
  } kCases[] = {
      {"no-cache, max-age = \"60\", private", "max-age", '=', ',', true, "60"},
      {"s-max-age=5", "max-age", '=', ',', true, "5"},           // found inside a longer word
      {"max-ages=5", "max-age", '=', ',', false, ""},             // a non-blank before the separator
      {"Content-Type: text/html; charset=\"x\"\r", "Content-Type", ':', '\r', true, "text/html; charset="},
      {"max-age=   \t", "max-age", '=', ',', false, ""},          // only blanks after the separator
      {"max-age=,5", "max-age", '=', ',', false, ""},             // the stop byte right away
      {"max-age 60", "max-age", '=', ',', false, ""},             // no separator at all
      {"Host: a b c", "host", ':', '\r', true, "a b c"},         // spaces belong to the value
      {"Host: a b c", "host", ':', ' ', true, "a"},              // unless the stop byte is a space
      {"MAX-AGE=7", "max-age", '=', ',', true, "7"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    TextSpan span(std::string_view{c.text});
    TextSpan out;
    EXPECT_EQ(c.want, span.ExtractValue(out, c.name, c.sep, c.stop, true));
    if (c.want) {
      EXPECT_EQ(c.value, std::string(out.view()));
    }
    std::string text = "untouched";
    EXPECT_EQ(c.want, span.ExtractValueText(text, c.name, c.sep, c.stop, true));
    EXPECT_EQ(c.want ? c.value : "untouched", text);
  }
}

TEST(TextSpanTest, ExtractValueRespectsCaseWhenAsked) {
  TextSpan span(std::string_view("MAX-AGE=7"));
  TextSpan out;
  EXPECT_FALSE(span.ExtractValue(out, "max-age", '=', ',', false));
  EXPECT_TRUE(span.ExtractValue(out, "MAX-AGE", '=', ',', false));
}

}  // namespace
