#include "log/LogMask.h"

#include <gtest/gtest.h>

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

}  // namespace
