#include "http/UrlComponents.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane;

namespace {

TEST(UrlTest, Crack) {
  const struct {
    std::string url;
    int ok;
    std::string scheme, user, password, host;
    int port;
    std::string path, extra;
  } kCases[] = {
      {"http://h/a/b.html?q=1#f", 1, "http", "", "", "h", 80, "/a/b.html", "?q=1#f"},
      {"http://h", 1, "http", "", "", "h", 80, "", ""},
      {"http://h?q", 1, "http", "", "", "h", 80, "", "?q"},
      {"http://h#top", 1, "http", "", "", "h", 80, "", "#top"},
      {"HTTPS://Host.Example:8443/x", 1, "HTTPS", "", "", "Host.Example", 8443, "/x", ""},
      {"https://h/", 1, "https", "", "", "h", 443, "/", ""},
      {"ftp://u:p@h/f", 1, "ftp", "u", "p", "h", 21, "/f", ""},
      {"http://u@h:81/", 1, "http", "u", "", "h", 81, "/", ""},
      {"http://a@b@h/", 1, "http", "a@b", "", "h", 80, "/", ""},  // the last '@' ends the user part
      {"http://h:/x", 1, "http", "", "", "h", 80, "/x", ""},      // empty port: the default
      {"http://[::1]:8080/x", 1, "http", "", "", "[::1]", 8080, "/x", ""},
      {"http://h/a b/%7E?x y", 1, "http", "", "", "h", 80, "/a b/%7E", "?x y"},
      {"http://h/a?b/c", 1, "http", "", "", "h", 80, "/a", "?b/c"},
      {"/only/a/path", 0, "", "", "", "", 0, "", ""},
      {"h/a", 0, "", "", "", "", 0, "", ""},
      {"http:/h/a", 0, "", "", "", "", 0, "", ""},
      {"http:///a", 0, "", "", "", "", 0, "", ""},
      {"http://h:0/", 0, "", "", "", "", 0, "", ""},
      {"http://h:65536/", 0, "", "", "", "", 0, "", ""},
      {"http://h:8o/", 0, "", "", "", "", 0, "", ""},
      {"http://[::1/", 0, "", "", "", "", 0, "", ""},
      {"gopher://h/", 0, "", "", "", "", 0, "", ""},  // no port known for the scheme
      {"gopher://h:70/", 1, "gopher", "", "", "h", 70, "/", ""},
      {"1http://h/", 0, "", "", "", "", 0, "", ""},
      {"http://" + std::string(256, 'h') + "/", 1, "http", "", "", std::string(256, 'h'), 80, "/", ""},
      {"http://" + std::string(257, 'h') + "/", 0, "", "", "", "", 0, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    UrlComponents parts;
    ASSERT_EQ(c.ok, CrackUrl(c.url, parts));
    if (!c.ok) continue;
    EXPECT_EQ(c.scheme, parts.scheme);
    EXPECT_EQ(c.user, parts.user);
    EXPECT_EQ(c.password, parts.password);
    EXPECT_EQ(c.host, parts.host);
    EXPECT_EQ(c.port, parts.port);
    EXPECT_EQ(c.path, parts.path);
    EXPECT_EQ(c.extra, parts.extra);
    // Composing the parts gives the URL back.
    std::string composed;
    ASSERT_EQ(1, ComposeUrl(parts, composed));
    if (c.url != "http://h:/x") EXPECT_EQ(c.url, composed);
  }
}

TEST(UrlTest, CrackUrlPartsCopiesWhatIsAskedFor) {
  std::string host = "untouched", path = "untouched", scheme, extra;
  std::uint16_t port = 0;
  EXPECT_EQ(0, CrackUrlParts("/relative", &scheme, &host, &port, &path, &extra));
  EXPECT_EQ("untouched", host);
  ASSERT_EQ(1, CrackUrlParts("http://h:81/p?q", nullptr, &host, &port, &path, nullptr));
  EXPECT_EQ("h", host);
  EXPECT_EQ(81, port);
  EXPECT_EQ("/p", path);
}

TEST(UrlTest, ComposeRefusesOverlongUrls) {
  UrlComponents parts;
  const std::string url = "http://h/" + std::string(kMaxUrlLength - 9, 'a');
  ASSERT_EQ(1, CrackUrl(url, parts));
  std::string out;
  EXPECT_EQ(1, ComposeUrl(parts, out));
  EXPECT_EQ(url.size(), out.size());
  const std::string longer = url + "b";
  ASSERT_EQ(1, CrackUrl(longer, parts));
  out = "untouched";
  EXPECT_EQ(0, ComposeUrl(parts, out));
  EXPECT_EQ("untouched", out);
}

TEST(UrlTest, Combine) {
  const struct {
    const char* relative;
    const char* base;
    std::string want;
  } kCases[] = {
      {"http://h/a%20b/%7Ec.html", "", "http://h/a b/~c.html"},
      {"http://h/a%2Fb%3Fc", "", "http://h/a/b?c"},  // decoded, so %2F and %3F act as '/' and '?'
      {"http://h/a/../b/./c", "", "http://h/a/../b/./c"},  // dot segments stay
      {"http://h/a b<c>", "", "http://h/a b<c>"},          // nothing is escaped
      {"http://h/%zz%4", "", "http://h/%zz%4"},            // incomplete escapes stay as they are
      {"c.html", "http://h/dir/index.html", "http://h/dir/c.html"},
      {"c.html", "http://h/dir/", "http://h/dir/c.html"},
      {"c.html", "http://h", "http://h/c.html"},
      {"../c.html", "http://h/dir/x", "http://h/dir/../c.html"},
      {"/root.html", "http://u@h:81/dir/x?q", "http://u@h:81/root.html"},
      {"//other/x", "https://h/dir/", "https://other/x"},
      {"?q=2", "http://h/dir/x?q=1#f", "http://h/dir/x?q=2"},
      {"#g", "http://h/dir/x?q=1#f", "http://h/dir/x?q=1#g"},
      {"", "http://h/dir/x?q=1#f", "http://h/dir/x?q=1"},
      {"ftp://f/x", "http://h/dir/", "ftp://f/x"},
      {"c.html", "", ""},                   // neither is absolute
      {"/c.html", "not a url", ""},
      {"http://h/a%00b", "", ""},           // an escape that decodes to NUL
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.relative) + " | " + c.base);
    EXPECT_EQ(c.want, CombineUrl(c.relative, c.base));
  }
  // A raw NUL is refused like a decoded one.
  EXPECT_EQ("", CombineUrl("c.html", std::string("http://h\0x/", 12)));
  const std::string fits = "http://h/" + std::string(kMaxUrlLength - 9, 'a');
  EXPECT_EQ(fits, CombineUrl(fits, ""));
  EXPECT_EQ("", CombineUrl(fits + "a", ""));
  // The limit holds for the decoded result.
  EXPECT_EQ(fits, CombineUrl("http://h/" + std::string(kMaxUrlLength - 10, 'a') + "%61", ""));
}

TEST(UrlTest, EscapePath) {
  const struct {
    std::string path;
    std::string want;
  } kCases[] = {
      {"/ab/c.html", "/%61%62/%63%2E%68%74%6D%6C"},
      {"/%7E", "/%7E"},        // an escape that is already there
      {"/a%", "/%61%25"},      // a '%' without its two bytes
      {"/a%4", "/%61%25%34"},
      {"/%zz", "/%zz"},
      {"", ""},
      {std::string("/\xff\x01", 3), "/%FF%01"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.want, EscapePath(c.path));
  }
  // Writing stops once the limit is passed; an escape is written whole.
  const std::string escaped = EscapePath("/" + std::string(1000, 'a'));
  EXPECT_GE(escaped.size(), static_cast<std::size_t>(kMaxUrlLength + 1));
  EXPECT_LE(escaped.size(), static_cast<std::size_t>(kMaxUrlLength + 3));
  EXPECT_EQ(0u, (escaped.size() - 1) % 3);
}

bool FakeResolve(const std::string& name, std::string& dotted) {
  if (name == "www.example.test") {
    dotted = "127.0.0.9";
    return 1;
  }
  if (name == "six.example.test" || name == "::1") {
    dotted = name == "::1" ? "::1" : "fd00::9";
    return 1;
  }
  if (name.find_first_not_of("0123456789.") == std::string::npos) {
    dotted = name;
    return 1;
  }
  return 0;
}

TEST(UrlTest, BracketsOfIpv6Hosts) {
  const struct {
    std::string_view host, bare, bracketed;
  } kCases[] = {
      {"[::1]", "::1", "[::1]"},      {"::1", "::1", "[::1]"},
      {"example.test", "example.test", "example.test"},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1"},
      {"[", "[", "["},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(c.bare, UnbracketedHost(c.host));
    EXPECT_EQ(c.bracketed, BracketedHost(UnbracketedHost(c.host)));
  }
}

TEST(UrlTest, NormalisedRequestUrlWritesTheHostOnce) {
  const struct {
    const char* url;
    const char* want;
  } kCases[] = {
      {"http://h.test/f.html#EVIL", "http://h.test/f.html"},
      {"http://h.test/a?q=1#x?y", "http://h.test/a?q=1"},
      {"http://h.test#x", "http://h.test"},
      {"http://127.1:8080/deny", "http://127.0.0.1:8080/deny"},
      {"http://[::ffff:127.0.0.1]:8080/x", "http://127.0.0.1:8080/x"},
      {"http://u:p@2130706433/x", "http://u:p@127.0.0.1/x"},
      {"http://%31%32%37.0.0.1:18090/x", "http://127.0.0.1:18090/x"},
      {"http://ex%61mple.test/%41", "http://example.test/%41"},  // only the host decodes
      {"http://good%2F@listed/x", "http://good%2F@listed/x"},
      {"http://listed%2Fx/y", "http://listed%2Fx/y"},  // would decode to another host
      {"http://a%3A1/y", "http://a%3A1/y"},
      {"http://h.test/x", "http://h.test/x"},
      {"/path#frag", "/path"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(c.want, NormalisedRequestUrl(c.url));
  }
  EXPECT_EQ("127.0.0.1:443", NormalisedAuthority("127.1:443"));
  EXPECT_EQ("[::1]:443", NormalisedAuthority("[0::1]:443"));
  EXPECT_EQ("127.0.0.1:443", NormalisedAuthority("[::ffff:127.0.0.1]:443"));
  EXPECT_EQ("h.test:443", NormalisedAuthority("h.test:443"));
}

TEST(UrlTest, ConvertRequestUrl) {
  const struct {
    const char* url;
    bool convertHost, convertUrl, useProxy;
    int ok;
    std::string target, host;
    int port;
  } kCases[] = {
      {"http://www.example.test/a/b.cgi?x=1&y=%41", false, false, false, 1, "/a/b.cgi?x=1&y=%41",
       "www.example.test", 80},
      {"http://www.example.test:8080/a?q", false, false, true, 1, "http://www.example.test:8080/a?q",
       "www.example.test", 8080},
      {"http://www.example.test/a?q", false, false, true, 1, "http://www.example.test/a?q", "www.example.test",
       80},
      {"http://www.example.test/ab/c.html?q=a", false, true, false, 1, "/%61%62/%63%2E%68%74%6D%6C?q=a",
       "www.example.test", 80},
      {"http://www.example.test/%7E", false, true, false, 1, "/%7E", "www.example.test", 80},
      {"http://www.example.test:81/a", true, false, true, 1, "http://127.0.0.9:81/a", "127.0.0.9", 81},
      {"http://u:p@www.example.test/a", true, false, true, 1, "http://u:p@127.0.0.9/a", "127.0.0.9", 80},
      {"http://www.example.test/a", true, false, false, 1, "/a", "127.0.0.9", 80},
      {"http://127.0.0.1:9/a", true, true, true, 1, "http://127.0.0.1:9/%61", "127.0.0.1", 9},
      {"http://www.example.test", false, false, false, 1, "/", "www.example.test", 80},
      {"http://www.example.test?q", false, false, false, 1, "/?q", "www.example.test", 80},
      {"http://unknown.test/a", true, false, false, 0, "", "", 0},
      {"/a/path/only", false, false, false, 0, "", "", 0},
      // An IPv6 literal: the host to connect to has no brackets, a URL keeps
      // them; ConvertHost writes an IPv6 address in brackets.
      {"http://[::1]:8080/p", false, false, false, 1, "/p", "::1", 8080},
      {"http://[::1]:8080/p", false, false, true, 1, "http://[::1]:8080/p", "::1", 8080},
      {"http://[::1]/p", true, false, true, 1, "http://[::1]/p", "::1", 80},
      {"http://six.example.test:81/p", true, false, true, 1, "http://[fd00::9]:81/p", "fd00::9", 81},
      {"http://six.example.test/p", true, false, false, 1, "/p", "fd00::9", 80},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.url) + (c.convertHost ? " host" : "") + (c.convertUrl ? " url" : "") +
                 (c.useProxy ? " proxy" : ""));
    UrlConversionOptions options;
    options.convertHost = c.convertHost;
    options.convertUrl = c.convertUrl;
    options.useProxy = c.useProxy;
    std::string target = "untouched", host = "untouched";
    std::uint16_t port = 7;
    ASSERT_EQ(c.ok, ConvertRequestUrl(c.url, options, &FakeResolve, target, host, port));
    if (c.ok) {
      EXPECT_EQ(c.target, target);
      EXPECT_EQ(c.host, host);
      EXPECT_EQ(c.port, port);
    } else {
      EXPECT_EQ("untouched", target);
      EXPECT_EQ(7, port);
    }
  }
}

TEST(UrlTest, ConvertRequestUrlRefusesTargetsOverTheLimit) {
  UrlConversionOptions escape;
  escape.convertUrl = true;
  std::string target, host;
  std::uint16_t port = 0;
  // 700 path bytes become 2100 escaped ones.
  EXPECT_EQ(0, ConvertRequestUrl("http://h/" + std::string(700, 'a'), escape, &FakeResolve, target, host, port));
  EXPECT_EQ(1, ConvertRequestUrl("http://h/" + std::string(600, 'a'), escape, &FakeResolve, target, host, port));
  EXPECT_EQ(1u + 600u * 3u, target.size());
}

}  // namespace
