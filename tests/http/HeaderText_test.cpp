/*
 * Checks a line-by-line view of a header block, built from raw text or from a parsed message. The
 * block is split into a start line and field lines, and lookups by name, list splitting and
 * copying of selected fields work on those lines.
 */
#include "http/HeaderText.h"

#include <gtest/gtest.h>

#include <string>

#include "http/HttpResponse.h"

using namespace korvane;

namespace {

// The four lines are A, B, C and the folded one; the start line is kept apart. Text after the
// blank line is body, even if it looks like a field.
TEST(HeaderTextTest, LinesEndAtAnyLineEndAndStopAtTheBlankLine) {
  const HeaderText text("HTTP/1.1 200 OK\r\nA: 1\nB:2\rC : \t3 \r\n folded\r\n\r\nBody: no");
  EXPECT_EQ("HTTP/1.1 200 OK", text.StartLine());
  ASSERT_EQ(4u, text.Lines().size());
  EXPECT_EQ("C", HeaderText::NameOf(text.Lines()[2]));
  EXPECT_EQ("3", HeaderText::ValueOf(text.Lines()[2]));
  EXPECT_EQ("", HeaderText::NameOf(text.Lines()[3]));  // a continuation is no field
  EXPECT_FALSE(text.Has("body"));
  EXPECT_EQ("200", text.StatusCode());
}

// Repeated fields are joined with a comma and a blank in their order of arrival. A comma inside
// quotes does not split a member, so Vary has three members, not four.
TEST(HeaderTextTest, ValuesKeepQuotesAndJoinRepeatedFields) {
  const HeaderText text(
      "HTTP/1.1 200 OK\r\nETag: W/\"a\tb\"\r\nvary: a\r\nVary:b, \"c,d\"\r\nEmpty:\r\n\r\n");
  EXPECT_EQ("W/\"a\tb\"", text.Value("etag").value_or("?"));
  EXPECT_EQ("a, b, \"c,d\"", text.Value("VARY").value_or("?"));
  EXPECT_EQ("", text.Value("empty").value_or("?"));  // present, empty
  EXPECT_FALSE(text.Value("missing").has_value());
  const std::string vary = text.Value("vary").value_or("");
  const auto members = HeaderText::ListMembers(vary);
  ASSERT_EQ(3u, members.size());
  EXPECT_EQ("\"c,d\"", members[2]);
  // Normalising drops the blanks around members and the empty member between the two commas.
  EXPECT_EQ("a,b,\"c,d\"", HeaderText::NormalisedList(" a ,, b ,\"c,d\" "));
  // A quoted pair does not end the quoted string.
  EXPECT_EQ(1u, HeaderText::ListMembers("\"x\\\",y\"").size());
}

// The y stands inside the quoted argument of No-Cache, so it is not a directive of its own.
TEST(HeaderTextTest, DirectivesAreMatchedByNameAlone) {
  const HeaderText text("HTTP/1.1 200 OK\r\nCache-Control: max-age=5, No-Cache=\"x, y\"\r\n\r\n");
  EXPECT_TRUE(text.HasDirective("cache-control", "no-cache"));
  EXPECT_TRUE(text.HasDirective("cache-control", "max-age"));
  EXPECT_FALSE(text.HasDirective("cache-control", "y"));
  EXPECT_FALSE(text.HasDirective("pragma", "no-cache"));
}

TEST(HeaderTextTest, AppendFieldsKeepsContinuationsWithTheirField) {
  const HeaderText text("HTTP/1.1 200 OK\r\nA: 1\r\n cont\r\nB: 2\r\n\tmore\r\nC: 3\r\n\r\n");
  std::string only;
  // True copies the named fields, false copies the others; names match in any case. The start line
  // and the closing blank line are left out in both.
  text.AppendFields(only, true, {"b"});
  EXPECT_EQ("B: 2\r\n\tmore\r\n", only);
  std::string others;
  text.AppendFields(others, false, {"B"});
  EXPECT_EQ("A: 1\r\n cont\r\nC: 3\r\n", others);
}

TEST(HeaderTextTest, AParsedMessageGivesTheSameLines) {
  const std::string block = "HTTP/1.1 304 Not Modified\r\nETag: \"q\"\r\n\r\n";
  HttpResponse response;
  ASSERT_TRUE(response.Parse(block.data(), static_cast<int>(block.size())));
  const HeaderText text(response);
  EXPECT_EQ("304", text.StatusCode());
  EXPECT_EQ("\"q\"", text.Value("etag").value_or("?"));
}

}  // namespace
