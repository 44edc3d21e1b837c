#pragma once
// Our own URL cracker, composer and combiner, doing what the proxy needs:
// absolute URLs of the form scheme://[user[:password]@]host[:port][path][extra]
// split into views, composed back, and relative URLs combined with a base.
// Also the conversion of a browser's request URL into the target, host and
// port to send to (ConvertRequestUrl).
//
// Nothing here is decoded or escaped unless an operation says so. URLs are
// byte texts; no URL longer than kMaxUrlLength bytes is produced.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// Longest URL a conversion or combination may produce (a buffer of this
// plus the terminator).
inline constexpr int kMaxUrlLength = 2083;
// Longest host name the cracker accepts.
inline constexpr int kMaxHostLength = 256;

struct UrlComponents {
  std::string_view scheme;    // "http"; letter case as written
  std::string_view user;      // empty when the URL names none
  std::string_view password;  // empty when the URL names none
  std::string_view host;      // as written, never empty after a crack
  std::uint16_t port = 0;     // the URL's port, else the scheme's default
  bool portGiven = false;     // the URL wrote ":port" itself
  std::string_view path;      // from the first '/' after the host, up to '?' or '#'
  std::string_view extra;     // the query with its '?', and/or the '#' fragment

  // The scheme's default port (http 80, https 443, ftp 21; letter case
  // ignored), or 0 for a scheme we do not know.
  static std::uint16_t DefaultPort(std::string_view scheme);
};

// Splits the absolute URL `url`. The views point into `url`. true, or false when
// `url` is not absolute ("scheme://" missing), the host is empty or longer
// than kMaxHostLength, the port is not a number 1..65535, or the scheme has
// no default port and the URL names none.
bool CrackUrl(std::string_view url, UrlComponents& out);

// The host as a socket takes it: an IPv6 literal "[::1]" without its
// brackets; any other host unchanged. The view points into `host`.
std::string_view UnbracketedHost(std::string_view host);
// The host as a URL or a Host field writes it: an IPv6 address (any text
// with a ':') in brackets, any other host unchanged.
std::string BracketedHost(std::string_view host);

// Composes "scheme://[user[:password]@]host[:port]path extra"; the port is
// written when `portGiven` is set or it differs from the scheme's default.
// With an empty scheme and host only path and extra are written (an empty
// path as "/"). true, or false when the result would exceed kMaxUrlLength.
bool ComposeUrl(const UrlComponents& parts, std::string& out);

// Cracks `url` and copies the requested components (null: not wanted). true,
// or false when the URL cannot be cracked (outputs untouched then).
bool CrackUrlParts(std::string_view url, std::string* scheme, std::string* host,
                  std::uint16_t* port, std::string* path, std::string* extra);

// Combines `relative` (absolute, network-path, absolute-path, query-only,
// fragment-only or relative-path reference) with the absolute URL `base`
// (empty: none), then decodes every %XX escape of the result. Nothing is
// escaped and dot segments stay in place. The combined URL, or an empty
// text when neither is absolute, the result would hold a NUL (raw or
// decoded), or the result exceeds kMaxUrlLength.
// An empty result is a URL nobody can judge: a caller that matches the
// combined URL against a list (the deny list) must refuse the request
// rather than go on with the empty text, since the request URL itself may
// still convert and be forwarded.
std::string CombineUrl(std::string_view relative, std::string_view base);

// The request URL as the whole request road reads it, decided once: without
// a "#fragment" (no part of what is asked for, and never sent by a browser),
// and for an absolute URL with its host written one way: escapes decoded
// when they decode to a plain host (no '/', '?', '#', '@', ':', '[', ']',
// '\\', '%', blank or control byte), then an IP literal in any form the
// resolver reads as its canonical text (IpLiteral). Anything else stays.
std::string NormalisedRequestUrl(std::string_view url);

// An authority "host:port" (a CONNECT target) with an IP literal host in its
// canonical text; anything else unchanged.
std::string NormalisedAuthority(std::string_view authority);

// Writes `path` entirely as %XX escapes: '/' stays, an existing escape
// ('%' and two bytes) is copied unchanged, a '%' without two bytes after
// it becomes "%25", every other byte becomes '%' and two upper-case hex
// digits. Writing stops once kMaxUrlLength + 1 bytes or more are written
// (the rest of the path is dropped).
std::string EscapePath(std::string_view path);

// The three request options of the settings.
struct UrlConversionOptions {
  bool convertHost = false;  // host name -> dotted address
  bool convertUrl = false;   // path -> %XX escapes
  bool useProxy = false;     // absolute form for the upstream proxy
};

// Resolves a host name or dotted address to dotted text: true or false.
using HostResolver = bool (*)(const std::string& name, std::string& dotted);

// Converts the browser's request URL into the request target (origin form
// "path extra" when going direct, the absolute URL for an upstream proxy),
// the host and the port to connect to (an IPv6 literal without brackets). With convertHost the host (in the
// outputs and in an absolute target) becomes `resolve`'s dotted address;
// with convertUrl the path is escaped by EscapePath. true with the outputs
// filled, or false (outputs untouched) when the URL cannot be cracked, the host
// cannot be resolved or the target would exceed kMaxUrlLength.
bool ConvertRequestUrl(std::string_view url, const UrlConversionOptions& options,
                      HostResolver resolve, std::string& target, std::string& host,
                      std::uint16_t& port);

}  // namespace korvane
