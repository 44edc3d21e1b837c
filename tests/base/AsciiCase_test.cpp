/*
 * Checks the case-blind comparison, prefix, suffix and search helpers for ASCII text, including
 * inputs where the lengths differ or one side is empty.
 */
#include "base/AsciiCase.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace korvane;

// A comparison that merely ignored bit 0x20 would pass the letter rows but wrongly match the
// bracket, at-sign and UTF-8 rows.
TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
  const struct {
    std::string_view a, b;
    bool equal;
  } kCases[] = {
      {"Content-Length", "content-length", true},
      {"HOST", "host", true},
      {"", "", true},
      {"host", "hosts", false},
      {"[", "{", false},           // 0x5B and 0x7B differ only in the case bit
      {"@", "`", false},           // likewise 0x40 and 0x60
      {"\xC3\x84", "\xC3\xA4", false},  // UTF-8 letters never fold
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(c.equal, ascii::EqualsIgnoreCase(c.a, c.b));
  }
}

TEST(AsciiCaseTest, FindsPrefixesSuffixesAndNeedles) {
  EXPECT_TRUE(ascii::StartsWithIgnoreCase("Transfer-Encoding: chunked", "transfer-encoding"));
  // The prefix is longer than the text, so the comparison must not read past its end.
  EXPECT_FALSE(ascii::StartsWithIgnoreCase("Host", "Hostname"));
  EXPECT_TRUE(ascii::EndsWithIgnoreCase("X-Session-TOKEN", "-token"));
  EXPECT_FALSE(ascii::EndsWithIgnoreCase("Token", "-token"));
  // "gzip, x-" is 8 characters long.
  EXPECT_EQ(8u, ascii::FindIgnoreCase("gzip, x-Chunked", "CHUNKED"));
  EXPECT_EQ(std::string_view::npos, ascii::FindIgnoreCase("gzip", "chunked"));
  EXPECT_EQ(0u, ascii::FindIgnoreCase("abc", ""));
  EXPECT_TRUE(ascii::ContainsIgnoreCase("multipart/X-BYTERANGES; boundary=x", "multipart/x-byteranges"));
  EXPECT_FALSE(ascii::ContainsIgnoreCase("", "a"));
}
