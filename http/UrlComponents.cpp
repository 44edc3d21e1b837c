/*
 * Splits absolute URLs into views of the caller's text and builds new URLs from those parts.
 * CrackUrl is the parser under normalising, combining and converting, so they agree on where the
 * host, port and path begin. Because the views alias the input, it must outlive the parts, and
 * some callers turn a view's address back into an offset in the URL. ConvertRequestUrl runs the
 * longest path: crack, optionally resolve the host and escape the path, drop the authority when
 * going direct, then ComposeUrl. Results are built in locals and handed over only on success.
 */
#include "http/UrlComponents.h"

#include <cstring>
#include <optional>

#include "http/IpLiteral.h"
#include "http/PercentDecode.h"
#include "http/TextSpan.h"

namespace korvane {

namespace {

inline bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the scheme at the start of `url` ("http" of "http://..."), or 0
// when `url` does not begin with ALPHA *(ALPHA / DIGIT / "+" / "-" / ".") ":".
std::size_t SchemeLength(std::string_view url) {
  if (url.empty() || !IsAlpha(url[0])) return 0;
  std::size_t i = 1;
  while (i < url.size() && (IsAlpha(url[i]) || IsDigit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.'))
    ++i;
  return (i < url.size() && url[i] == ':') ? i : 0;
}

// The -1 lets DecodeEscapes test both digits before it combines them.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes every %XX escape of `in`; false when the result would hold a NUL
// (decoded or raw), which no file name or later text could carry.
bool DecodeEscapes(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands, so "%zz" survives.
    if (in[i] == '%' && i + 2 < in.size() && HexValue(in[i + 1]) >= 0 && HexValue(in[i + 2]) >= 0) {
      const char c = static_cast<char>(HexValue(in[i + 1]) * 16 + HexValue(in[i + 2]));
      if (c == '\0') return false;
      out.push_back(c);
      // Skipping both digits makes this a single pass: "%2541" becomes "%41", not "A".
      i += 2;
    } else {
      if (in[i] == '\0') return false;
      out.push_back(in[i]);
    }
  }
  return true;
}

// A decoded host that names one host the way its escaped text did.
bool IsPlainHost(std::string_view host) {
  if (host.empty()) return false;
  // Read as unsigned so that bytes from 0x80 up do not turn negative and fall under the 0x20 test.
  // That test also stops NUL before strchr, which would match it with the terminator of its list.
  for (const unsigned char c : host) {
    if (c <= 0x20 || c == 0x7f || std::strchr("/?#@:[]\\%", c) != nullptr) return false;
  }
  return true;
}

// `host` written one way: decoded, then an IP literal's canonical text.
std::string HostWrittenOnce(std::string_view host) {
  std::string decoded(host);
  if (host.find('%') != std::string_view::npos) {
    decoded = PercentDecoded(host);
    // A decoded delimiter would move the host's boundary when the URL is read again: "a%2Fb" would
    // end the host at "a". Such a host keeps its escaped text.
    if (!IsPlainHost(decoded)) decoded.assign(host);
  }
  return IpLiteral::Canonical(decoded).value_or(decoded);
}

}  // namespace

std::string NormalisedRequestUrl(std::string_view url) {
  url = url.substr(0, url.find('#'));
  UrlComponents parts;
  if (!CrackUrl(url, parts)) return std::string(url);
  const std::string host = HostWrittenOnce(parts.host);
  if (host == parts.host) return std::string(url);
  const std::size_t at = static_cast<std::size_t>(parts.host.data() - url.data());
  std::string out(url.substr(0, at));
  out += host;
  out += url.substr(at + parts.host.size());
  return out;
}

std::string NormalisedAuthority(std::string_view authority) {
  const std::size_t close = authority.rfind(']');
  std::size_t colon = authority.rfind(':');
  // A last colon inside the brackets belongs to the address: "[::1]" has no port, while
  // "[::1]:443" splits after the ']'.
  if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close))
    colon = authority.size();
  const std::optional<std::string> host = IpLiteral::Canonical(authority.substr(0, colon));
  if (!host) return std::string(authority);
  return *host + std::string(authority.substr(colon));
}

// The 0 can stand for "unknown" because CrackUrl refuses an explicit port 0.
std::uint16_t UrlComponents::DefaultPort(std::string_view scheme) {
  if (TextSpan::EqualsIgnoreCase(scheme, "http")) return 80;
  if (TextSpan::EqualsIgnoreCase(scheme, "https")) return 443;
  if (TextSpan::EqualsIgnoreCase(scheme, "ftp")) return 21;
  return 0;
}

bool CrackUrl(std::string_view url, UrlComponents& out) {
  const std::size_t schemeLength = SchemeLength(url);
  if (schemeLength == 0 || url.substr(schemeLength, 3) != "://") return false;
  UrlComponents parts;
  parts.scheme = url.substr(0, schemeLength);
  const std::size_t authorityStart = schemeLength + 3;
  // The authority is cut off first, so an '@' or ':' in the path or query is never taken for user
  // info or a port.
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);

  // The last '@' ends the user info and the first ':' splits it: "u:p@q@h" gives user "u",
  // password "p@q" and host "h".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    parts.user = userInfo.substr(0, colon);
    if (colon != std::string_view::npos) parts.password = userInfo.substr(colon + 1);
    authority = authority.substr(at + 1);
  }
  // A bracketed literal keeps its colons.
  std::size_t portColon = std::string_view::npos;
  if (!authority.empty() && authority[0] == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      portColon = close + 1;
    }
  } else {
    // The first colon counts, so an unbracketed "a:b:80" leaves "b:80" as its port and fails the
    // digit check.
    portColon = authority.find(':');
  }
  parts.host = authority.substr(0, portColon);
  if (parts.host.empty() || parts.host.size() > static_cast<std::size_t>(kMaxHostLength)) return false;

  parts.port = UrlComponents::DefaultPort(parts.scheme);
  if (portColon != std::string_view::npos) {
    const std::string_view digits = authority.substr(portColon + 1);
    if (!digits.empty()) {
      // Five digits reach at most 99999, so `value` cannot overflow before the range check.
      // Leading zeros count towards the five.
      if (digits.size() > 5) return false;
      unsigned value = 0;
      for (char c : digits) {
        if (!IsDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (value < 1 || value > 65535) return false;
      parts.port = static_cast<std::uint16_t>(value);
      parts.portGiven = true;
    }
  }
  if (parts.port == 0) return false;  // a scheme we know no port for, and none given

  const std::string_view rest = url.substr(authorityEnd);
  const std::size_t extraStart = rest.find_first_of("?#");
  parts.path = rest.substr(0, extraStart);
  if (extraStart != std::string_view::npos) parts.extra = rest.substr(extraStart);
  out = parts;
  return true;
}

std::string_view UnbracketedHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// Expects a bare host: "[::1]" contains a colon too and would get a second pair of brackets.
std::string BracketedHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  return "[" + std::string(host) + "]";
}

bool ComposeUrl(const UrlComponents& parts, std::string& out) {
  std::string url;
  url.reserve(parts.scheme.size() + parts.host.size() + parts.path.size() + parts.extra.size() + 16);
  if (!parts.scheme.empty() || !parts.host.empty()) {
    url.append(parts.scheme).append("://");
    if (!parts.user.empty() || !parts.password.empty()) {
      url.append(parts.user);
      if (!parts.password.empty()) url.append(":").append(parts.password);
      url.append("@");
    }
    url.append(parts.host);
    if (parts.port != 0 && (parts.portGiven || parts.port != UrlComponents::DefaultPort(parts.scheme))) {
      url.append(":").append(std::to_string(parts.port));
    }
    url.append(parts.path);
  } else {
    // Origin form: a request target is never empty.
    if (parts.path.empty()) url.append("/");
    url.append(parts.path);
  }
  url.append(parts.extra);
  if (url.size() > static_cast<std::size_t>(kMaxUrlLength)) return false;
  // Assigned last, so a refused URL leaves `out` as it was.
  out = std::move(url);
  return true;
}

bool CrackUrlParts(std::string_view url, std::string* scheme, std::string* host, std::uint16_t* port,
                  std::string* path, std::string* extra) {
  UrlComponents parts;
  if (!CrackUrl(url, parts)) return false;
  if (scheme != nullptr) scheme->assign(parts.scheme);
  if (host != nullptr) host->assign(parts.host);
  if (port != nullptr) *port = parts.port;
  if (path != nullptr) path->assign(parts.path);
  if (extra != nullptr) extra->assign(parts.extra);
  return true;
}

std::string CombineUrl(std::string_view relative, std::string_view base) {
  std::string combined;
  UrlComponents b;
  // With a scheme of its own the reference stands alone and `base` is not even cracked.
  if (SchemeLength(relative) != 0) {
    combined.assign(relative);
  } else if (base.empty() || !CrackUrl(base, b)) {
    return {};
  } else {
    // Everything of the base up to its path, the path and the query.
    const std::size_t pathStart = static_cast<std::size_t>(b.path.data() - base.data());
    // Keeps scheme, user info, host and port. The offset is valid for an empty path too, whose
    // view still points to the place in `base` where the path would start.
    const std::string_view origin = base.substr(0, pathStart);
    const std::string_view withoutFragment = base.substr(0, base.find('#'));
    // Must come before the single '/' test, which would match "//host/x" as well and keep the
    // base's host.
    if (relative.substr(0, 2) == "//") {
      combined.assign(b.scheme).append(":").append(relative);
    } else if (!relative.empty() && relative[0] == '/') {
      combined.assign(origin).append(relative);
    } else if (relative.empty()) {
      combined.assign(withoutFragment);
    } else if (relative[0] == '#') {
      combined.assign(withoutFragment).append(relative);
    } else if (relative[0] == '?') {
      combined.assign(origin).append(b.path).append(relative);
    } else {
      // Merge: the base path up to its last '/', then the reference.
      const std::size_t slash = b.path.rfind('/');
      combined.assign(origin);
      if (slash == std::string_view::npos) {
        combined.append("/");
      } else {
        combined.append(b.path.substr(0, slash + 1));
      }
      combined.append(relative);
    }
  }
  std::string decoded;
  // The limit applies to the decoded text, which may be shorter than `combined` because each
  // escape shrinks from three bytes to one.
  if (!DecodeEscapes(combined, decoded) || decoded.size() > static_cast<std::size_t>(kMaxUrlLength)) return {};
  return decoded;
}

std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // One step appends at most 3 bytes and the loop stops above 2083, so the text never exceeds 2086
  // bytes and the reserve of 2087 suffices for any path.
  out.reserve(path.size() * 3 < static_cast<std::size_t>(kMaxUrlLength) + 4 ? path.size() * 3
                                                                              : kMaxUrlLength + 4);
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    // The two bytes are not checked for being hex digits. Copying them keeps "%20" from becoming
    // "%25" followed by more escapes.
    if (c == '%' && i + 2 < path.size()) {
      out.append(path.substr(i, 3));  // an escape that is already there
      i += 2;
    } else if (c == '/') {
      out.push_back('/');
    } else {
      // Every other byte, and a '%' too close to the end to start an escape.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
    // The cut-off text is already over the limit, so ComposeUrl refuses it and ConvertRequestUrl
    // never hands out a shortened path.
    if (out.size() > static_cast<std::size_t>(kMaxUrlLength)) break;
  }
  return out;
}

bool ConvertRequestUrl(std::string_view url, const UrlConversionOptions& options, HostResolver resolve,
                      std::string& target, std::string& host, std::uint16_t& port) {
  UrlComponents parts;
  if (!CrackUrl(url, parts)) return false;
  // The connection goes to the bare address; a URL writes an IPv6 literal
  // in brackets.
  std::string newHost(UnbracketedHost(parts.host));
  std::string urlHost(parts.host);
  if (options.convertHost) {
    std::string dotted;
    // The resolver gets the host without brackets. An empty answer counts as a failure, even when
    // it returned true.
    if (resolve == nullptr || !resolve(newHost, dotted) || dotted.empty()) return false;
    newHost = std::move(dotted);
    urlHost = BracketedHost(newHost);
  }
  // Only a view is stored here and for `escaped` below, so both strings must live until ComposeUrl
  // has run.
  parts.host = urlHost;
  // Saved before the direct case clears parts.port: the caller still needs the port to connect to.
  const std::uint16_t newPort = parts.port;
  std::string escaped;
  if (options.convertUrl) {
    escaped = EscapePath(parts.path);
    parts.path = escaped;
  }
  if (!options.useProxy) {
    parts.scheme = {};
    parts.host = {};
    parts.user = {};
    parts.password = {};
    parts.port = 0;
    parts.portGiven = false;
  }
  std::string composed;
  if (!ComposeUrl(parts, composed)) return false;
  target = std::move(composed);
  host = std::move(newHost);
  port = newPort;
  return true;
}

}  // namespace korvane
