#include "log/LogMask.h"

#include <gtest/gtest.h>

#include <string>

using namespace korvane;

namespace {

TEST(LogMaskTest, UrlPasswordsAreMasked) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"http://user:secret@host/path", "http://user:***@host/path"},
      {"GET http://a:b@h:8080/x HTTP/1.1", "GET http://a:***@h:8080/x HTTP/1.1"},
      {"ftp://u:p@h", "ftp://u:***@h"},
      // a user name alone carries no secret
      {"http://user@host/", "http://user@host/"},
      // '@' after the authority is part of the path
      {"http://host/a:b@c", "http://host/a:b@c"},
      {"http://host:80/", "http://host:80/"},
      // the last '@' ends the user part: a password may hold '@'
      {"http://u:p@ss@host/", "http://u:***@host/"},
      {"two http://a:1@x/ and http://b:2@y/", "two http://a:***@x/ and http://b:***@y/"},
      {"GET,http://u:pw@h/f,200,W", "GET,http://u:***@h/f,200,W"},
      {"no url here", "no url here"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, LogMask::MaskUrlPasswords(c.in));
  }
}

TEST(LogMaskTest, SecretFieldValuesAreHiddenWithTheirLength) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\nCookie: a=1; b=2\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: h\r\nCookie: <hidden, 8 bytes>\r\n\r\n"},
      {"GET / HTTP/1.1\r\nauthorization:Basic dTpw\r\n\r\n",
       "GET / HTTP/1.1\r\nauthorization: <hidden, 10 bytes>\r\n\r\n"},
      {"GET / HTTP/1.1\r\nProxy-Authorization: Basic eHl6\r\nAccept: */*\r\n\r\n",
       "GET / HTTP/1.1\r\nProxy-Authorization: <hidden, 10 bytes>\r\nAccept: */*\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: id=42\r\n folded\r\nX: y\r\n\r\n",
       "HTTP/1.1 200 OK\r\nSet-Cookie: <hidden, 5 bytes>\r\n  <hidden, 7 bytes>\r\nX: y\r\n\r\n"},
      // similar names are not secret
      {"GET / HTTP/1.1\r\nCookie2-Info: x\r\nX-Authorization-Hint: y\r\n\r\n",
       "GET / HTTP/1.1\r\nCookie2-Info: x\r\nX-Authorization-Hint: y\r\n\r\n"},
      // the request line's URL loses its password too
      {"GET http://u:pw@h/ HTTP/1.0\r\n\r\n", "GET http://u:***@h/ HTTP/1.0\r\n\r\n"},
      // bare LF line ends and a block without its blank line
      {"GET / HTTP/1.0\nCookie: z\n", "GET / HTTP/1.0\nCookie: <hidden, 1 bytes>\n"},
      {"Cookie: first-line-is-the-start-line\r\n", "Cookie: first-line-is-the-start-line\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, LogMask::MaskHeaderBlock(c.in));
  }
}

TEST(LogMaskTest, SecretFieldNames) {
  const struct {
    const char* name;
    bool secret;
  } kCases[] = {
      {"Authorization", true},     {"proxy-authorization", true}, {"COOKIE", true},
      {"Set-Cookie", true},        {"Cookie2", true},             {"x-api-key", true},
      {"X-Auth-Token", true},      {"X-CSRF-Token", true},        {"x-client-secret", true},
      {"Refresh-TOKEN", true},     {"Host", false},               {"Cookie2-Info", false},
      {"X-Authorization-Hint", false}, {"Token", false},          {"X-Token-Count", false},
      {"Secret", false},           {"X-Secrets", false},          {"", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.secret, LogMask::IsSecretField(c.name));
  }
}

// A field name is read as the parser reads it: blanks before the colon
// still name the same field.
TEST(LogMaskTest, SecretFieldsAreHiddenWhateverTheirSpelling) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"GET / HTTP/1.1\r\nAuthorization : Basic dTpw\r\n\r\n",
       "GET / HTTP/1.1\r\nAuthorization : <hidden, 10 bytes>\r\n\r\n"},
      {"GET / HTTP/1.1\r\nCookie\t: a=1\r\n\r\n", "GET / HTTP/1.1\r\nCookie\t: <hidden, 3 bytes>\r\n\r\n"},
      {"GET / HTTP/1.1\r\nCookie\": a=1\r\n\r\n", "GET / HTTP/1.1\r\nCookie\": <hidden, 3 bytes>\r\n\r\n"},
      {"GET / HTTP/1.1\r\ncookie2: $Version=1\r\n\r\n", "GET / HTTP/1.1\r\ncookie2: <hidden, 10 bytes>\r\n\r\n"},
      {"GET / HTTP/1.1\r\nX-Api-Key: k123\r\nX-Auth-Token: t45\r\n\r\n",
       "GET / HTTP/1.1\r\nX-Api-Key: <hidden, 4 bytes>\r\nX-Auth-Token: <hidden, 3 bytes>\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nX-Session-Token: abc\r\nX-App-Secret: s\r\n\r\n",
       "HTTP/1.1 200 OK\r\nX-Session-Token: <hidden, 3 bytes>\r\nX-App-Secret: <hidden, 1 bytes>\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, LogMask::MaskHeaderBlock(c.in));
  }
}

TEST(LogMaskTest, PasswordsHoldingBytesThatEndAUrlAreMasked) {
  const struct {
    const char* in;
    const char* want;
  } kCases[] = {
      {"GET,http://u:p<w@h/f,200,W", "GET,http://u:***@h/f,200,W"},
      {"GET,http://u:p\"w@h/f,200,W", "GET,http://u:***@h/f,200,W"},
      {"GET,http://u:a>b@h/,200,N", "GET,http://u:***@h/,200,N"},
      {"-- [http://u:<x>@h/]\r\n", "-- [http://u:***@h/]\r\n"},
      // a quote or bracket after a URL without a password changes nothing
      {"-- \"http://h/\" and <http://h:80/>", "-- \"http://h/\" and <http://h:80/>"},
      {"<a href=\"http://h\">x</a>", "<a href=\"http://h\">x</a>"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, LogMask::MaskUrlPasswords(c.in));
  }
}

TEST(LogMaskTest, ControlBytesAreEscaped) {
  using namespace std::string_literals;
  const struct {
    std::string in;
    bool keepTabs;
    std::string want;
  } kCases[] = {
      {"http://h/deny\r\n-- Forward response OK\r\n", false, "http://h/deny%0D%0A-- Forward response OK%0D%0A"},
      {"a\0b"s, false, "a%00b"},
      {"a\tb", false, "a%09b"},
      {"a\tb", true, "a\tb"},
      {"\x01\x1f\x7f", false, "%01%1F%7F"},
      {"%0d%0a stays as written", false, "%0d%0a stays as written"},
      {"日本語 \xff\x80", false, "日本語 \xff\x80"},
      {"", false, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, LogMask::EscapeControls(c.in, c.keepTabs));
  }
}

TEST(LogMaskTest, BlockLinesKeepTheirLineEnds) {
  using namespace std::string_literals;
  const struct {
    std::string in;
    std::string want;
  } kCases[] = {
      {"HTTP/1.1 200 OK\r\nX:\ty\r\n\r\n", "HTTP/1.1 200 OK\r\nX:\ty\r\n\r\n"},
      {"GET / HTTP/1.0\nHost: h\n\n", "GET / HTTP/1.0\nHost: h\n\n"},
      {"HTTP/1.1 302 Found\r\nLocation: /next\0Set-Cookie: sid=attacker\r\n\r\n"s,
       "HTTP/1.1 302 Found\r\nLocation: /next%00Set-Cookie: sid=attacker\r\n\r\n"},
      {"HTTP/1.1 302 Found\r\nLocation: /next\rSet-Cookie: sid=attacker\r\n\r\n",
       "HTTP/1.1 302 Found\r\nLocation: /next%0DSet-Cookie: sid=attacker\r\n\r\n"},
      {"no line end", "no line end"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.want, LogMask::EscapeBlockLines(c.in));
  }
}

}  // namespace
