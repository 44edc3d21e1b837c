// What a page needs to be read whole, and references resolved against it.
#include "http/HtmlRequisites.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(HtmlRequisites, ReferencesResolve) {
  // The base has a port, a path, a query and a fragment so the rows show which parts survive.
  // "a.png" replaces page.html and everything after it, "?other" keeps the path, and
  // "//cdn.test/c.png" keeps only the scheme.
  const std::string_view base = "http://h.test:8080/dir/page.html?q=1#top";
  const struct {
    std::string_view reference;
    std::string_view want;
  } kCases[] = {
      {"a.png", "http://h.test:8080/dir/a.png"},
      {"../up/b.css", "http://h.test:8080/up/b.css"},
      {"../../../x", "http://h.test:8080/x"},
      {"/root.js?v=2#frag", "http://h.test:8080/root.js?v=2"},
      {"?other", "http://h.test:8080/dir/page.html?other"},
      {"//cdn.test/c.png", "http://cdn.test/c.png"},
      {"HTTP://Other.test/./d/../e.png", "http://Other.test/e.png"},
      {"https://secure.test/f.png", "https://secure.test/f.png"},
      {"  ./g.png  ", "http://h.test:8080/dir/g.png"},
      {"javascript:alert(1)", ""},
      {"data:image/png;base64,AAAA", ""},
      {"#only-a-fragment", ""},
      {"", ""},
  };
  // Steps above the root stop there, so "../../../x" gives "/x". An empty result means there is
  // nothing to fetch: a script or data URL, a bare fragment or an empty reference.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reference);
    EXPECT_EQ(c.want, ResolveReference(c.reference, base));
  }
}

TEST(HtmlRequisites, ImagesStylesIconsAndScriptsOfTheSameSchemeOnce) {
  // Relative names resolve against the base element, not the page's own URL. Left out are the
  // "next" link, the commented image, the 2x candidate, the https image and the anchor.
  const std::string html =
      "<html><head><base href=\"http://h.test/base/\">"
      "<LINK REL=\"Stylesheet\" HREF=\"s.css\"><link rel=\"shortcut icon\" href=/favicon.ico>"
      "<link rel=\"next\" href=\"next.html\"><link rel=stylesheet href='s.css'>"
      "<script src=\"app.js\"></script></head><body>"
      "<!-- <img src=\"commented.png\"> -->"
      "<img alt=\"a > b\" src=\"one.png\"><img srcset=\"small.png 1x, big.png 2x\" src=\"one.png\">"
      "<img src=\"https://h.test/secure.png\"><img src=\"my picture.png\"><a href=\"other.html\">"
      "<img src=\"&#104;ttp://h.test/decoded.png\"></body></html>";
  // The order is that of first mention: s.css and one.png appear twice in the page but once here.
  EXPECT_EQ((std::vector<std::string>{"http://h.test/base/s.css", "http://h.test/favicon.ico",
                                      "http://h.test/base/app.js", "http://h.test/base/one.png",
                                      "http://h.test/base/small.png",
                                      "http://h.test/base/my%20picture.png",
                                      "http://h.test/decoded.png"}),
            PageRequisites(html, "http://h.test/page.html"));
}

}  // namespace
}  // namespace korvane
