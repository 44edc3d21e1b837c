#pragma once
// The text a reader sees in an HTML page, for the search index: the title,
// and the body's visible text with every tag, comment, script, style and
// template dropped, character references decoded and runs of white space
// made one space. Input and output are UTF-8. Pure functions; no allocation
// beyond the results.

#include <string>
#include <string_view>

namespace korvane {

struct HtmlText {
  std::string title;  // the first <title>'s text, decoded and trimmed
  std::string text;   // the visible text (the title not repeated)
};

HtmlText VisibleHtmlText(std::string_view html);

// `text` with its character references decoded: &#NNN;, &#xHH; and the
// common named ones (&amp; &lt; &gt; &quot; &apos; &nbsp; and a few dozen
// more). A reference that is not known, or a code point that is no
// character (a surrogate, above U+10FFFF, NUL), stays as written or becomes
// U+FFFD. &nbsp; becomes a plain space.
std::string DecodeHtmlEntities(std::string_view text);

// Appends the UTF-8 form of `codePoint` (U+FFFD for one that is no character).
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace korvane
