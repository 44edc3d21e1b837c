// The visible text of HTML pages and the charsets turned into UTF-8, as the
// search index reads them.
#include "http/HtmlText.h"

#include <gtest/gtest.h>

#include "http/TextCharset.h"

namespace korvane {
namespace {

// The title is returned apart from the text and is not repeated in it. Runs of white space shrink
// to one space, and the ends are trimmed.
TEST(HtmlText, VisibleTextDropsMarkupScriptsAndStyles) {
  const struct {
    const char* name;
    std::string_view html;
    std::string_view title;
    std::string_view text;
  } kCases[] = {
      {"plain page", "<html><head><title> The  Title </title></head><body><p>Hello</p><p>world</p>",
       "The Title", "Hello world"},
      {"script and style hidden",
       "<style>p{color:red}</style><p>a</p><script>var x = '<p>no</p>';</script><p>b</p>"
       "<SCRIPT type=x>if (a < b) {}</SCRIPT>c<template><p>t</p></template>",
       "", "a b c"},
      {"comments and doctype", "<!DOCTYPE html><!-- <p>gone</p> -->kept<!-- open", "", "kept"},
      {"inline tags join, block tags separate", "<p>fo<b>ob</b>ar</p><div>next</div>line<br>two", "",
       "foobar next line two"},
      {"a '>' inside a quoted attribute", "<a title=\"1 > 0\" href='x>y'>link</a>", "", "link"},
      {"entities", "&lt;tag&gt; &amp;amp; &quot;q&quot; caf&eacute; &#26085;&#x672C; a&nbsp;b &bogus; &",
       "", "<tag> &amp; \"q\" café 日本 a b &bogus; &"},
      {"a lone '<' is text", "1 < 2 and 3 <4", "", "1 < 2 and 3 <4"},
      {"title entities and first title only", "<title>A &amp; B</title><title>second</title>x",
       "A & B", "x"},
      {"unclosed tag at the end", "text<a href=\"", "", "text"},
  };
  // Two rows are easy to break. "&amp;amp;" must give "&amp;", so entities are decoded once only,
  // while "&bogus;" and a lone "&" stay as written. "fo<b>ob</b>ar" joins to "foobar", but a
  // closing div or a <br> leaves a space between words.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const HtmlText got = VisibleHtmlText(c.html);
    EXPECT_EQ(c.title, got.title);
    EXPECT_EQ(c.text, got.text);
  }
}

TEST(HtmlText, ReferencesToNoCharacterBecomeTheReplacementCharacter) {
  // Zero, a surrogate and a number above 0x10FFFF are not characters; each reference gives one
  // U+FFFD, which is the bytes EF BF BD.
  EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", DecodeHtmlEntities("&#0;&#xD800;&#99999999;"));
  // 0x1F600 lies above 0xFFFF and therefore needs four bytes in UTF-8.
  EXPECT_EQ("\xF0\x9F\x98\x80", DecodeHtmlEntities("&#x1F600;"));
}

TEST(TextCharset, PagesInEachCharsetBecomeUtf8) {
  // Some literals are split, as in "a\xFF" "b\xC3", because a hex escape would otherwise swallow a
  // following letter that is also a hex digit.
  const struct {
    const char* name;
    std::string_view bytes;
    std::string_view charset;
    std::string_view want;
  } kCases[] = {
      {"utf-8", "東京の天気", "utf-8", "東京の天気"},
      {"shift_jis",
       "\x93\x8C\x8B\x9E\x82\xCC\x93\x56\x8B\x43\x82\xCD\x90\xB0\x82\xEA\x82\xC5\x82\xB7",
       "Shift_JIS", "東京の天気は晴れです"},
      {"windows-31j label", "\x93\x8C\x8B\x9E", "windows-31j", "東京"},
      {"euc-jp",
       "\xC5\xEC\xB5\xFE\xA4\xCE\xC5\xB7\xB5\xA4\xA4\xCF\xC0\xB2\xA4\xEC\xA4\xC7\xA4\xB9",
       "EUC-JP", "東京の天気は晴れです"},
      {"iso-8859-1 read as windows-1252", "caf\xE9 \x96 na\xEFve", "ISO-8859-1", "café – naïve"},
      {"no label, not utf-8: windows-1252", "caf\xE9", "", "café"},
      {"no label, utf-8", "caf\xC3\xA9", "", "café"},
      {"byte order mark dropped", "\xEF\xBB\xBFok", "utf-8", "ok"},
      {"bad utf-8 replaced", "a\xFF" "b\xC3", "utf-8", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      // Runs of eight ASCII bytes are passed over at once: bad bytes and
      // characters beside and inside them.
      {"bad utf-8 among long ascii runs",
       "0123456789\xFF" "abcdefghijklmnop\xED\xA0\x80" "qrstuvwxyz01234\xE6\x9D\xB1" "abcdefgh\xE6\x9D",
       "utf-8",
       "0123456789\xEF\xBF\xBD" "abcdefghijklmnop\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "qrstuvwxyz01234東" "abcdefgh\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"long utf-8 kept", "0123456789abcdef東京0123456789abcdef", "", "0123456789abcdef東京0123456789abcdef"},
      {"bad shift_jis byte replaced, the rest kept", "\x93\x8C\xFF\x8B\x9E", "shift_jis",
       "東\xEF\xBF\xBD京"},
      {"unknown label, utf-8 bytes", "caf\xC3\xA9", "x-no-such-charset", "café"},
  };
  // Without a label the bytes decide: C3 A9 is valid UTF-8 and is kept, while a lone E9 is not and
  // is read as windows-1252. Bad UTF-8 gives one replacement for each bad byte: the encoded
  // surrogate ED A0 80 gives three, and the cut-off E6 9D at the end gives two.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, TextToUtf8(c.bytes, c.charset));
  }
}

TEST(TextCharset, DeclaredCharsets) {
  // Names come back in lower case and without quotes, so callers can compare them directly; a
  // field without a charset gives an empty string.
  const struct {
    std::string_view in;
    std::string_view want;
  } kFields[] = {
      {"text/html; charset=Shift_JIS", "shift_jis"},
      {"text/html;charset=\"EUC-JP\"", "euc-jp"},
      {"text/html", ""},
  };
  for (const auto& c : kFields) EXPECT_EQ(c.want, CharsetOfContentType(c.in)) << c.in;
  const struct {
    // A byte order mark counts as a declaration of utf-8 even with no meta element. The charset
    // may stand in its own attribute or inside the content of an http-equiv meta.
    std::string_view page;
    std::string_view want;
  } kPages[] = {
      {"<html><head><meta charset=\"shift_jis\">", "shift_jis"},
      {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=EUC-JP\">", "euc-jp"},
      {"\xEF\xBB\xBF<html>", "utf-8"},
      {"<html><meta name=\"x\" content=\"y\">", ""},
  };
  for (const auto& c : kPages) EXPECT_EQ(c.want, DeclaredHtmlCharset(c.page)) << c.page;
  // Only the first 1024 bytes are looked at.
  EXPECT_EQ("", DeclaredHtmlCharset(std::string(1100, ' ') + "<meta charset=euc-jp>"));
}

}  // namespace
}  // namespace korvane
